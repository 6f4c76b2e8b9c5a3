// The characters XML 1.0 permits, shared by every XML reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra::core {

// Tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
constexpr bool is_xml_char(std::uint32_t cp) noexcept {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    if (cp <= 0xD7FF) return true;
    if (cp < 0xE000) return false;
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

struct XmlCharFault {
    std::size_t offset = 0;  // byte offset of the character in the text
    std::uint32_t code_point = 0;
};

// The first character of valid UTF-8 `text` that XML 1.0 does not permit, if any.
std::optional<XmlCharFault> first_non_xml_char(std::string_view text) noexcept;

}  // namespace vemra::core
