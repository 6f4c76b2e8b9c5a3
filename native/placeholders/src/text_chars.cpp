/*
 * Sorts code points into white space, word and key characters, and builds the trimming and
 * scanning of UTF-8 text on those three tests. ASCII is answered from a table made at compile
 * time; higher code points go to the Unicode tests in core. The scanning functions take byte
 * offsets into the text, with the end exclusive, and advance by the length that decode_utf8
 * returns.
 */
#include "vemra/placeholders/detail/text_chars.hpp"

#include <array>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"

namespace vemra::placeholders::detail {
namespace {

enum : std::uint8_t { k_word = 1, k_key = 2, k_space = 4 };

constexpr std::array<std::uint8_t, 128> make_ascii_classes() {
    std::array<std::uint8_t, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (word) classes[c] = k_word | k_key;
        // These signs get the key bit alone, while letters, digits and the underscore got both
        // bits above. So "a-b" passes passes_key_test as a whole, but word_run_end stops at 1,
        // before the hyphen.
        if (c == '"' || c == '\'' || c == '-' || c == '.' || c == ':' || c == '[' || c == ']') classes[c] = k_key;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) classes[c] = k_space;
    }
    return classes;
}
constexpr std::array<std::uint8_t, 128> k_ascii = make_ascii_classes();

}  // namespace

bool is_white_space(std::uint32_t cp) noexcept {
    return cp < 0x80 ? (k_ascii[cp] & k_space) != 0 : core::is_white_space(cp);
}

bool is_word_char(std::uint32_t cp) noexcept {
    if (cp < 0x80) return (k_ascii[cp] & k_word) != 0;
    return core::is_alphabetic(cp) || core::is_numeric(cp);
}

bool is_key_char(std::uint32_t cp) noexcept {
    if (cp < 0x80) return (k_ascii[cp] & k_key) != 0;
    return core::is_alphabetic(cp) || core::is_numeric(cp);
}

std::size_t skip_white_space(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    std::uint32_t cp = 0;
    while (begin < end) {
        const std::size_t length = core::decode_utf8(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += length;
    }
    return begin;
}

Span trim_white_space(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    std::uint32_t cp = 0;
    // The start is trimmed first, so a text of white space alone leaves begin equal to end and the
    // loop below never runs.
    begin = skip_white_space(text, begin, end);
    while (end > begin) {
        // Steps back from the last byte over continuation bytes (10xxxxxx) to the lead byte,
        // because decoding must start there. A three-byte space ending at offset 5 is decoded from
        // offset 2.
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        core::decode_utf8(text, lead, cp);
        if (!is_white_space(cp)) break;
        end = lead;
    }
    return {begin, end};
}

// Returns the offset after the run, or begin when there is none. For "a.b c" that is 3 with dots
// and 1 without.
std::size_t word_run_end(std::string_view text, std::size_t begin, std::size_t end, bool dots) noexcept {
    std::uint32_t cp = 0;
    while (begin < end) {
        const std::size_t length = core::decode_utf8(text, begin, cp);
        if (!(is_word_char(cp) || (dots && cp == '.'))) break;
        begin += length;
    }
    return begin;
}

bool passes_key_test(std::string_view key) noexcept {
    if (key.empty()) return false;
    std::uint32_t cp = 0;
    for (std::size_t pos = 0; pos < key.size();) {
        pos += core::decode_utf8(key, pos, cp);
        if (!is_key_char(cp)) return false;
    }
    return true;
}

// On " ab " the key is {1, 3} and ok is set. On "a b" the key ends at 1 and the scan returns at
// the b without setting ok, though the key span is still filled in.
KeyScan scan_trimmed_key(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    std::uint32_t cp = 0;
    std::size_t pos = skip_white_space(text, begin, end);
    KeyScan scan;
    scan.key = {pos, pos};
    while (pos < end) {  // the key itself
        const std::size_t length = core::decode_utf8(text, pos, cp);
        if (!is_key_char(cp)) break;
        pos += length;
    }
    scan.key.end = pos;
    while (pos < end) {  // only white space may follow
        const std::size_t length = core::decode_utf8(text, pos, cp);
        if (!is_white_space(cp)) return scan;
        pos += length;
    }
    // Blank input reaches this point with an empty key, which must not count as a match.
    scan.ok = !scan.key.empty();
    return scan;
}

}  // namespace vemra::placeholders::detail
