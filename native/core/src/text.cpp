// UTF-8 validation, character counting and quoting.
#include "vemra/core/text.hpp"

#include "vemra/core/unicode.hpp"

#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::core {

namespace {

// Bytes read in one step of the wide ASCII skip.
constexpr std::size_t k_ascii_block_bytes = 16;

// The number of ASCII bytes that [s, s + n) starts with.
std::size_t ascii_run(const unsigned char* s, std::size_t n) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + k_ascii_block_bytes <= n; i += k_ascii_block_bytes) {
        // The top bit of each byte: set for every byte outside ASCII.
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (true) {
        i += ascii_run(s + i, n - i);
        if (i == n) break;
        unsigned char c = s[i];
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + need >= n) return i;  // truncated sequence
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k <= need; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
        }
        i += need + 1;
    }
    return n;
}

std::uint64_t count_chars(std::string_view text) noexcept {
    std::uint64_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t decode_utf8(std::string_view text, std::size_t pos, std::uint32_t& cp) noexcept {
    auto c = static_cast<unsigned char>(text[pos]);
    auto at = [&](std::size_t k) -> std::uint32_t {
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) & 0x3Fu : 0u;
    };
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c < 0xE0) {
        cp = ((c & 0x1Fu) << 6) | at(1);
        return 2;
    }
    if (c < 0xF0) {
        cp = ((c & 0x0Fu) << 12) | (at(1) << 6) | at(2);
        return 3;
    }
    cp = ((c & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    return 4;
}

std::string quote_for_message(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint32_t cp;
        std::size_t len = decode_utf8(text, pos, cp);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (!is_printable(cp) || is_grapheme_extend(cp)) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buffer;
                } else {
                    out.append(text.substr(pos, len));
                }
        }
        pos += len;
    }
    out += '"';
    return out;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace vemra::core
