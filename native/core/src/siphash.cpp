// SipHash-1-3 (one compression round, three finalisation rounds).
#include "vemra/core/siphash.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <sys/random.h>

namespace vemra::core {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() noexcept {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// The little-endian word of sizeof(Word) bytes at `p`.
template <class Word = std::uint64_t>
inline std::uint64_t load_le(const unsigned char* p) noexcept {
    Word v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = sizeof v - 1; i >= 0; --i) v = static_cast<Word>((v << 8) | p[i]);
    }
    return v;
}

// The `rest` (0 to 7) bytes at `p` as the low bytes of a little-endian word, read in
// at most two overlapping loads rather than copied byte by byte.
inline std::uint64_t tail_le(const unsigned char* p, std::size_t rest) noexcept {
    if (rest >= 4) return load_le<std::uint32_t>(p) | load_le<std::uint32_t>(p + rest - 4) << (8 * (rest - 4));
    if (rest == 0) return 0;
    return std::uint64_t{p[0]} | std::uint64_t{p[rest / 2]} << (8 * (rest / 2)) | std::uint64_t{p[rest - 1]} << (8 * (rest - 1));
}

}  // namespace

std::uint64_t siphash13_terminated(const SipKey& key, std::string_view bytes) noexcept {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::uint64_t total = bytes.size() + 1;  // the 0xFF terminator
    std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) s.compress(load_le(p + i));
    // The last word: the remaining bytes, the 0xFF terminator (a word of its
    // own when it fills one), zeros, and the low byte of the total length on top.
    const std::size_t rest = n - i;
    std::uint64_t last = tail_le(p + i, rest) | std::uint64_t{0xFF} << (8 * rest);
    if (rest + 1 == 8) {
        s.compress(last);
        last = 0;
    }
    s.compress(last | (total & 0xFF) << 56);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipKey random_sip_key() noexcept {
    SipKey key;
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        // No random source: fall back to a clock-derived key rather than a fixed one.
        auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(bytes, &now, sizeof now);
        now ^= reinterpret_cast<std::uintptr_t>(&key);
        std::memcpy(bytes + 8, &now, sizeof now);
    }
    key.k0 = load_le(bytes);
    key.k1 = load_le(bytes + 8);
    return key;
}

}  // namespace vemra::core
