// Attribute lookups and the character checks of the reader's messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"
#include "vemra/interchange/errors.hpp"

namespace vemra::interchange::detail {

// `text` without ASCII white space at either end.
std::string_view trimmed_view(std::string_view text) noexcept;
std::string trimmed(std::string_view text);

// label + " contains character U+XXXX, which is not permitted in XML 1.0".
std::string not_permitted(std::string_view label, std::uint32_t code_point);

// Nothing, or the message of the first character of valid UTF-8 `text`
// that XML 1.0 does not permit.
core::Status check_xml_chars(std::string_view label, std::string_view text);

// "cannot decode <label>: " + why, when `text` (at `offset`) is not valid UTF-8;
// then the XML character check with `label`.
core::Status check_decoded(const ParserState& state, std::string_view text, std::uint64_t offset,
                           std::string_view label);

// The first attribute of the current tag whose local name is `name`, with
// its references resolved and its characters checked; none when absent.
core::Result<std::optional<std::string>, core::Error> attribute_value(const ParserState& state, std::string_view name);
// The same value as a view, valid until the next event: into the tag when it
// holds no reference, else into `scratch`, which holds it resolved.
core::Result<std::optional<std::string_view>, core::Error> attribute_view(const ParserState& state, std::string_view name,
                                                                          std::string& scratch);

// The value attribute_view gave (with its `scratch`) into empty `out` as
// attribute_value gives it, capacity included; takes `scratch` when it holds it.
inline void take_value(std::string_view value, std::string& scratch, std::string& out) {
    if (value.data() == scratch.data()) {
        out = std::move(scratch);
    } else {
        // Assigned, not copy-constructed: the capacity (which a batch's estimate counts) stays as it was.
        out.assign(value);
    }
}

// Whether the current tag has an attribute other than namespace
// declarations whose local name is not in `allowed`.
bool has_other_attributes(const ParserState& state, std::initializer_list<std::string_view> allowed) noexcept;

// The current tag's attributes in document order, references resolved, as
// an inline code keeps them. False, with `out` incomplete, when one is not
// plain to keep here: a namespace declaration, a prefix other than "xml",
// literal white space that XML normalises, or a value that does not decode.
bool inline_code_attributes(const ParserState& state, core::NativeExtensions& out);

// Whether the current tag's attributes read here as an XML tree reads them:
// no namespace declaration, no prefix (but "xml", with `xml_prefix`), no
// literal white space that XML normalises in a value.
bool plain_attributes(const ParserState& state, bool xml_prefix) noexcept;

// The current tag's attribute named exactly `name` (no prefix), as
// attribute_view gives it; none when absent.
core::Result<std::optional<std::string_view>, core::Error> exact_attribute_view(const ParserState& state,
                                                                                std::string_view name,
                                                                                std::string& scratch);

// Strict mode: the element name, then each attribute's name and value.
core::Status check_start_tag(const ParserState& state, std::string_view name);

}  // namespace vemra::interchange::detail
