// The characters XML 1.0 permits: tab, line feed, carriage return,
// U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra::core {

constexpr bool is_xml_char(std::uint32_t code_point) noexcept {
    return code_point == 0x09 || code_point == 0x0A || code_point == 0x0D ||
           (code_point >= 0x20 && code_point <= 0xD7FF) || (code_point >= 0xE000 && code_point <= 0xFFFD) ||
           (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

struct NonXmlChar {
    std::uint32_t code_point = 0;
    std::size_t offset = 0;  // byte offset of the character in the text
};

// The first character of `text` (valid UTF-8) that XML 1.0 does not permit.
std::optional<NonXmlChar> first_non_xml_char(std::string_view text) noexcept;

}  // namespace vemra::core
