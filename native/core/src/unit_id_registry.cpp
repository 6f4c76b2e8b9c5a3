// The unit-id registry: an in-memory keyed hash map that moves, past either
// memory bound, into an open-addressing table kept in two anonymous files
// (32-byte slots in one, the id bytes appended to the other).
#include "vemra/core/unit_id_registry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/siphash.hpp"
#include "vemra/core/temp_file.hpp"

namespace vemra::core {

namespace detail {

namespace {

constexpr std::uint64_t k_slot_bytes = 32;
constexpr std::uint64_t k_min_slots = 1024;
constexpr std::uint64_t k_spill_growth_threshold = 4096;
constexpr std::uint64_t k_spill_growth_factor = 8;
constexpr std::uint64_t k_max_slots = std::uint64_t{1} << 59;
constexpr std::size_t k_id_write_buffer_bytes = 65536;
constexpr std::size_t k_compare_chunk_bytes = 8192;
constexpr std::uint64_t k_growth_chunk_slots = 2048;  // 64 KiB of slots per read while growing
constexpr std::uint64_t k_max_suffix = static_cast<std::uint64_t>(INT64_MAX);

class RegistryCategory final : public ErrorCategory {
public:
    std::string_view name() const noexcept override { return "unit ID registry"; }
    ErrorClass error_class(std::uint8_t) const noexcept override { return ErrorClass::os; }
};

Error registry_error(RegistryCode code, std::string message) { return Error(code, std::move(message)); }
Error registry_os_error(int error_number) {
    Error error(RegistryCode::os, os_error_text(error_number));
    error.os_error = error_number;
    return error;
}
Error size_overflow() { return registry_error(RegistryCode::invalid_data, "unit ID registry size overflow"); }

// floor(slots * 7 / 10) with a saturating product.
std::uint64_t capacity_of(std::uint64_t slots) noexcept {
    std::uint64_t product = slots > UINT64_MAX / 7 ? UINT64_MAX : slots * 7;
    return product / 10;
}

struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint64_t length_plus_one = 0;
    std::uint64_t value = 0;
};

void encode_slot(const Slot& slot, unsigned char* out) noexcept {
    std::uint64_t words[4] = {slot.hash, slot.offset, slot.length_plus_one, slot.value};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 8; ++b) out[w * 8 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
    }
}

Slot decode_slot(const unsigned char* in) noexcept {
    std::uint64_t words[4];
    for (int w = 0; w < 4; ++w) {
        std::uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | in[w * 8 + b];
        words[w] = v;
    }
    return Slot{words[0], words[1], words[2], words[3]};
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Result<Fd, Error> new_slot_file(std::uint64_t slots) {
    if (slots >= k_max_slots) return err(size_overflow());
    auto fd = create_anonymous_file();
    if (!fd) return err(registry_os_error(fd.error()));
    Fd file(fd.value());
    while (::ftruncate(file.get(), static_cast<off_t>(slots * k_slot_bytes)) != 0) {
        if (errno != EINTR) return err(registry_os_error(errno));
    }
    return file;
}

Result<void, Error> write_all_at(int fd, const unsigned char* data, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(registry_os_error(errno));
        }
        if (n == 0) return err(registry_error(RegistryCode::write_zero, "failed to write unit ID registry table slot"));
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Reads exactly `length` bytes; a short read is reported with `eof_message`.
Result<void, Error> read_all_at(int fd, unsigned char* data, std::size_t length, std::uint64_t offset,
                                        const char* eof_message) {
    while (length > 0) {
        ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(registry_os_error(errno));
        }
        if (n == 0) return err(registry_error(RegistryCode::unexpected_eof, eof_message));
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace

// The disk table. Every failure of an operation marks it failed for good.
class DiskTable {
public:
    static Result<DiskTable, Error> create(std::uint64_t target, RegistryHashOverride hash_override) {
        std::uint64_t slots = k_min_slots;
        while (capacity_of(slots) < target) {
            if (slots > (UINT64_MAX >> 1)) return err(size_overflow());
            slots <<= 1;
        }
        VEMRA_TRY_ASSIGN(auto&& slot_file, new_slot_file(slots));
        auto id_fd = create_anonymous_file();
        if (!id_fd) return err(registry_os_error(id_fd.error()));
        DiskTable table;
        table.slot_file_ = std::move(slot_file);
        table.id_file_ = Fd(id_fd.value());
        table.slots_ = slots;
        table.key_ = random_sip_key();
        table.hash_override_ = hash_override;
        table.write_buffer_.reserve(k_id_write_buffer_bytes);
        return table;
    }

    std::uint64_t hash(std::string_view id) const noexcept {
        return hash_override_ ? hash_override_(id) : siphash13_terminated(key_, id);
    }
    std::uint64_t slots() const noexcept { return slots_; }
    std::uint64_t count() const noexcept { return count_; }
    bool failed() const noexcept { return failed_; }

    // Stores an id known to be absent (the move out of memory).
    Result<void, Error> insert_new(std::string_view id, std::uint64_t value) {
        auto result = insert_new_unchecked(id, hash(id), value);
        if (!result) failed_ = true;
        return result;
    }

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value) {
        if (failed_) return err(unavailable());
        auto result = register_unchecked(id, value);
        if (!result) failed_ = true;
        return result;
    }

    Result<bool, Error> contains(std::string_view id) {
        if (failed_) return err(unavailable());
        auto hit = lookup(id, hash(id));
        if (!hit) {
            failed_ = true;
            return err(std::move(hit).error());
        }
        return hit.value().found;
    }

    Result<std::uint64_t, Error> next_suffix(std::string_view id) {
        if (failed_) return err(unavailable());
        auto hit = lookup(id, hash(id));
        if (!hit) {
            failed_ = true;
            return err(std::move(hit).error());
        }
        if (!hit.value().found) return err(registry_error(RegistryCode::not_found, "unit ID is not registered"));
        Slot slot = hit.value().slot;
        if (slot.value >= k_max_suffix) {
            return err(registry_error(RegistryCode::invalid_data, "unit ID suffix counter overflow"));
        }
        std::uint64_t previous = slot.value;
        slot.value += 1;
        auto written = write_slot(slot_file_.get(), hit.value().index, slot);
        if (!written) {
            failed_ = true;
            return err(std::move(written).error());
        }
        return previous;
    }

private:
    struct Hit {
        bool found = false;
        std::uint64_t index = 0;  // the matching slot, or the first vacant one
        Slot slot;
    };

    static Error unavailable() {
        return registry_error(RegistryCode::other, "unit ID registry disk table is unavailable after an I/O failure");
    }

    static Result<Slot, Error> read_slot(int fd, std::uint64_t index) {
        if (index > UINT64_MAX / k_slot_bytes) return err(size_overflow());
        unsigned char bytes[k_slot_bytes];
        VEMRA_TRY(read_all_at(fd, bytes, sizeof bytes, index * k_slot_bytes, "unit ID registry table ended inside a slot"));
        return decode_slot(bytes);
    }

    static Result<void, Error> write_slot(int fd, std::uint64_t index, const Slot& slot) {
        if (index > UINT64_MAX / k_slot_bytes) return err(size_overflow());
        unsigned char bytes[k_slot_bytes];
        encode_slot(slot, bytes);
        return write_all_at(fd, bytes, sizeof bytes, index * k_slot_bytes);
    }

    Result<void, Error> flush_ids() {
        if (write_buffer_.empty()) return {};
        std::uint64_t at = running_length_ - write_buffer_.size();
        VEMRA_TRY(write_all_at(id_file_.get(), reinterpret_cast<const unsigned char*>(write_buffer_.data()),
                                    write_buffer_.size(), at));
        write_buffer_.clear();
        return {};
    }

    Result<void, Error> append_id(std::string_view id) {
        if (write_buffer_.size() + id.size() > k_id_write_buffer_bytes) {
            VEMRA_TRY(flush_ids());
        }
        if (id.size() >= k_id_write_buffer_bytes) {
            // Larger than the buffer: straight to the file.
            return write_all_at(id_file_.get(), reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                                running_length_);
        }
        write_buffer_.append(id);
        return {};
    }

    Result<bool, Error> stored_bytes_equal(const Slot& slot, std::string_view id) {
        VEMRA_TRY(flush_ids());
        unsigned char chunk[k_compare_chunk_bytes];
        std::size_t done = 0;
        while (done < id.size()) {
            std::size_t n = std::min(sizeof chunk, id.size() - done);
            VEMRA_TRY(read_all_at(id_file_.get(), chunk, n, slot.offset + done, "failed to fill whole buffer"));
            if (std::memcmp(chunk, id.data() + done, n) != 0) return false;
            done += n;
        }
        return true;
    }

    Result<Hit, Error> lookup(std::string_view id, std::uint64_t h) {
        std::uint64_t mask = slots_ - 1;
        std::uint64_t index = h & mask;
        for (std::uint64_t probe = 0; probe < slots_; ++probe, index = (index + 1) & mask) {
            VEMRA_TRY_ASSIGN(auto&& slot, read_slot(slot_file_.get(), index));
            const Slot& s = slot;
            if (s.length_plus_one == 0) return Hit{false, index, s};
            if (s.hash == h && s.length_plus_one == static_cast<std::uint64_t>(id.size()) + 1) {
                VEMRA_TRY_ASSIGN(auto&& equal, stored_bytes_equal(s, id));
                if (equal) return Hit{true, index, s};
            }
        }
        return err(registry_error(RegistryCode::invalid_data, "unit ID registry table has no vacant slot"));
    }

    // First vacant slot for h, without comparisons (the id is known to be new).
    Result<std::uint64_t, Error> vacant_for(int fd, std::uint64_t slots, std::uint64_t h) {
        std::uint64_t mask = slots - 1;
        std::uint64_t index = h & mask;
        for (std::uint64_t probe = 0; probe < slots; ++probe, index = (index + 1) & mask) {
            VEMRA_TRY_ASSIGN(auto&& slot, read_slot(fd, index));
            if (slot.length_plus_one == 0) return index;
        }
        return err(registry_error(RegistryCode::invalid_data, "unit ID registry table has no vacant slot"));
    }

    Result<void, Error> grow() {
        if (slots_ > (UINT64_MAX >> 1)) return err(size_overflow());
        std::uint64_t new_slots = slots_ << 1;
        VEMRA_TRY_ASSIGN(auto&& file, new_slot_file(new_slots));
        // The old table is read in index order, a chunk of slots at a time.
        std::vector<unsigned char> chunk(k_growth_chunk_slots * k_slot_bytes);
        for (std::uint64_t first = 0; first < slots_; first += k_growth_chunk_slots) {
            std::uint64_t count = std::min<std::uint64_t>(k_growth_chunk_slots, slots_ - first);
            VEMRA_TRY(read_all_at(slot_file_.get(), chunk.data(), static_cast<std::size_t>(count * k_slot_bytes),
                                    first * k_slot_bytes, "unit ID registry table ended inside a slot"));
            for (std::uint64_t k = 0; k < count; ++k) {
                Slot slot = decode_slot(chunk.data() + k * k_slot_bytes);
                if (slot.length_plus_one == 0) continue;
                VEMRA_TRY_ASSIGN(auto&& index, vacant_for(file.get(), new_slots, slot.hash));
                VEMRA_TRY(write_slot(file.get(), index, slot));
            }
        }
        slot_file_ = std::move(file);
        slots_ = new_slots;
        return {};
    }

    // Steps 3-6 of an insertion; `vacant` is the first vacant slot for h in the current table.
    Result<void, Error> store(std::string_view id, std::uint64_t h, std::uint64_t value, std::uint64_t vacant) {
        if (count_ == UINT64_MAX) return err(size_overflow());
        if (capacity_of(slots_) < count_ + 1) {
            VEMRA_TRY(grow());
            VEMRA_TRY_ASSIGN(auto&& index, vacant_for(slot_file_.get(), slots_, h));
            vacant = index;
        }
        if (running_length_ > UINT64_MAX - id.size()) return err(size_overflow());
        std::uint64_t offset = running_length_;
        VEMRA_TRY(append_id(id));
        running_length_ += id.size();
        VEMRA_TRY(write_slot(slot_file_.get(), vacant, Slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, value}));
        count_ += 1;
        return {};
    }

    Result<void, Error> insert_new_unchecked(std::string_view id, std::uint64_t h, std::uint64_t value) {
        std::uint64_t vacant = 0;
        if (capacity_of(slots_) >= count_ + 1) {
            VEMRA_TRY_ASSIGN(auto&& index, vacant_for(slot_file_.get(), slots_, h));
            vacant = index;
        }
        return store(id, h, value, vacant);
    }

    Result<Registration, Error> register_unchecked(std::string_view id, std::uint64_t value) {
        std::uint64_t h = hash(id);
        VEMRA_TRY_ASSIGN(auto&& hit, lookup(id, h));
        if (hit.found) return Registration{false, hit.slot.value};
        VEMRA_TRY(store(id, h, value, hit.index));
        return Registration{true, 0};
    }

    Fd slot_file_;
    Fd id_file_;
    std::uint64_t slots_ = 0;
    std::uint64_t running_length_ = 0;
    std::uint64_t count_ = 0;
    SipKey key_;
    RegistryHashOverride hash_override_ = nullptr;
    std::string write_buffer_;
    bool failed_ = false;
};

namespace {

struct KeyedHash {
    using is_transparent = void;
    SipKey key;
    RegistryHashOverride hash_override = nullptr;
    std::size_t operator()(std::string_view id) const noexcept {
        return static_cast<std::size_t>(hash_override ? hash_override(id) : siphash13_terminated(key, id));
    }
};

using MemoryMap = std::unordered_map<std::string, std::uint64_t, KeyedHash, std::equal_to<>>;

}  // namespace

class RegistryImpl {
public:
    explicit RegistryImpl(RegistryHashOverride hash_override)
        : hash_override_(hash_override), memory_(0, KeyedHash{random_sip_key(), hash_override}) {}

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value) {
        if (failed_) return err(unavailable());
        if (disk_) return disk_->register_id(id, value);
        auto found = memory_.find(id);
        if (found != memory_.end()) return Registration{false, found->second};
        std::size_t room = bytes_held_ < k_registry_max_memory_bytes ? k_registry_max_memory_bytes - bytes_held_ : 0;
        if (memory_.size() < k_registry_max_memory_ids && id.size() <= room) {
            memory_.emplace(std::string(id), value);
            bytes_held_ += id.size();
            return Registration{true, 0};
        }
        VEMRA_TRY(move_to_disk());
        return disk_->register_id(id, value);
    }

    Result<bool, Error> contains(std::string_view id) {
        if (failed_) return err(unavailable());
        if (disk_) return disk_->contains(id);
        return memory_.find(id) != memory_.end();
    }

    Result<std::uint64_t, Error> next_suffix(std::string_view id) {
        if (failed_) return err(unavailable());
        if (disk_) return disk_->next_suffix(id);
        auto found = memory_.find(id);
        if (found == memory_.end()) return err(registry_error(RegistryCode::not_found, "unit ID is not registered"));
        if (found->second >= k_max_suffix) {
            return err(registry_error(RegistryCode::invalid_data, "unit ID suffix counter overflow"));
        }
        return found->second++;
    }

    bool on_disk() const noexcept { return disk_.has_value(); }
    std::size_t size() const noexcept { return disk_ ? static_cast<std::size_t>(disk_->count()) : memory_.size(); }
    std::uint64_t disk_slots() const noexcept { return disk_ ? disk_->slots() : 0; }

private:
    static Error unavailable() {
        return registry_error(RegistryCode::other, "unit ID registry is unavailable after an I/O failure");
    }

    Result<void, Error> move_to_disk() {
        std::uint64_t target = static_cast<std::uint64_t>(memory_.size()) + 1;
        if (target >= k_spill_growth_threshold) {
            if (target > UINT64_MAX / k_spill_growth_factor) return fail(size_overflow());
            target *= k_spill_growth_factor;
        }
        auto table = DiskTable::create(target, hash_override_);
        if (!table) return fail(std::move(table).error());
        MemoryMap old = std::move(memory_);
        memory_ = MemoryMap(0, KeyedHash{random_sip_key(), hash_override_});
        bytes_held_ = 0;
        for (auto it = old.begin(); it != old.end(); it = old.erase(it)) {
            auto inserted = table.value().insert_new(it->first, it->second);
            if (!inserted) return fail(std::move(inserted).error());
        }
        disk_.emplace(std::move(table).value());
        return {};
    }

    Result<void, Error> fail(Error error) {
        failed_ = true;
        memory_.clear();
        return err(std::move(error));
    }

    RegistryHashOverride hash_override_;
    MemoryMap memory_;
    std::size_t bytes_held_ = 0;
    std::optional<DiskTable> disk_;
    bool failed_ = false;
};

}  // namespace detail

const ErrorCategory& error_category(RegistryCode) noexcept {
    static const detail::RegistryCategory category;
    return category;
}

UnitIdRegistry::UnitIdRegistry() : impl_(std::make_unique<detail::RegistryImpl>(nullptr)) {}
UnitIdRegistry::UnitIdRegistry(detail::RegistryHashOverride hash_override)
    : impl_(std::make_unique<detail::RegistryImpl>(hash_override)) {}
UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

Result<Registration, Error> UnitIdRegistry::register_id(std::string_view id, std::uint64_t value) {
    return impl_->register_id(id, value);
}
Result<bool, Error> UnitIdRegistry::contains(std::string_view id) { return impl_->contains(id); }
Result<std::uint64_t, Error> UnitIdRegistry::next_suffix(std::string_view id) { return impl_->next_suffix(id); }
bool UnitIdRegistry::on_disk() const noexcept { return impl_->on_disk(); }
std::size_t UnitIdRegistry::size() const noexcept { return impl_->size(); }
std::uint64_t UnitIdRegistry::disk_slots() const noexcept { return impl_->disk_slots(); }

}  // namespace vemra::core
