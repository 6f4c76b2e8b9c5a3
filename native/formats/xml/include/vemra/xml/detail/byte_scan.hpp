// The delimiter search of the tokenizer and the writer's escaping: the
// first of a few bytes in a range, sixteen bytes at a time where SSE2 is
// there (always on x86-64), a byte at a time elsewhere and for the last
// bytes of the range.
#pragma once

#include <concepts>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::xml::detail {

// Bytes of `data` read in one step of the wide search.
inline constexpr std::size_t k_scan_block_bytes = 16;

// Index of the first byte of [data, data + length) equal to one of the
// bytes given; `length` when there is none. Never reads outside the range.
template <std::same_as<char>... Rest>
inline std::size_t find_any(const char* data, std::size_t length, char first, Rest... rest) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // The broadcasts are loop invariants: the compiler keeps them in registers.
    for (; i + k_scan_block_bytes <= length; i += k_scan_block_bytes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i hits = _mm_cmpeq_epi8(block, _mm_set1_epi8(first));
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(rest)))), ...);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < length; ++i) {
        const char x = data[i];
        if (x == first || ((x == rest) || ...)) return i;
    }
    return length;
}

}  // namespace vemra::xml::detail
