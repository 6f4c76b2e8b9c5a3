// An exact set of unit ids with one value per id and bounded memory. Beyond
// k_registry_max_memory_ids ids or k_registry_max_memory_bytes bytes of id
// text it spills into anonymous temporary files: new ids gather in memory and
// are written out as runs sorted by hash, runs are merged as they pile up,
// and an in-memory filter tells nearly every new id from the stored ones
// without reading a file. A spilled registry starts small and grows with its
// ids to at most k_registry_max_spill_memory_bytes of memory. That bound is
// what a streaming reader holds beyond its batch on the largest files, so it is
// kept to a size that leaves them within 64 MiB: at 16 MiB the filter still has
// 8 bits an id at eight million ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

inline constexpr std::size_t k_registry_max_memory_ids = 16384;
inline constexpr std::size_t k_registry_max_memory_bytes = 2097152;
inline constexpr std::uint64_t k_registry_max_spill_memory_bytes = 16777216;

// Why a registry operation failed. Every kind is an I/O failure of the
// registry's temporary files as callers see it; `os` carries its errno.
enum class RegistryCode : std::uint8_t { os, other, not_found, invalid_data, unexpected_eof, write_zero };
const ErrorCategory& error_category(RegistryCode) noexcept;

struct Registration {
    bool inserted = false;      // true: the id was new and is now stored
    std::uint64_t stored = 0;   // when !inserted: the value stored first
};

namespace detail {
class RegistryImpl;

// Test and benchmark hooks.
// Replaces the keyed hash (to force collisions).
using RegistryHashOverride = std::uint64_t (*)(std::string_view id);
// The system calls made on the temporary files.
enum class RegistryCall : std::uint8_t { create, write, read };
// Asked before each such call: a nonzero errno makes the call fail with it, unmade.
using RegistryFault = int (*)(RegistryCall call, void* context);

// What a spilled registry did, counted as it goes.
struct RegistryCounters {
    std::uint64_t filter_rejections = 0;  // absent ids the filter told apart without a look
    std::uint64_t false_positives = 0;    // absent ids the filter let through to a look
    std::uint64_t block_reads = 0;        // blocks of runs read to look an id up
    std::uint64_t runs_written = 0;       // runs written from the ids gathered in memory
    std::uint64_t merges = 0;             // runs merged into one
    std::uint64_t filter_rebuilds = 0;    // filter regrown from the stored ids
};

struct RegistryHooks {
    RegistryHashOverride hash = nullptr;  // nullptr keeps the keyed hash
    // The memory bound of the spill; a small one makes every path of it run on few ids.
    std::uint64_t spill_memory_bytes = k_registry_max_spill_memory_bytes;
    RegistryFault fault = nullptr;
    void* fault_context = nullptr;
    RegistryCounters* counters = nullptr;
};
}  // namespace detail

class UnitIdRegistry {
public:
    UnitIdRegistry();
    // Test hooks: the hash, and the memory bound of the spill.
    explicit UnitIdRegistry(detail::RegistryHashOverride hash_override,
                            std::uint64_t spill_memory_bytes = k_registry_max_spill_memory_bytes);
    explicit UnitIdRegistry(const detail::RegistryHooks& hooks);
    ~UnitIdRegistry();
    UnitIdRegistry(UnitIdRegistry&&) noexcept;
    UnitIdRegistry& operator=(UnitIdRegistry&&) noexcept;
    UnitIdRegistry(const UnitIdRegistry&) = delete;
    UnitIdRegistry& operator=(const UnitIdRegistry&) = delete;

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value = 2);
    Result<bool, Error> contains(std::string_view id);
    // Value stored for a registered id, which is then incremented.
    Result<std::uint64_t, Error> next_suffix(std::string_view id);

    bool on_disk() const noexcept;
    std::size_t size() const noexcept;
    // Slots the spill is sized for (0 in memory mode): 1,024 doubled until 70 % of them hold
    // the ids at the spill (eight times those when they are 4,096 or more), doubled again
    // whenever the ids pass 70 %; the filter grows with them up to its share of the bound.
    std::uint64_t disk_slots() const noexcept;

private:
    std::unique_ptr<detail::RegistryImpl> impl_;
};

}  // namespace vemra::core
