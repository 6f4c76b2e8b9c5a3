// The delimiter search of the tokenizer and the writer's escaping: the
// first of a few bytes in a range, sixteen bytes at a time where SSE2 is
// there (always on x86-64), a byte at a time elsewhere and for the last
// bytes of the range. Beside it, the compare of short byte runs.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Whether the `n` bytes at `a` and at `b` are the same: names are short, so
// the usual ones take two overlapping loads a side instead of a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
    auto load8 = [](const char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    auto load4 = [](const char* p) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    if (n >= 8 && n <= 16) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
    if (n >= 4 && n < 8) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    return std::memcmp(a, b, n) == 0;
}

// Whether two short texts (names, codes) are equal, without a call for the usual ones.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

}  // namespace vemra::xml::detail
