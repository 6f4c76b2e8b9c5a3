// What the tiers of the unit-id registry share: its errors, the latch that
// keeps a failed tier failed, its keyed hash, the sizing of the spill in
// slots, and its temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/file.hpp"
#include "vemra/core/result.hpp"
#include "vemra/core/siphash.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::core::detail {

inline constexpr std::uint64_t k_max_suffix = static_cast<std::uint64_t>(INT64_MAX);

Error registry_error(RegistryCode code, std::string message);
// RegistryCode::os with the system's text of `error_number`.
Error registry_os_error(int error_number);
Error registry_size_overflow();
Error registry_not_found();
Error registry_suffix_overflow();

// A tier that failed once answers every later call with the same refusal,
// since its files may no longer hold what it was given.
class FailureLatch {
public:
    explicit FailureLatch(const char* refusal) noexcept : refusal_(refusal) {}

    bool failed() const noexcept { return failed_; }
    Status check() const {
        if (failed_) return err(registry_error(RegistryCode::other, refusal_));
        return {};
    }
    // Passes `result` through, failing the tier when it is an error.
    template <class T>
    Result<T, Error> guard(Result<T, Error>&& result) noexcept {
        if (!result) failed_ = true;
        return std::move(result);
    }
    void trip() noexcept { failed_ = true; }

private:
    const char* refusal_;
    bool failed_ = false;
};

// The registry's hash of an id: SipHash-1-3 under a random key, or the test override.
class RegistryHash {
public:
    explicit RegistryHash(RegistryHashOverride hash_override) noexcept
        : key_(random_sip_key()), override_(hash_override) {}
    std::uint64_t operator()(std::string_view id) const noexcept {
        return override_ ? override_(id) : siphash13_terminated(key_, id);
    }

private:
    SipKey key_;
    RegistryHashOverride override_;
};

// floor(slots * 7 / 10) with a saturating product: the ids `slots` are sized for.
std::uint64_t capacity_of(std::uint64_t slots) noexcept;
// 1,024 slots, doubled until capacity_of(slots) holds `target` ids.
Result<std::uint64_t, Error> slots_for(std::uint64_t target);

// How the spill's files are made, and who may fail their calls.
struct SpillIo {
    RegistryFault fault = nullptr;
    void* fault_context = nullptr;
    RegistryCounters* counters = nullptr;
};

// One anonymous temporary file, written by appending and read by range. Its
// space goes back to the system when it is dropped, or, for a prefix
// already read for the last time, when that prefix is released.
class SpillFile {
public:
    static Result<SpillFile, Error> create(const SpillIo& io);

    std::uint64_t size() const noexcept { return size_; }
    Status append(std::string_view bytes);
    // Exactly `length` bytes at `offset`.
    Status read_at(char* out, std::size_t length, std::uint64_t offset) const;
    // Gives back the space of the bytes before `offset` (where the file system can).
    void release_before(std::uint64_t offset) noexcept;

private:
    SpillFile(FileDescriptor fd, const SpillIo& io) noexcept : fd_(std::move(fd)), io_(io) {}
    Status fault(RegistryCall call) const;

    FileDescriptor fd_;
    SpillIo io_;
    std::uint64_t size_ = 0;
    std::uint64_t released_ = 0;
    bool can_release_ = true;
};

}  // namespace vemra::core::detail
