// The registry's first tier: its ids while they fit in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core::detail {

// An open-addressing table of slots (doubling past 70 %), the id bytes back
// to back in one string. Each slot keeps its id's full hash, so an id is
// hashed once per call, bytes are compared only on an equal hash, and neither
// growing nor the move out of memory hashes anything again.
class MemoryTable {
public:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;
        std::uint64_t length_plus_one = 0;  // 0: vacant
        std::uint64_t value = 0;
    };

    std::size_t size() const noexcept { return count_; }
    std::size_t bytes() const noexcept { return bytes_.size(); }

    // Where a probe for an id ended: the slot holding it, or else the vacant slot an insert
    // fills unless the table grows first.
    struct Place {
        Slot* found = nullptr;
        std::size_t vacant = 0;
    };

    // The slot holding `id`, whose hash is `h`, or nullptr.
    Slot* find(std::string_view id, std::uint64_t h) noexcept { return locate(id, h).found; }
    Place locate(std::string_view id, std::uint64_t h) noexcept;
    // Stores an id found absent at `place`, so that a new id is probed for once.
    void insert(const Place& place, std::string_view id, std::uint64_t h, std::uint64_t value);

    // Calls visit(id, hash, value) for every id, stopping at its first error.
    template <class F>
    Status for_each(F&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.length_plus_one == 0) continue;
            VEMRA_TRY(visit(id_of(slot), slot.hash, slot.value));
        }
        return {};
    }

    void clear() noexcept;

private:
    std::string_view id_of(const Slot& slot) const noexcept {
        return std::string_view(bytes_).substr(static_cast<std::size_t>(slot.offset),
                                               static_cast<std::size_t>(slot.length_plus_one - 1));
    }
    // The slot of `id`, or the first vacant one on its probe sequence.
    std::size_t probe(std::string_view id, std::uint64_t h) const noexcept;
    void grow();

    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t count_ = 0;
};

}  // namespace vemra::core::detail
