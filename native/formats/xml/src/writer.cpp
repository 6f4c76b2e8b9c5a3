// The XML event writer and the writers' XML 1.0 character check.
#include "vemra/xml/writer.hpp"

#include <array>
#include <string>

#include "vemra/core/xml_chars.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::xml {

namespace {

constexpr std::string_view k_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Which bytes attribute values and texts escape.
constexpr auto k_escaped = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("&<>\"'")) table[c] = true;
    return table;
}();

constexpr std::string_view entity_of(char c) noexcept {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        default: return "&apos;";
    }
}

}  // namespace

core::Error XmlEventWriter::output_error(int error_number) {
    core::Error error(core::InterchangeCode::io, core::os_error_text(error_number));
    error.os_error = error_number;
    return error;
}

XmlEventWriter::Status XmlEventWriter::escaped(std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!k_escaped[static_cast<unsigned char>(text[i])]) [[likely]] continue;
        if (i > run) VEMRA_TRY(put(text.substr(run, i - run)));
        VEMRA_TRY(put(entity_of(text[i])));
        run = i + 1;
    }
    if (run < text.size()) VEMRA_TRY(put(text.substr(run)));
    return {};
}

XmlEventWriter::Status XmlEventWriter::declaration() { return put(k_declaration); }

XmlEventWriter::Status XmlEventWriter::open_tag(std::string_view name, std::span<const OutputAttribute> attributes) {
    VEMRA_TRY(put("<"));
    VEMRA_TRY(put(name));
    for (const OutputAttribute& attribute : attributes) {
        VEMRA_TRY(put(" "));
        VEMRA_TRY(put(attribute.name));
        VEMRA_TRY(put("=\""));
        VEMRA_TRY(escaped(attribute.value));
        VEMRA_TRY(put("\""));
    }
    return {};
}

XmlEventWriter::Status XmlEventWriter::start(std::string_view name, std::span<const OutputAttribute> attributes) {
    VEMRA_TRY(open_tag(name, attributes));
    return put(">");
}

XmlEventWriter::Status XmlEventWriter::empty(std::string_view name, std::span<const OutputAttribute> attributes) {
    VEMRA_TRY(open_tag(name, attributes));
    return put("/>");
}

XmlEventWriter::Status XmlEventWriter::end(std::string_view name) {
    VEMRA_TRY(put("</"));
    VEMRA_TRY(put(name));
    return put(">");
}

XmlEventWriter::Status XmlEventWriter::text(std::string_view text) { return escaped(text); }

XmlEventWriter::Status XmlEventWriter::raw(std::string_view bytes) { return put(bytes); }

XmlEventWriter::Status XmlEventWriter::finish() {
    auto closed = file_.close();
    if (!closed) return core::err(output_error(closed.error()));
    return {};
}

core::Result<void, core::Error> check_xml_text(std::string_view text, std::string_view label) {
    std::optional<core::XmlCharFault> fault = core::first_non_xml_char(text);
    if (!fault) return {};
    std::string message(label);
    message += " contains ";
    message += code_point_label(fault->code_point);
    return core::err(core::Error(core::InterchangeCode::message, std::move(message)));
}

bool is_xml_text(std::string_view text) noexcept { return !core::first_non_xml_char(text).has_value(); }

}  // namespace vemra::xml
