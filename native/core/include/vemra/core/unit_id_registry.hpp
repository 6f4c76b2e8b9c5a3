// An exact set of unit ids with one value per id and bounded memory: beyond
// k_registry_max_memory_ids ids or k_registry_max_memory_bytes bytes of id
// text it moves into two anonymous temporary files, found through an
// in-memory index of at most k_registry_max_index_bytes, and past that
// through a hash table kept in the files themselves.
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
inline constexpr std::uint64_t k_registry_max_index_bytes = 16777216;

// Why a registry operation failed. Every kind is an I/O failure of the
// registry's temporary tables as callers see it; `os` carries its errno.
enum class RegistryCode : std::uint8_t { os, other, not_found, invalid_data, unexpected_eof, write_zero };
const ErrorCategory& error_category(RegistryCode) noexcept;

struct Registration {
    bool inserted = false;      // true: the id was new and is now stored
    std::uint64_t stored = 0;   // when !inserted: the value stored first
};

namespace detail {
class RegistryImpl;
// Test hook: replaces the keyed hash (to force collisions); nullptr keeps it.
using RegistryHashOverride = std::uint64_t (*)(std::string_view id);
}

class UnitIdRegistry {
public:
    UnitIdRegistry();
    // Test hooks: the hash, and the bound of the spill's in-memory index.
    explicit UnitIdRegistry(detail::RegistryHashOverride hash_override,
                            std::uint64_t max_index_bytes = k_registry_max_index_bytes);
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
    // Slots of the disk table (0 in memory mode).
    std::uint64_t disk_slots() const noexcept;

private:
    std::unique_ptr<detail::RegistryImpl> impl_;
};

}  // namespace vemra::core
