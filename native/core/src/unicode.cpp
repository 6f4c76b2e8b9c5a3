// Character properties through ICU's C interface.
#include "vemra/core/unicode.hpp"

#include <unicode/uchar.h>

#include "vemra/core/text.hpp"

namespace vemra::core {

// Classifies code points and trims white space from UTF-8 text. Each test settles a low range by
// plain comparison and asks ICU about the rest. The trimming functions decode a character at a
// time and return views into the caller's text, which must outlive them.
bool is_printable(std::uint32_t cp) noexcept {
    if (cp < 0x7F) return cp >= 0x20;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        // U+0020 has already returned true above, so this rejects the other spaces, such as
        // U+00A0.
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_grapheme_extend(std::uint32_t cp) noexcept {
    // U+0300 is the first code point with this property.
    if (cp < 0x300) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

bool is_white_space(std::uint32_t cp) noexcept {
    if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint32_t cp;
        std::size_t length = decode_utf8(text, pos, cp);
        if (!is_white_space(cp)) break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the lead byte of the last character.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::uint32_t cp;
        decode_utf8(text, start, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Text of white space alone is empty after the inner call, and the outer loop then does not
    // run.
    return trim_white_space_end(trim_white_space_start(text));
}

bool is_alphabetic(std::uint32_t cp) noexcept {
    // Setting 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '@' (0x40) becomes
    // 0x60 and stays outside.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(std::uint32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    // The mask covers letter-like and other numbers besides decimal digits, so U+00BD counts too.
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}

}  // namespace vemra::core
