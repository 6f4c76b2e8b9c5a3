// The registry past its in-memory bounds: the pending ids, the runs on disk,
// and the filter in front of both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/detail/unit_id_registry_filter.hpp"
#include "vemra/core/detail/unit_id_registry_pending.hpp"
#include "vemra/core/detail/unit_id_registry_runs.hpp"
#include "vemra/core/detail/unit_id_registry_shared.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::core::detail {

// New ids are appended to the pending table; when it reaches its share of the
// memory bound it is written out as a run, and eight runs of one level are
// merged into one of the next, so the runs stay few and each id is rewritten
// only a few times however many there are. The filter holds every id stored:
// an id it does not know is new, and is stored without reading anything;
// only the ids it may know (the repeated ones and a small share of the new
// ones) are looked up in the pending table and then in the runs, newest
// first. The filter is sized from the slots and rebuilt from the runs when they
// double, up to its share of the bound; past that it keeps its size and lets
// somewhat more new ids through to a look.
class SpillTier {
public:
    SpillTier(const SpillIo& io, const RegistryHash& hash, std::uint64_t slots, std::uint64_t memory_bytes);

    // Makes room for the `ids` ids moved out of memory, before the first is inserted.
    void reserve_moved(std::size_t ids) { pending_.reserve(ids); }
    // Stores an id known to be absent, without writing anything (the move out of memory).
    Status insert_moved(std::string_view id, std::uint64_t h, std::uint64_t value);
    // Writes the pending ids out as a run.
    Status write_pending();

    // The operations of UnitIdRegistry for an id whose hash is `h`.
    Result<Registration, Error> register_hashed(std::string_view id, std::uint64_t h, std::uint64_t value);
    Result<bool, Error> contains(std::string_view id, std::uint64_t h);
    Result<std::uint64_t, Error> next_suffix(std::string_view id, std::uint64_t h);

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t slots() const noexcept { return slots_; }

private:
    struct Found {
        bool found = false;
        PendingTable::Ref pending = PendingTable::k_none;  // when the record is pending
        std::uint64_t value = 0;
    };

    Result<Found, Error> find(std::string_view id, std::uint64_t h);
    // Registers an id the filter may know: it is looked up first.
    Result<Registration, Error> register_looked_up(std::string_view id, std::uint64_t h, std::uint64_t value);
    Status store_new(std::string_view id, std::uint64_t h, std::uint64_t value);
    Status append_pending(std::string_view id, std::uint64_t h, std::uint64_t value);
    Status merge_full_levels();
    std::uint64_t filter_bytes_for(std::uint64_t slots) const noexcept;
    Status rebuild_filter(std::uint64_t bytes);

    FailureLatch latch_{"unit ID registry disk table is unavailable after an I/O failure"};
    SpillIo io_;
    RegistryHash hash_;
    std::uint64_t slots_;
    std::uint64_t filter_max_bytes_;
    std::uint64_t pending_max_bytes_;
    HashFilter filter_;
    PendingTable pending_;
    std::vector<Run> runs_;  // oldest first; levels never rise towards the newest
    std::string lookup_buffer_;
    std::uint64_t count_ = 0;
};

}  // namespace vemra::core::detail
