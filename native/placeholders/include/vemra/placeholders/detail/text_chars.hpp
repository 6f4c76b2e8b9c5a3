// Character classes of the grammars, on UTF-8 text: Unicode white space,
// word characters (ASCII letters, digits, "_", and whatever Unicode counts as
// alphabetic or numeric) and the characters a placeholder key may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemra::placeholders::detail {

bool is_white_space(std::uint32_t cp) noexcept;
bool is_word_char(std::uint32_t cp) noexcept;
// A word character or one of the double quote, the apostrophe, "-", ".", ":", "[" and "]".
bool is_key_char(std::uint32_t cp) noexcept;

inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Offsets of `text` trimmed of white space at both ends: [begin, end).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const noexcept { return begin >= end; }
};
Span trim_white_space(std::string_view text, std::size_t begin, std::size_t end) noexcept;
// The first offset in [begin, end) that is not white space (`end` if none).
std::size_t skip_white_space(std::string_view text, std::size_t begin, std::size_t end) noexcept;

// End of the run of word characters (plus "." when `dots`) from `begin`, not past `end`.
std::size_t word_run_end(std::string_view text, std::size_t begin, std::size_t end, bool dots = false) noexcept;

// A non-empty run of key characters only.
bool passes_key_test(std::string_view key) noexcept;

// Where a key that must fill [begin, end) once trimmed stands, read from the
// left and given up at the first character that rules it out, so a failed key
// costs no more than the bytes up to that character. Empty span: no key.
struct KeyScan {
    bool ok = false;
    Span key;
};
KeyScan scan_trimmed_key(std::string_view text, std::size_t begin, std::size_t end) noexcept;

}  // namespace vemra::placeholders::detail
