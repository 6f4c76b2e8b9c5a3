// Scanning UTF-8 text for characters XML 1.0 does not permit.
#include "vemra/core/xml_chars.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::core {

namespace {

// Bytes read in one step of the wide scan.
constexpr std::size_t k_xml_scan_block_bytes = 16;

// The fault that the byte at `i` starts, if any.
std::optional<XmlCharFault> fault_at(const unsigned char* s, std::size_t n, std::size_t i) noexcept {
    const unsigned char c = s[i];
    if (c < 0x20) {
        if (c != 0x09 && c != 0x0A && c != 0x0D) return XmlCharFault{i, c};
    } else if (c == 0xEF && i + 2 < n && s[i + 1] == 0xBF && (s[i + 2] == 0xBE || s[i + 2] == 0xBF)) {
        return XmlCharFault{i, s[i + 2] == 0xBE ? 0xFFFEu : 0xFFFFu};
    }
    return std::nullopt;
}

}  // namespace

std::optional<XmlCharFault> first_non_xml_char(std::string_view text) noexcept {
    // In valid UTF-8 the only faults are C0 controls other than tab, LF and
    // CR, and U+FFFE / U+FFFF (EF BF BE, EF BF BF): surrogates cannot occur.
    // So only bytes below 0x20 and 0xEF need a look.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    for (; i + k_xml_scan_block_bytes <= n; i += k_xml_scan_block_bytes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // min(b, 0x1F) == b exactly for the (unsigned) bytes up to 0x1F.
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, highest_control), block);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(block, ef))));
        for (; mask != 0; mask &= mask - 1) {
            if (auto fault = fault_at(s, n, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return fault;
        }
    }
#endif
    for (; i < n; ++i) {
        if (auto fault = fault_at(s, n, i)) return fault;
    }
    return std::nullopt;
}

}  // namespace vemra::core
