// Unicode character properties from ICU, so that every codec classifies
// characters the same way whatever the C library or locale says.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemra::core {

// False for controls, format characters, surrogates, private use, unassigned
// code points, line and paragraph separators and every space but U+0020.
bool is_printable(std::uint32_t cp) noexcept;

// The Grapheme_Extend property: combining marks and the like, which would
// attach themselves to a quote or a backslash in a message.
bool is_grapheme_extend(std::uint32_t cp) noexcept;

// The White_Space property: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(std::uint32_t cp) noexcept;

// `text` (valid UTF-8) without White_Space characters at its start, its end, or both.
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
std::string_view trim_white_space(std::string_view text) noexcept;

// The Alphabetic property: letters of every script, and the marks and
// symbols Unicode counts as alphabetic (ideographs, Roman numerals).
bool is_alphabetic(std::uint32_t cp) noexcept;

// A numeric character: general category Nd, Nl or No (digits of every
// script, letter-like numerals, fractions, superscripts).
bool is_numeric(std::uint32_t cp) noexcept;

}  // namespace vemra::core
