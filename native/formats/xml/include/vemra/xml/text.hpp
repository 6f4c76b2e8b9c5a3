// What the tokenizer's events hold, made usable: names compared by local
// name, text checked as UTF-8 of XML 1.0 characters, references resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vemra/core/result.hpp"

namespace vemra::xml {

// The part of a qualified name after the first ':'; the whole name without one.
// A plain loop: names are short, and a call to memchr costs more than them.
constexpr std::string_view local_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':') return name.substr(i + 1);
    }
    return name;
}

struct TextFault {
    enum class Kind : std::uint8_t { none, invalid_utf8, not_xml_char };
    Kind kind = Kind::none;
    std::size_t offset = 0;        // byte offset in the text
    std::uint32_t code_point = 0;  // for not_xml_char
    explicit operator bool() const noexcept { return kind != Kind::none; }
};

// The first fault of `text`: invalid UTF-8 anywhere comes first, then the
// first character XML 1.0 does not permit.
TextFault check_text(std::string_view text) noexcept;

// The code point of a character reference body ("#65", "#x41"), or why it
// is none: "&#...; is not a number" or "&#...; is not a Unicode scalar value".
core::Result<std::uint32_t, std::string> parse_char_reference(std::string_view body);

// The character a predefined entity (lt, gt, amp, apos, quot) stands for, or 0.
char predefined_entity(std::string_view name) noexcept;

// Appends `raw` (an attribute value as written) with its predefined entity
// and character references resolved. Fails with a message on any other
// reference, a malformed one or a bare '&'.
core::Result<void, std::string> unescape_into(std::string_view raw, std::string& out);

// U+XXXX with at least four upper-case hexadecimal digits.
std::string code_point_label(std::uint32_t code_point);

}  // namespace vemra::xml
