// The XML 1.0 character check over UTF-8 text.
#include "vemra/core/xml_chars.hpp"

#include "vemra/core/text.hpp"

namespace vemra::core {

std::optional<NonXmlChar> first_non_xml_char(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto byte = static_cast<unsigned char>(text[pos]);
        // Printable ASCII is most text: no decoding needed.
        if (byte >= 0x20 && byte < 0x80) {
            ++pos;
            continue;
        }
        std::uint32_t code_point;
        std::size_t length = decode_utf8(text, pos, code_point);
        if (!is_xml_char(code_point)) return NonXmlChar{code_point, pos};
        pos += length;
    }
    return std::nullopt;
}

}  // namespace vemra::core
