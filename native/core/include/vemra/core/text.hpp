// UTF-8 helpers and the quoted form of text inside messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::core {

// The UTF-8 toolkit. The small steps are inline: the readers run them on
// every byte of their text.

// The number of ASCII bytes that [s, s + n) starts with.
inline std::size_t ascii_run(const unsigned char* s, std::size_t n) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t k_block_bytes = 16;
    // The top bit of each byte: set for every byte outside ASCII.
    auto high_bits = [s](std::size_t at) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at))));
    };
    if (n >= k_block_bytes) {
        for (; i + k_block_bytes <= n; i += k_block_bytes) {
            if (const unsigned mask = high_bits(i); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        if (i == n) return n;
        // The tail as the last whole block, which overlaps bytes already known to be ASCII.
        const unsigned mask = high_bits(n - k_block_bytes);
        return mask == 0 ? n : n - k_block_bytes + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    constexpr std::size_t k_word_bytes = 8;
    for (; i + k_word_bytes <= n; i += k_word_bytes) {
        std::uint64_t word;
        std::memcpy(&word, s + i, k_word_bytes);
        if ((word & 0x8080808080808080u) != 0) break;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// Byte length of the character that `lead` starts (1 for ASCII), by the lead
// byte alone: valid text is assumed.
inline std::size_t utf8_length(unsigned char lead) noexcept {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// What a lead byte asks of the bytes after it: the sequence's length, and
// the range of its second byte (the others are 0x80..0xBF); length 0 for a
// byte that leads no sequence (ASCII, a continuation byte, C0, C1, F5..FF).
struct Utf8Lead {
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

inline Utf8Lead utf8_lead(unsigned char c) noexcept {
    using Byte = unsigned char;
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    // Not overlong, no surrogates.
    if (c >= 0xE0 && c <= 0xEF) return {3, Byte(c == 0xE0 ? 0xA0 : 0x80), Byte(c == 0xED ? 0x9F : 0xBF)};
    // Not overlong, not beyond U+10FFFF.
    if (c >= 0xF0 && c <= 0xF4) return {4, Byte(c == 0xF0 ? 0x90 : 0x80), Byte(c == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

// Length of the well-formed UTF-8 sequence that starts with the non-ASCII
// byte s[0], of the `available` bytes at `s`; 0 when it is ill-formed
// (overlong, a surrogate, beyond U+10FFFF) or cut short.
inline std::size_t utf8_sequence_length(const unsigned char* s, std::size_t available) noexcept {
    const Utf8Lead lead = utf8_lead(s[0]);
    if (lead.length == 0 || available < lead.length) return 0;
    if (s[1] < lead.second_low || s[1] > lead.second_high) return 0;
    for (std::size_t k = 2; k < lead.length; ++k) {
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    }
    return lead.length;
}

// The code point of the well-formed sequence of `length` (2 to 4) bytes at `s`.
inline std::uint32_t utf8_code_point(const unsigned char* s, std::size_t length) noexcept {
    switch (length) {
        case 2: return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
        case 3: return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        default: return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    }
}

// Decodes one character of valid UTF-8 text at `pos`; returns its byte length
// (bytes missing at the end of the text count as zero bits).
inline std::size_t decode_utf8(std::string_view text, std::size_t pos, std::uint32_t& code_point) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t length = utf8_length(s[0]);
    if (length == 1) {
        code_point = s[0];
    } else if (length <= text.size() - pos) {
        code_point = utf8_code_point(s, length);
    } else {
        unsigned char padded[4] = {};
        std::memcpy(padded, s, text.size() - pos);
        code_point = utf8_code_point(padded, length);
    }
    return length;
}

// Length of the longest valid UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Where UTF-8 turns invalid at `index` (where valid_utf8_prefix stopped): the
// length of the ill-formed sequence there (its lead byte and the continuation
// bytes that still fit it), or none when the text ends inside the sequence.
std::optional<std::size_t> invalid_utf8_length(std::string_view bytes, std::size_t index) noexcept;

// Number of characters (UTF-8 lead bytes) in valid UTF-8 text.
std::uint64_t count_chars(std::string_view text) noexcept;

// Writes the UTF-8 encoding of a Unicode scalar value (1 to 4 bytes) at `out`
// and returns the end of what it wrote.
inline char* write_utf8(char* out, std::uint32_t cp) noexcept {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t code_point);

// `text` between double quotes as messages show keys, ids and names: '"' and
// '\' get a backslash; tab, CR, LF and NUL become \t \r \n \0; every other
// non-printable character and every grapheme-extending one becomes \u{hex}.
std::string quote_for_message(std::string_view text);

// Decimal digits of an integer including a leading '-' when negative.
std::string decimal(std::int64_t value);

// Whether `a` and `b` are equal when ASCII letters are compared ignoring case.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// Saturating addition.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

}  // namespace vemra::core
