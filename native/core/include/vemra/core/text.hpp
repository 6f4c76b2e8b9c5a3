// UTF-8 helpers and the quoted form of text inside messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemra::core {

// Length of the longest valid UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Number of characters (UTF-8 lead bytes) in valid UTF-8 text.
std::uint64_t count_chars(std::string_view text) noexcept;

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t code_point);

// Decodes one character of valid UTF-8 text at `pos`; returns its byte length.
std::size_t decode_utf8(std::string_view text, std::size_t pos, std::uint32_t& code_point) noexcept;

// `text` between double quotes as messages show keys, ids and names: '"' and
// '\' get a backslash; tab, CR, LF and NUL become \t \r \n \0; every other
// non-printable character and every grapheme-extending one becomes \u{hex}.
std::string quote_for_message(std::string_view text);

// Decimal digits of an integer including a leading '-' when negative.
std::string decimal(std::int64_t value);

// Saturating addition.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

}  // namespace vemra::core
