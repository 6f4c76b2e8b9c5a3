// One pass over an XLIFF head, collecting prop texts until the first unit.
#include "vemra/po/xliff_header_scan.hpp"

#include <optional>

#include "vemra/core/input.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/interchange_fields.hpp"
#include "vemra/xml/text.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::po {

namespace {

// The prop element being read. The optional that holds it is also the scanner's state: on_tag sets
// it, sink passes text into it, and on_end stores the result and clears it.
struct Capture {
    std::string type;
    std::string text;
};

bool is_unit_element(std::string_view local) noexcept {
    return local == "unit" || local == "trans-unit" || local == "segment";
}

}  // namespace

core::Result<XliffHeaderProperties, core::Error> scan_xliff_header_properties(
    const std::string& source_path, std::size_t read_size, core::InterruptPolicy* interrupts) {
    auto source = core::open_file_source(source_path, interrupts);
    if (!source) return core::err(io_error(source.error(), source_path));
    xml::TokenizerOptions options;
    options.read_size = read_size;
    xml::Tokenizer tokenizer(std::move(source).value(), options);
    XliffHeaderProperties properties;
    std::optional<Capture> capture;
    auto on_tag = [&](const xml::Event& event) -> core::Result<bool, core::Error> {
        // Empty elements are passed over before their names are looked at, so an empty prop
        // records nothing and an empty unit element does not end the scan.
        if (event.kind == xml::EventKind::empty) return false;
        const std::string_view local = xml::local_name(event.name);
        if (is_unit_element(local)) return true;
        // Without the test of capture, a prop inside an open one would replace it and lose the
        // type and text gathered so far.
        if (local != "prop" || capture) return false;
        // Both are read, so a bad value of either fails; "prop-type" wins.
        VEMRA_TRY_ASSIGN(auto prop_type, read_xml_attribute(tokenizer, "prop-type"));
        VEMRA_TRY_ASSIGN(auto type, read_xml_attribute(tokenizer, "type"));
        capture.emplace(Capture{prop_type ? std::move(*prop_type) : type.value_or(std::string()), {}});
        return false;
    };
    auto on_end = [&](const xml::Event& event) {
        if (capture && xml::local_name(event.name) == "prop") {
            // When two props have the same normalized name, the later one wins.
            properties.insert_or_assign(normalize_field_name(capture->type), std::move(capture->text));
            capture.reset();
        }
    };
    // Null outside a prop, so text between props has nowhere to go.
    auto sink = [&]() { return capture ? &capture->text : nullptr; };
    VEMRA_TRY(walk_xml_events(tokenizer, "XLIFF header", on_tag, on_end, sink));
    return properties;
}

}  // namespace vemra::po
