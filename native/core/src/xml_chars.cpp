// Scanning UTF-8 text for characters XML 1.0 does not permit.
#include "vemra/core/xml_chars.hpp"

namespace vemra::core {

std::optional<XmlCharFault> first_non_xml_char(std::string_view text) noexcept {
    // In valid UTF-8 the only faults are C0 controls other than tab, LF and
    // CR, and U+FFFE / U+FFFF (EF BF BE, EF BF BF): surrogates cannot occur.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D) return XmlCharFault{i, c};
        } else if (c == 0xEF && i + 2 < n && s[i + 1] == 0xBF && (s[i + 2] == 0xBE || s[i + 2] == 0xBF)) {
            return XmlCharFault{i, s[i + 2] == 0xBE ? 0xFFFEu : 0xFFFFu};
        }
    }
    return std::nullopt;
}

}  // namespace vemra::core
