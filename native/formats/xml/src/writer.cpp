// The XML event writer and the writers' XML 1.0 character check.
#include "vemra/xml/writer.hpp"

#include <string>

#include "vemra/core/xml_chars.hpp"
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::xml {

namespace {

// Writes XML out as a sequence of events: the event methods send their markup through put(), whose
// result they do not see, and then return status(). Opening tags share put_open_tag(), and
// attribute values and texts go through put_escaped(), while names and raw() bytes go out as
// given. Nothing here pairs start() with end() or checks characters, so the caller keeps the
// order, calls finish() at the end to close the file, and tests text with the two free functions.
constexpr std::string_view k_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The entity of each byte that attribute values and texts escape.
constexpr std::string_view entity_of(char c) noexcept {
    // The default answers for any byte without a case, so the cases must match the set
    // put_escaped() searches for; a byte added only there would come out as &apos;.
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        default: return "&apos;";
    }
}

}  // namespace

core::Status XmlEventWriter::failure(int error_number) { return core::err(io_error(error_number)); }

// Copies the run before the next special byte, writes its entity and goes on behind it. For a<b
// the puts are "a", "&lt;" and "b".
void XmlEventWriter::put_escaped(std::string_view text) noexcept {
    while (true) {
        const std::size_t at = detail::find_any(text.data(), text.size(), '&', '<', '>', '"', '\'');
        if (at > 0) put(text.substr(0, at));
        // Comes after the put so that the tail is written, and before text[at], which would
        // otherwise read past the end.
        if (at == text.size()) return;
        put(entity_of(text[at]));
        text.remove_prefix(at + 1);
    }
}

void XmlEventWriter::put_open_tag(std::string_view name, std::span<const OutputAttribute> attributes) noexcept {
    put('<');
    put(name);
    for (const OutputAttribute& attribute : attributes) {
        put(' ');
        put(attribute.name);
        put("=\"");
        put_escaped(attribute.value);
        put('"');
    }
}

core::Status XmlEventWriter::declaration() {
    put(k_declaration);
    return status();
}

core::Status XmlEventWriter::start(std::string_view name, std::span<const OutputAttribute> attributes) {
    put_open_tag(name, attributes);
    put('>');
    return status();
}

core::Status XmlEventWriter::empty(std::string_view name, std::span<const OutputAttribute> attributes) {
    put_open_tag(name, attributes);
    put("/>");
    return status();
}

void XmlEventWriter::put_end_tag(std::string_view name) noexcept {
    put("</");
    put(name);
    put('>');
}

core::Status XmlEventWriter::end(std::string_view name) {
    put_end_tag(name);
    return status();
}

core::Status XmlEventWriter::element(std::string_view name, std::span<const OutputAttribute> attributes,
                                               std::string_view text) {
    put_open_tag(name, attributes);
    put('>');
    put_escaped(text);
    put_end_tag(name);
    return status();
}

core::Status XmlEventWriter::text(std::string_view text) {
    put_escaped(text);
    return status();
}

core::Status XmlEventWriter::raw(std::string_view bytes) {
    put(bytes);
    return status();
}

core::Status XmlEventWriter::finish() {
    auto closed = file_.close();
    if (!closed) return failure(closed.error());
    return {};
}

core::Status check_xml_text(std::string_view text, std::string_view label) {
    std::optional<core::XmlCharFault> fault = core::first_non_xml_char(text);
    if (!fault) return {};
    return core::err(invalid_text_error(label, fault->code_point));
}

bool is_xml_text(std::string_view text) noexcept { return !core::first_non_xml_char(text).has_value(); }

}  // namespace vemra::xml
