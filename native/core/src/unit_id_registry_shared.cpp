// The registry's errors, slot sizing and temporary files.
#include "vemra/core/detail/unit_id_registry_shared.hpp"

#include <cerrno>
#include <fcntl.h>

#include "vemra/core/temp_file.hpp"

namespace vemra::core::detail {

namespace {
// The doubling in slots_for starts here, so the slot counts it gives are powers of two from 1024
// up.
constexpr std::uint64_t k_min_slots = 1024;
// A consumed prefix is given back in steps of this many bytes, so releasing
// costs one system call per step, not one per read.
constexpr std::uint64_t k_release_step_bytes = 1048576;
}  // namespace

Error registry_error(RegistryCode code, std::string message) { return Error(code, std::move(message)); }

Error registry_os_error(int error_number) { return os_error_of(RegistryCode::os, error_number); }

Error registry_size_overflow() { return registry_error(RegistryCode::invalid_data, "unit ID registry size overflow"); }
Error registry_not_found() { return registry_error(RegistryCode::not_found, "unit ID is not registered"); }
Error registry_suffix_overflow() {
    return registry_error(RegistryCode::invalid_data, "unit ID suffix counter overflow");
}

// Seven tenths of the slots, rounded down: 1024 slots hold 7168 / 10 = 716 ids. The product
// saturates rather than wraps, so a larger slot count never gives a smaller capacity.
std::uint64_t capacity_of(std::uint64_t slots) noexcept {
    const std::uint64_t product = slots > UINT64_MAX / 7 ? UINT64_MAX : slots * 7;
    return product / 10;
}

// Gives the smallest doubling of k_min_slots whose capacity reaches the target: 716 still fits
// 1024 slots, 717 needs 2048. A target of 0 gives the minimum.
Result<std::uint64_t, Error> slots_for(std::uint64_t target) {
    std::uint64_t slots = k_min_slots;
    while (capacity_of(slots) < target) {
        // With the top bit set, the next shift would give 0 slots and the loop would never end.
        if (slots > (UINT64_MAX >> 1)) return err(registry_size_overflow());
        slots <<= 1;
    }
    return slots;
}

Result<SpillFile, Error> SpillFile::create(const SpillIo& io) {
    // No object exists yet to ask through fault(), so the hook is called directly. A nonzero
    // result is taken as an errno, and no file is made.
    if (io.fault != nullptr) {
        if (const int injected = io.fault(RegistryCall::create, io.fault_context)) return err(registry_os_error(injected));
    }
    auto fd = create_anonymous_file();
    if (!fd) return err(registry_os_error(fd.error()));
    return SpillFile(FileDescriptor(fd.value()), io);
}

Status SpillFile::fault(RegistryCall call) const {
    if (io_.fault != nullptr) {
        if (const int injected = io_.fault(call, io_.fault_context)) return err(registry_os_error(injected));
    }
    return {};
}

Status SpillFile::append(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Checked before the write, so a refused append leaves the file as it was.
    if (size_ > UINT64_MAX - bytes.size()) return err(registry_size_overflow());
    VEMRA_TRY(fault(RegistryCall::write));
    auto written = write_all(fd_.get(), bytes, nullptr);
    if (!written) return err(registry_os_error(written.error()));
    // Counts an append only once it has been written in full.
    size_ += bytes.size();
    return {};
}

Status SpillFile::read_at(char* out, std::size_t length, std::uint64_t offset) const {
    // An empty read returns before the fault hook, which therefore sees only reads that reach the
    // file.
    if (length == 0) return {};
    VEMRA_TRY(fault(RegistryCall::read));
    auto read = read_exactly_at(fd_.get(), out, length, offset);
    if (read) return {};
    if (read.error() == k_short_transfer) {
        return err(registry_error(RegistryCode::unexpected_eof, "failed to fill whole buffer"));
    }
    return err(registry_os_error(read.error()));
}

void SpillFile::release_before(std::uint64_t offset) noexcept {
    // Rounds down to a whole step: 2500000 becomes 2097152. Bytes between that and the given
    // offset stay readable until a later call passes the next step.
    offset -= offset % k_release_step_bytes;
    if (!can_release_ || offset <= released_) return;
    // Only space is at stake: a file system that cannot punch holes keeps it until the drop.
    const int punched = retry_interrupted(nullptr, [&] {
        // Keeping the size leaves later offsets valid, but the punched range reads as zeros from
        // now on, so callers must be done with it.
        return ::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released_),
                           static_cast<off_t>(offset - released_));
    });
    if (punched != 0) {
        can_release_ = false;
        return;
    }
    released_ = offset;
}

}  // namespace vemra::core::detail
