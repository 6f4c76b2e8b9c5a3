// Attribute lookups and character checks.
#include "vemra/interchange/detail/attributes.hpp"

#include "vemra/core/text.hpp"
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::interchange::detail {

// The result is a view into the caller's text, so it lives no longer than that text; blank input
// gives an empty view.
std::string_view trimmed_view(std::string_view text) noexcept {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string trimmed(std::string_view text) { return std::string(trimmed_view(text)); }

std::string not_permitted(std::string_view label, std::uint32_t code_point) {
    return std::string(label) + " contains character " + xml::code_point_label(code_point) +
           ", which is not permitted in XML 1.0";
}

// Reports forbidden characters and leaves the UTF-8 test to the step before it, as decode_value
// does by testing the raw bytes before it resolves references.
core::Status check_xml_chars(std::string_view label, std::string_view text) {
    xml::TextFault fault = xml::check_text(text);
    if (fault.kind == xml::TextFault::Kind::not_xml_char) return core::err(message_error(not_permitted(label, fault.code_point)));
    return {};
}

// The offset is where the text starts in the input. Adding the fault's own offset makes the
// message point at the bad byte: text at 200 with a fault at 3 is reported at 203.
core::Status check_decoded(const ParserState& state, std::string_view text, std::uint64_t offset,
                           std::string_view label) {
    xml::TextFault fault = xml::check_text(text);
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        return core::err(message_error("cannot decode " + std::string(label) + ": " +
                                       xml::invalid_byte_sequence(state.tokenizer, offset + fault.offset)));
    }
    if (fault.kind == xml::TextFault::Kind::not_xml_char) {
        return core::err(message_error(not_permitted(label, fault.code_point)));
    }
    return {};
}

namespace {

// An attribute value: valid UTF-8, references resolved, XML characters only.
// A value without references is its own bytes; a resolved one lands in `scratch`.
core::Result<std::string_view, core::Error> decode_value(const ParserState& state, const xml::Attribute& attribute,
                                                         std::string& scratch) {
    // Where the value stands is only asked for by a message.
    auto at = [&] { return state.tokenizer.offset_of(attribute.value); };
    // The raw bytes are tested before references are looked at, so a message about bad UTF-8 can
    // give a position in the file, which resolved text no longer has.
    xml::TextFault fault = xml::check_text(attribute.value);
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        return core::err(xml::attribute_value_error("decode", attribute.name,
                                                    xml::invalid_byte_sequence(state.tokenizer, at() + fault.offset)));
    }
    // Without an ampersand there is nothing to resolve, so the value is returned as a view of the
    // tokenizer's bytes and scratch stays untouched. A forbidden character is reported here
    // because this path skips the later check.
    if (attribute.value.find('&') == std::string_view::npos) {
        if (fault) return core::err(message_error(not_permitted("XML attribute value", fault.code_point)));
        return attribute.value;
    }
    scratch.clear();
    auto unescaped = xml::unescape_into(attribute.value, scratch);
    if (!unescaped) {
        return core::err(
            xml::attribute_value_error("unescape", attribute.name, unescaped.error() + state.tokenizer.where(at())));
    }
    // Checked after resolving, because a reference can itself name a character that XML forbids.
    // This also catches a forbidden character that stood literally beside a reference and was
    // passed over above.
    VEMRA_TRY(check_xml_chars("XML attribute value", scratch));
    return std::string_view(scratch);
}

bool is_namespace_declaration(std::string_view name) noexcept {
    return name == "xmlns" || name.starts_with("xmlns:");
}

// Says whether the attribute can be taken as it stands. Namespace declarations and prefixed names
// are refused, except the xml prefix when the caller admits it.
bool plain_attribute(const xml::Attribute& attribute, bool xml_prefix) noexcept {
    const std::string_view name = attribute.name;
    if (is_namespace_declaration(name)) return false;
    if (name.find(':') != std::string_view::npos && !(xml_prefix && name.starts_with("xml:"))) return false;
    // A name that is not UTF-8 the unit's XML reading refuses; this reader does not check names.
    if (core::valid_utf8_prefix(name) != name.size()) return false;
    // Looks at the raw value: an XML parser turns a literal tab or line break in an attribute into
    // a space, so such a value would read differently there. One written as a character reference
    // passes, since it survives that step.
    return attribute.value.find_first_of("\t\n\r") == std::string_view::npos;
}

}  // namespace

// Matches on the local name, so a search for "lang" also finds "xml:lang", and the first match in
// tag order wins. The view may point into scratch, which must stay alive and unchanged while the
// result is used. A missing attribute is an empty optional, not an error.
core::Result<std::optional<std::string_view>, core::Error> attribute_view(const ParserState& state, std::string_view name,
                                                                          std::string& scratch) {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (!xml::detail::same_text(xml::local_name(attribute.name), name)) continue;
        VEMRA_TRY_ASSIGN(std::string_view value, decode_value(state, attribute, scratch));
        return std::optional<std::string_view>(value);
    }
    return std::optional<std::string_view>();
}

// The owning form of attribute_view: the string is filled while the local scratch still exists, so
// the result does not depend on the tokenizer moving on.
core::Result<std::optional<std::string>, core::Error> attribute_value(const ParserState& state, std::string_view name) {
    std::string scratch;
    VEMRA_TRY_ASSIGN(std::optional<std::string_view> value, attribute_view(state, name, scratch));
    if (!value) return std::optional<std::string>();
    std::optional<std::string> owned(std::in_place);
    take_value(*value, scratch, *owned);
    return owned;
}

// Prefixes are ignored in the comparison and namespace declarations do not count, so a tag that
// has nothing but these and allowed names gives false.
bool has_other_attributes(const ParserState& state, std::initializer_list<std::string_view> allowed) noexcept {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (is_namespace_declaration(attribute.name)) continue;
        std::string_view local = xml::local_name(attribute.name);
        bool known = false;
        for (std::string_view a : allowed) known = known || a == local;
        if (!known) return true;
    }
    return false;
}

// Keeps the names with their prefix and the values with references resolved. A value that cannot
// be decoded gives false like an unsuitable name, with no message. On false, out may already hold
// the attributes before the refused one, so the caller has to discard it.
bool inline_code_attributes(const ParserState& state, core::NativeExtensions& out) {
    std::string scratch;
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (!plain_attribute(attribute, true)) return false;
        auto value = decode_value(state, attribute, scratch);
        if (!value) return false;
        out.emplace_back(std::string(attribute.name), std::string(value.value()));
    }
    return true;
}

// Tests the form of the attributes without resolving their values, so a broken reference does not
// make this false.
bool plain_attributes(const ParserState& state, bool xml_prefix) noexcept {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (!plain_attribute(attribute, xml_prefix)) return false;
    }
    return true;
}

// Compares the whole name, unlike attribute_view: "space" does not match "xml:space" here. The
// lifetime of the result is the same, tied to the tokenizer's bytes or to scratch.
core::Result<std::optional<std::string_view>, core::Error> exact_attribute_view(const ParserState& state,
                                                                                std::string_view name,
                                                                                std::string& scratch) {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (!xml::detail::same_text(attribute.name, name)) continue;
        VEMRA_TRY_ASSIGN(std::string_view value, decode_value(state, attribute, scratch));
        return std::optional<std::string_view>(value);
    }
    return std::optional<std::string_view>();
}

// The name must be a view into the tokenizer's input, since its offset is taken from it. The
// element name is checked first, then the attributes in tag order, so the first fault in the file
// is the one reported.
core::Status check_start_tag(const ParserState& state, std::string_view name) {
    VEMRA_TRY(check_decoded(state, name, state.tokenizer.offset_of(name), "XML element name"));
    std::string scratch;
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        VEMRA_TRY(check_decoded(state, attribute.name, state.tokenizer.offset_of(attribute.name), "XML attribute name"));
        // Decoded for its errors alone; the value is dropped and scratch is reused for the next
        // attribute.
        VEMRA_TRY(decode_value(state, attribute, scratch));
    }
    return {};
}

}  // namespace vemra::interchange::detail
