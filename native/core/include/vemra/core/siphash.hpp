// SipHash-1-3 with a 128-bit key; the registry keys every table at random
// so that crafted ids cannot force collisions.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemra::core {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// Hash of `bytes` followed by one 0xFF byte.
std::uint64_t siphash13_terminated(const SipKey& key, std::string_view bytes) noexcept;

// A fresh key from the system's random source.
SipKey random_sip_key() noexcept;

}  // namespace vemra::core
