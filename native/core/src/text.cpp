// UTF-8 validation, character counting and quoting.
#include "vemra/core/text.hpp"

#include <cstdio>

#include "vemra/core/unicode.hpp"

namespace vemra::core {

// Checks, counts and quotes UTF-8 text by byte offset. The prefix scan alternates runs of ASCII
// with single longer sequences and returns the offset of the first byte that starts no valid one.
// From such an offset invalid_utf8_length tells how many bytes to treat as bad, or that the input
// merely ended too soon.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (true) {
        i += ascii_run(s + i, n - i);
        if (i == n) return n;
        const std::size_t length = utf8_sequence_length(s + i, n - i);
        if (length == 0) return i;
        i += length;
    }
}

// index must lie inside bytes. E2 82 41 gives 2, as the third byte does not fit; E2 82 at the end
// gives nullopt, since more input could complete it.
std::optional<std::size_t> invalid_utf8_length(std::string_view bytes, std::size_t index) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const Utf8Lead lead = utf8_lead(s[index]);
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (index + k >= bytes.size()) return std::nullopt;
        const unsigned char c = s[index + k];
        // Only the second byte has a range that depends on the lead, which is what rules out
        // overlong forms and surrogates.
        const bool fits = k == 1 ? (c >= lead.second_low && c <= lead.second_high) : (c >= 0x80 && c <= 0xBF);
        if (!fits) return k;
    }
    return 1;  // a byte that leads no sequence; not reached for one that does
}

std::uint64_t count_chars(std::string_view text) noexcept {
    std::uint64_t count = 0;
    for (char c : text) {
        // Counts the bytes that are not continuations, without validating: C3 A9 is one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(write_utf8(bytes, cp) - bytes));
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
                    // The longest result, eight hex digits, takes 12 characters and the
                    // terminator.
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
