// The tokenizer's delimiter search: the first of up to four bytes in a
// range, sixteen bytes at a time where SSE2 is there (always on x86-64),
// a byte at a time elsewhere and for the last bytes of the range.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::xml::detail {

// Bytes of `data` read in one step of the wide search.
inline constexpr std::size_t k_scan_block_bytes = 16;

// Index of the first byte of [data, data + length) equal to a, b, c or d
// (repeat one to look for fewer); `length` when there is none. Never reads
// outside the range.
inline std::size_t find_any(const char* data, std::size_t length, char a, char b, char c, char d) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i wa = _mm_set1_epi8(a);
    const __m128i wb = _mm_set1_epi8(b);
    const __m128i wc = _mm_set1_epi8(c);
    const __m128i wd = _mm_set1_epi8(d);
    for (; i + k_scan_block_bytes <= length; i += k_scan_block_bytes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, wa), _mm_cmpeq_epi8(block, wb)),
                                          _mm_or_si128(_mm_cmpeq_epi8(block, wc), _mm_cmpeq_epi8(block, wd)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < length; ++i) {
        const char x = data[i];
        if (x == a || x == b || x == c || x == d) return i;
    }
    return length;
}

}  // namespace vemra::xml::detail
