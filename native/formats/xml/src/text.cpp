// UTF-8 and XML character checks over event text, and reference resolution.
#include "vemra/xml/text.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vemra/core/text.hpp"
#include "vemra/core/xml_chars.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::xml {

namespace {

// Bytes read in one step of the wide skip.
constexpr std::size_t k_text_block_bytes = 16;

constexpr std::size_t k_word_bytes = 8;
constexpr std::uint64_t k_low_bits = 0x0101010101010101;
constexpr std::uint64_t k_high_bits = 0x8080808080808080;

// The top bit of each byte of the eight at `s` that is below 0x20 or above
// 0x7F. Exact for every byte, not only up to the first: the last word of a
// text is read again over bytes already looked at (a control there must not
// flag the byte after it). Adding 0x60 to a byte's low seven bits sets its top
// bit exactly when they are 0x20 or more, and never carries into the next byte.
std::uint64_t word_stops(const unsigned char* s) noexcept {
    std::uint64_t word;
    std::memcpy(&word, s, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t printable = (word & ~k_high_bits) + 0x60 * k_low_bits;
    return (word | ~printable) & k_high_bits;
}

std::size_t first_flagged_byte(std::uint64_t mask) noexcept {
    return static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
}

// Index of the first byte at or after `from` of the `n` bytes at `s` that is
// not in 0x20..0x7F (`n` when there is none): the bytes up to it need no look at all.
std::size_t plain_ascii_end(const unsigned char* s, std::size_t from, std::size_t n) noexcept {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    // min(b, 0x1F) == b exactly for the (unsigned) bytes up to 0x1F; the top
    // bit of the block itself marks every byte outside ASCII.
    auto stops = [&](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, highest_control), block);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, block)));
    };
    for (; i + k_text_block_bytes <= n; i += k_text_block_bytes) {
        if (const unsigned mask = stops(i); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    if (n >= k_text_block_bytes) {
        // The last bytes as the text's last whole block, its bytes before `i` masked off.
        const std::size_t block_start = n - k_text_block_bytes;
        const unsigned mask = stops(block_start) >> (i - block_start);
        return mask == 0 ? n : i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    // What is left (all of a short text) eight bytes at a time, the last
    // word again overlapping the bytes already looked at and masked off.
    for (; i + k_word_bytes <= n; i += k_word_bytes) {
        if (const std::uint64_t mask = word_stops(s + i); mask != 0) return i + first_flagged_byte(mask);
    }
    if (i == n) return n;
    if (n >= k_word_bytes) {
        const std::size_t word_start = n - k_word_bytes;
        const std::uint64_t mask = word_stops(s + word_start) >> (8 * (i - word_start));
        return mask == 0 ? n : i + first_flagged_byte(mask);
    }
    while (i < n && s[i] >= 0x20 && s[i] < 0x80) ++i;
    return i;
}

bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

TextFault check_text(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    TextFault first_char_fault;
    std::size_t i = 0;
    while (true) {
        i = plain_ascii_end(s, i, n);
        if (i == n) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            if (c != 0x09 && c != 0x0A && c != 0x0D && !first_char_fault) {
                first_char_fault = {TextFault::Kind::not_xml_char, i, c};
            }
            ++i;
            continue;
        }
        // The usual sequences need no decoding: every two-byte character, and
        // every three-byte one led by E1..EC (U+1000..U+CFFF), is an XML character.
        if (c >= 0xC2 && c <= 0xDF) {
            if (i + 1 < n && continuation(s[i + 1])) {
                i += 2;
                continue;
            }
        } else if (c >= 0xE1 && c <= 0xEC) {
            if (i + 2 < n && continuation(s[i + 1]) && continuation(s[i + 2])) {
                i += 3;
                continue;
            }
        }
        const std::size_t length = core::utf8_sequence_length(s + i, n - i);
        if (length == 0) return {TextFault::Kind::invalid_utf8, i, 0};
        const std::uint32_t cp = core::utf8_code_point(s + i, length);
        if (!core::is_xml_char(cp) && !first_char_fault) first_char_fault = {TextFault::Kind::not_xml_char, i, cp};
        i += length;
    }
    return first_char_fault;
}

core::Result<std::uint32_t, std::string> parse_char_reference(std::string_view body) {
    auto not_a_number = [&] { return core::err("&" + std::string(body) + "; is not a number"); };
    if (body.size() < 2 || body[0] != '#') return not_a_number();
    std::string_view digits = body.substr(1);
    int base = 10;
    if (digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return not_a_number();
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return not_a_number();
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0x10FFFF) value = 0x110000;  // saturate: too large either way
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return core::err("&" + std::string(body) + "; is not a Unicode scalar value");
    }
    return static_cast<std::uint32_t>(value);
}

char predefined_entity(std::string_view name) noexcept {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    return 0;
}

core::Result<void, std::string> unescape_into(std::string_view raw, std::string& out) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            return {};
        }
        out.append(raw.substr(pos, amp - pos));
        std::size_t semicolon = raw.find(';', amp + 1);
        if (semicolon == std::string_view::npos) return core::err(std::string("'&' without a closing ';'"));
        std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
        if (!body.empty() && body[0] == '#') {
            VEMRA_TRY_ASSIGN(std::uint32_t cp, parse_char_reference(body));
            core::append_utf8(out, cp);
        } else if (char c = predefined_entity(body); c != 0) {
            out += c;
        } else {
            return core::err("unresolved entity reference &" + std::string(body) + ";");
        }
        pos = semicolon + 1;
    }
    return {};
}

std::string code_point_label(std::uint32_t code_point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code_point));
    return buffer;
}

}  // namespace vemra::xml
