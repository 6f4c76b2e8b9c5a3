// Unicode character properties from ICU, so that every codec classifies
// characters the same way whatever the C library or locale says.
#pragma once

#include <cstdint>

namespace vemra::core {

// False for controls, format characters, surrogates, private use, unassigned
// code points, line and paragraph separators and every space but U+0020.
bool is_printable(std::uint32_t cp) noexcept;

// The Grapheme_Extend property: combining marks and the like, which would
// attach themselves to a quote or a backslash in a message.
bool is_grapheme_extend(std::uint32_t cp) noexcept;

// The White_Space property: tab to carriage return, space, U+0085, no-break
// space and the other Unicode spaces and separators (not U+200B or U+FEFF).
bool is_white_space(std::uint32_t cp) noexcept;

// The Alphabetic property: letters of every script, and the marks and
// symbols Unicode counts as alphabetic (ideographs, Roman numerals).
bool is_alphabetic(std::uint32_t cp) noexcept;

// A numeric character: general category Nd, Nl or No (digits of every
// script, letter-like numerals, fractions, superscripts).
bool is_numeric(std::uint32_t cp) noexcept;

}  // namespace vemra::core
