// The spill's filter: which hashes may be stored, in a few bits per id.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vemra::core::detail {

// A split-block Bloom filter: the high bits of a hash choose a block of eight
// 32-bit words (half a cache line), its low 32 bits one bit in each word. A
// hash added is always found again; an absent one is found with a small
// probability that falls as the filter's bytes per hash rise. Blocks follow
// the hashes' order, so adding hashes in sorted order walks the memory once.
class HashFilter {
public:
    static constexpr std::uint64_t k_block_bytes = 32;

    HashFilter() = default;
    // `bytes`: a power of two, at least two blocks.
    explicit HashFilter(std::uint64_t bytes);

    std::uint64_t bytes() const noexcept { return blocks_ == nullptr ? 0 : (std::uint64_t{1} << (64 - shift_)) * k_block_bytes; }

    bool maybe(std::uint64_t h) const noexcept {
        const Block& block = blocks_[h >> shift_];
        const std::uint32_t low = static_cast<std::uint32_t>(h);
        std::uint32_t missing = 0;
        for (int i = 0; i < 8; ++i) missing |= ~block.words[i] & bit(low, i);
        return missing == 0;
    }

    void add(std::uint64_t h) noexcept {
        Block& block = blocks_[h >> shift_];
        const std::uint32_t low = static_cast<std::uint32_t>(h);
        for (int i = 0; i < 8; ++i) block.words[i] |= bit(low, i);
    }

private:
    struct alignas(32) Block {
        std::uint32_t words[8];
    };

    static std::uint32_t bit(std::uint32_t low, int i) noexcept {
        static constexpr std::uint32_t k_salts[8] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU, 0xa2b7289dU,
                                                     0x705495c7U, 0x2df1424bU, 0x9efc4947U, 0x5c6bfb31U};
        return std::uint32_t{1} << ((low * k_salts[i]) >> 27);
    }

    struct Release {
        void operator()(Block* blocks) const noexcept;
    };

    std::unique_ptr<Block[], Release> blocks_;
    unsigned shift_ = 64;  // block of h: h >> shift_
};

}  // namespace vemra::core::detail
