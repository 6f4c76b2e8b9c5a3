// The unit-id registry: an in-memory keyed hash map that moves, past either
// memory bound, into an open-addressing table kept in two anonymous files
// (32-byte slots in one, the id bytes appended to the other).
#include "vemra/core/unit_id_registry.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/file.hpp"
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

// 1,024 slots, doubled until floor(slots * 7 / 10) holds `target` ids.
Result<std::uint64_t, Error> slots_for(std::uint64_t target) {
    std::uint64_t slots = k_min_slots;
    while (capacity_of(slots) < target) {
        if (slots > (UINT64_MAX >> 1)) return err(size_overflow());
        slots <<= 1;
    }
    return slots;
}

struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint64_t length_plus_one = 0;
    std::uint64_t value = 0;
};

// Slots are stored as four little-endian words.
void encode_slot(const Slot& slot, unsigned char* out) noexcept {
    std::uint64_t words[4] = {slot.hash, slot.offset, slot.length_plus_one, slot.value};
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, words, sizeof words);
    } else {
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 8; ++b) out[w * 8 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        }
    }
}

Slot decode_slot(const unsigned char* in) noexcept {
    std::uint64_t words[4];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(words, in, sizeof words);
    } else {
        for (int w = 0; w < 4; ++w) {
            std::uint64_t v = 0;
            for (int b = 7; b >= 0; --b) v = (v << 8) | in[w * 8 + b];
            words[w] = v;
        }
    }
    return Slot{words[0], words[1], words[2], words[3]};
}

Result<FileDescriptor, Error> new_slot_file(std::uint64_t slots) {
    if (slots >= k_max_slots) return err(size_overflow());
    auto fd = create_anonymous_file();
    if (!fd) return err(registry_os_error(fd.error()));
    FileDescriptor file(fd.value());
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

// The id bytes, appended through a write buffer; read back to compare.
class IdFile {
public:
    static Result<IdFile, Error> create() {
        auto fd = create_anonymous_file();
        if (!fd) return err(registry_os_error(fd.error()));
        IdFile file;
        file.fd_ = FileDescriptor(fd.value());
        file.buffer_.reserve(k_id_write_buffer_bytes);
        return file;
    }

    std::uint64_t length() const noexcept { return length_; }

    // Appends `id`; its offset is length() before the call.
    Result<void, Error> append(std::string_view id) {
        if (length_ > UINT64_MAX - id.size()) return err(size_overflow());
        if (buffer_.size() + id.size() > k_id_write_buffer_bytes) VEMRA_TRY(flush());
        if (id.size() >= k_id_write_buffer_bytes) {
            // Larger than the buffer: straight to the file.
            VEMRA_TRY(write_all_at(fd_.get(), reinterpret_cast<const unsigned char*>(id.data()), id.size(), length_));
        } else {
            buffer_.append(id);
        }
        length_ += id.size();
        return {};
    }

    Result<bool, Error> equal(std::uint64_t offset, std::string_view id) {
        VEMRA_TRY(flush());
        unsigned char chunk[k_compare_chunk_bytes];
        std::size_t done = 0;
        while (done < id.size()) {
            std::size_t n = std::min(sizeof chunk, id.size() - done);
            VEMRA_TRY(read_all_at(fd_.get(), chunk, n, offset + done, "failed to fill whole buffer"));
            if (std::memcmp(chunk, id.data() + done, n) != 0) return false;
            done += n;
        }
        return true;
    }

private:
    Result<void, Error> flush() {
        if (buffer_.empty()) return {};
        VEMRA_TRY(write_all_at(fd_.get(), reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size(),
                               length_ - buffer_.size()));
        buffer_.clear();
        return {};
    }

    FileDescriptor fd_;
    std::uint64_t length_ = 0;
    std::string buffer_;
};

// The disk table. Every failure of an operation marks it failed for good.
class DiskTable {
public:
    // A table for `target` ids; `ids` holds the bytes of the ids it will be
    // given by insert_record, a fresh file when none.
    static Result<DiskTable, Error> create(std::uint64_t target, RegistryHashOverride hash_override,
                                           std::optional<IdFile> ids = std::nullopt) {
        VEMRA_TRY_ASSIGN(std::uint64_t slots, slots_for(target));
        VEMRA_TRY_ASSIGN(auto&& slot_file, new_slot_file(slots));
        if (!ids) {
            VEMRA_TRY_ASSIGN(auto&& fresh, IdFile::create());
            ids.emplace(std::move(fresh));
        }
        DiskTable table;
        table.slot_file_ = std::move(slot_file);
        table.ids_.emplace(std::move(*ids));
        table.slots_ = slots;
        table.key_ = random_sip_key();
        table.hash_override_ = hash_override;
        return table;
    }

    // Stores a slot whose id bytes are already in the id file (never a duplicate).
    Result<void, Error> insert_record(const Slot& slot, const SipKey& key) {
        key_ = key;  // the records' hashes were made with this key
        if (capacity_of(slots_) < count_ + 1) VEMRA_TRY(grow());
        VEMRA_TRY_ASSIGN(auto&& index, vacant_for(slot_file_.get(), slots_, slot.hash));
        VEMRA_TRY(write_slot(slot_file_.get(), index, slot));
        count_ += 1;
        return {};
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

    Result<Hit, Error> lookup(std::string_view id, std::uint64_t h) {
        std::uint64_t mask = slots_ - 1;
        std::uint64_t index = h & mask;
        for (std::uint64_t probe = 0; probe < slots_; ++probe, index = (index + 1) & mask) {
            VEMRA_TRY_ASSIGN(auto&& slot, read_slot(slot_file_.get(), index));
            const Slot& s = slot;
            if (s.length_plus_one == 0) return Hit{false, index, s};
            if (s.hash == h && s.length_plus_one == static_cast<std::uint64_t>(id.size()) + 1) {
                VEMRA_TRY_ASSIGN(auto&& equal, ids_->equal(s.offset, id));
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
        std::uint64_t offset = ids_->length();
        VEMRA_TRY(ids_->append(id));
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

    FileDescriptor slot_file_;
    std::optional<IdFile> ids_;
    std::uint64_t slots_ = 0;
    std::uint64_t count_ = 0;
    SipKey key_;
    RegistryHashOverride hash_override_ = nullptr;
    bool failed_ = false;
};


// The spill while it is small enough to index in memory: the slots are
// appended to the slot file in the order of insertion (through a write
// buffer), and an in-memory open-addressing index of 8 bytes a slot (the low
// half of the id's hash, the record's position) finds them. A lookup of a new
// id reads nothing from disk, and an insertion writes sequentially, so the
// spill costs about what an in-memory table does. The index grows like the
// disk table (doubling past 70 %); past its bound the records move
// into a DiskTable, whose memory does not grow with the ids.
class IndexedLog {
public:
    static Result<IndexedLog, Error> create(std::uint64_t target, RegistryHashOverride hash_override,
                                            std::uint64_t max_index_bytes, const SipKey& key) {
        VEMRA_TRY_ASSIGN(std::uint64_t slots, slots_for(target));
        auto fd = create_anonymous_file();
        if (!fd) return err(registry_os_error(fd.error()));
        VEMRA_TRY_ASSIGN(auto&& ids, IdFile::create());
        IndexedLog log;
        log.records_ = FileDescriptor(fd.value());
        log.ids_.emplace(std::move(ids));
        log.index_.assign(slots, 0);
        log.key_ = key;
        log.hash_override_ = hash_override;
        log.max_index_bytes_ = max_index_bytes;
        log.buffer_.reserve(k_record_buffer_bytes);
        return log;
    }

    // Whether slots * 8 bytes stays within the bound.
    bool indexable(std::uint64_t slots) const noexcept { return slots <= max_index_bytes_ / sizeof(std::uint64_t); }

    std::uint64_t hash(std::string_view id) const noexcept {
        return hash_override_ ? hash_override_(id) : siphash13_terminated(key_, id);
    }
    std::uint64_t slots() const noexcept { return index_.size(); }
    std::uint64_t count() const noexcept { return count_; }
    // True when the next new id would grow the index past its bound.
    bool full() const noexcept { return capacity_of(slots()) < count_ + 1 && !indexable(slots() * 2); }

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value) {
        return register_hashed(id, hash(id), value);
    }

    // register_id for an id whose hash(id) is `h`.
    Result<Registration, Error> register_hashed(std::string_view id, std::uint64_t h, std::uint64_t value) {
        if (failed_) return err(unavailable());
        auto result = register_unchecked(id, h, value);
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
        auto written = write_record(hit.value().position, slot);
        if (!written) {
            failed_ = true;
            return err(std::move(written).error());
        }
        return previous;
    }

    // Stores an id known to be absent (the move out of memory), whose hash(id) is `h`.
    Result<void, Error> insert_new(std::string_view id, std::uint64_t h, std::uint64_t value) {
        auto result = store(id, h, value, vacant_for(h));
        if (!result) failed_ = true;
        return result;
    }

    // Every record, in a DiskTable that takes over the id file.
    Result<DiskTable, Error> into_disk_table() {
        VEMRA_TRY(flush_records());
        VEMRA_TRY_ASSIGN(auto&& table, DiskTable::create(count_ + 1, hash_override_, std::move(ids_)));
        std::vector<unsigned char> chunk(k_record_buffer_bytes);
        const std::uint64_t per_chunk = k_record_buffer_bytes / k_slot_bytes;
        for (std::uint64_t first = 0; first < count_; first += per_chunk) {
            std::uint64_t n = std::min(per_chunk, count_ - first);
            VEMRA_TRY(read_all_at(records_.get(), chunk.data(), static_cast<std::size_t>(n * k_slot_bytes),
                                  first * k_slot_bytes, "unit ID registry table ended inside a slot"));
            for (std::uint64_t k = 0; k < n; ++k) VEMRA_TRY(table.insert_record(decode_slot(chunk.data() + k * k_slot_bytes), key_));
        }
        return table;
    }

private:
    static constexpr std::size_t k_record_buffer_bytes = 65536;
    static constexpr std::uint64_t k_low_half = 0xFFFFFFFFull;

    struct Hit {
        bool found = false;
        std::uint64_t index = 0;     // the matching entry, or the first vacant one
        std::uint64_t position = 0;  // the record's position when found
        Slot slot;
    };

    static Error unavailable() {
        return registry_error(RegistryCode::other, "unit ID registry disk table is unavailable after an I/O failure");
    }

    static std::uint64_t entry(std::uint64_t h, std::uint64_t position) noexcept {
        return ((h & k_low_half) << 32) | (position + 1);
    }

    Result<Slot, Error> read_record(std::uint64_t position) {
        if (position >= flushed_) {
            return decode_slot(reinterpret_cast<const unsigned char*>(buffer_.data()) + (position - flushed_) * k_slot_bytes);
        }
        unsigned char bytes[k_slot_bytes];
        VEMRA_TRY(read_all_at(records_.get(), bytes, sizeof bytes, position * k_slot_bytes,
                              "unit ID registry table ended inside a slot"));
        return decode_slot(bytes);
    }

    Result<void, Error> write_record(std::uint64_t position, const Slot& slot) {
        unsigned char bytes[k_slot_bytes];
        encode_slot(slot, bytes);
        if (position >= flushed_) {
            std::memcpy(buffer_.data() + (position - flushed_) * k_slot_bytes, bytes, sizeof bytes);
            return {};
        }
        return write_all_at(records_.get(), bytes, sizeof bytes, position * k_slot_bytes);
    }

    Result<void, Error> flush_records() {
        if (buffer_.empty()) return {};
        VEMRA_TRY(write_all_at(records_.get(), reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size(),
                               flushed_ * k_slot_bytes));
        flushed_ += buffer_.size() / k_slot_bytes;
        buffer_.clear();
        return {};
    }

    Result<Hit, Error> lookup(std::string_view id, std::uint64_t h) {
        const std::uint64_t mask = slots() - 1;
        const std::uint64_t fingerprint = h & k_low_half;
        for (std::uint64_t probe = 0, i = h & mask; probe < slots(); ++probe, i = (i + 1) & mask) {
            const std::uint64_t e = index_[i];
            if (e == 0) return Hit{false, i, 0, {}};
            if ((e >> 32) != fingerprint) continue;
            const std::uint64_t position = (e & k_low_half) - 1;
            VEMRA_TRY_ASSIGN(Slot slot, read_record(position));
            if (slot.hash != h || slot.length_plus_one != static_cast<std::uint64_t>(id.size()) + 1) continue;
            VEMRA_TRY_ASSIGN(bool equal, ids_->equal(slot.offset, id));
            if (equal) return Hit{true, i, position, slot};
        }
        return err(registry_error(RegistryCode::invalid_data, "unit ID registry table has no vacant slot"));
    }

    std::uint64_t vacant_for(std::uint64_t h) const noexcept {
        const std::uint64_t mask = slots() - 1;
        std::uint64_t i = h & mask;
        while (index_[i] != 0) i = (i + 1) & mask;
        return i;
    }

    void grow() {
        std::vector<std::uint64_t> old = std::move(index_);
        index_.assign(old.size() * 2, 0);
        const std::uint64_t mask = index_.size() - 1;
        for (std::uint64_t e : old) {
            if (e == 0) continue;
            std::uint64_t i = (e >> 32) & mask;  // the low half of the hash gives the home
            while (index_[i] != 0) i = (i + 1) & mask;
            index_[i] = e;
        }
    }

    Result<void, Error> store(std::string_view id, std::uint64_t h, std::uint64_t value, std::uint64_t vacant) {
        if (count_ >= k_low_half - 1) return err(size_overflow());
        if (capacity_of(slots()) < count_ + 1) {
            grow();
            vacant = vacant_for(h);
        }
        const std::uint64_t offset = ids_->length();
        VEMRA_TRY(ids_->append(id));
        unsigned char bytes[k_slot_bytes];
        encode_slot(Slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, value}, bytes);
        if (buffer_.size() + k_slot_bytes > k_record_buffer_bytes) VEMRA_TRY(flush_records());
        buffer_.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        index_[vacant] = entry(h, count_);
        count_ += 1;
        return {};
    }

    Result<Registration, Error> register_unchecked(std::string_view id, std::uint64_t h, std::uint64_t value) {
        VEMRA_TRY_ASSIGN(auto&& hit, lookup(id, h));
        if (hit.found) return Registration{false, hit.slot.value};
        VEMRA_TRY(store(id, h, value, hit.index));
        return Registration{true, 0};
    }

    FileDescriptor records_;
    std::optional<IdFile> ids_;
    std::vector<std::uint64_t> index_;
    std::string buffer_;          // records [flushed_, count_)
    std::uint64_t flushed_ = 0;   // records written to the file
    std::uint64_t count_ = 0;
    SipKey key_;
    RegistryHashOverride hash_override_ = nullptr;
    std::uint64_t max_index_bytes_ = 0;
    bool failed_ = false;
};

// The ids while they fit in memory: an open-addressing table of slots like
// the disk table's, the id bytes back to back in one string. Each slot keeps
// its id's full hash, so an id is hashed once per call, bytes are compared
// only on an equal hash, and growing (doubling past 70 %) hashes nothing.
class MemoryTable {
public:
    MemoryTable(SipKey key, RegistryHashOverride hash_override) : key_(key), hash_override_(hash_override) {}

    std::uint64_t hash(std::string_view id) const noexcept {
        return hash_override_ ? hash_override_(id) : siphash13_terminated(key_, id);
    }
    const SipKey& key() const noexcept { return key_; }
    std::size_t size() const noexcept { return count_; }
    std::size_t bytes() const noexcept { return bytes_.size(); }

    // The slot holding `id`, or nullptr.
    Slot* find(std::string_view id, std::uint64_t h) noexcept {
        if (slots_.empty()) return nullptr;
        Slot& slot = slots_[probe(id, h)];
        return slot.length_plus_one == 0 ? nullptr : &slot;
    }

    // Stores an id known to be absent.
    void insert(std::string_view id, std::uint64_t h, std::uint64_t value) {
        if (capacity_of(slots_.size()) < count_ + 1) grow();
        Slot& slot = slots_[probe(id, h)];
        slot = Slot{h, bytes_.size(), static_cast<std::uint64_t>(id.size()) + 1, value};
        bytes_.append(id);
        count_ += 1;
    }

    template <class F>
    Result<void, Error> for_each(F&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.length_plus_one == 0) continue;
            VEMRA_TRY(visit(id_of(slot), slot.hash, slot.value));
        }
        return {};
    }

    void clear() noexcept {
        std::vector<Slot>().swap(slots_);
        std::string().swap(bytes_);
        count_ = 0;
    }

private:
    std::string_view id_of(const Slot& slot) const noexcept {
        return std::string_view(bytes_).substr(static_cast<std::size_t>(slot.offset),
                                               static_cast<std::size_t>(slot.length_plus_one - 1));
    }

    // The slot of `id`, or the first vacant one on its probe sequence.
    std::size_t probe(std::string_view id, std::uint64_t h) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (true) {
            const Slot& slot = slots_[i];
            if (slot.length_plus_one == 0) return i;
            if (slot.hash == h && slot.length_plus_one == static_cast<std::uint64_t>(id.size()) + 1 && id_of(slot) == id) {
                return i;
            }
            i = (i + 1) & mask;
        }
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? k_min_memory_slots : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.length_plus_one == 0) continue;
            std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
            while (slots_[i].length_plus_one != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    static constexpr std::size_t k_min_memory_slots = 64;

    SipKey key_;
    RegistryHashOverride hash_override_ = nullptr;
    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t count_ = 0;
};

class RegistryImpl {
public:
    RegistryImpl(RegistryHashOverride hash_override, std::uint64_t max_index_bytes)
        : hash_override_(hash_override),
          max_index_bytes_(max_index_bytes), memory_(random_sip_key(), hash_override) {}

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value) {
        if (failed_) return err(unavailable());
        if (log_ && log_->full()) VEMRA_TRY(leave_log());
        if (log_) return log_->register_id(id, value);
        if (disk_) return disk_->register_id(id, value);
        const std::uint64_t h = memory_.hash(id);
        if (const Slot* found = memory_.find(id, h)) return Registration{false, found->value};
        const std::size_t held = memory_.bytes();
        std::size_t room = held < k_registry_max_memory_bytes ? k_registry_max_memory_bytes - held : 0;
        if (memory_.size() < k_registry_max_memory_ids && id.size() <= room) {
            memory_.insert(id, h, value);
            return Registration{true, 0};
        }
        VEMRA_TRY(move_to_disk());
        // The log took over the memory table's key, so the hash still holds.
        return log_->register_hashed(id, h, value);
    }

    Result<bool, Error> contains(std::string_view id) {
        if (failed_) return err(unavailable());
        if (log_) return log_->contains(id);
        if (disk_) return disk_->contains(id);
        return memory_.find(id, memory_.hash(id)) != nullptr;
    }

    Result<std::uint64_t, Error> next_suffix(std::string_view id) {
        if (failed_) return err(unavailable());
        if (log_) return log_->next_suffix(id);
        if (disk_) return disk_->next_suffix(id);
        Slot* found = memory_.find(id, memory_.hash(id));
        if (found == nullptr) return err(registry_error(RegistryCode::not_found, "unit ID is not registered"));
        if (found->value >= k_max_suffix) {
            return err(registry_error(RegistryCode::invalid_data, "unit ID suffix counter overflow"));
        }
        return found->value++;
    }

    bool on_disk() const noexcept { return log_.has_value() || disk_.has_value(); }
    std::size_t size() const noexcept {
        if (log_) return static_cast<std::size_t>(log_->count());
        return disk_ ? static_cast<std::size_t>(disk_->count()) : memory_.size();
    }
    std::uint64_t disk_slots() const noexcept { return log_ ? log_->slots() : disk_ ? disk_->slots() : 0; }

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
        auto table = IndexedLog::create(target, hash_override_, max_index_bytes_, memory_.key());
        if (!table) return fail(std::move(table).error());
        auto moved = memory_.for_each([&](std::string_view id, std::uint64_t h, std::uint64_t value) {
            return table.value().insert_new(id, h, value);
        });
        memory_.clear();
        if (!moved) return fail(std::move(moved).error());
        log_.emplace(std::move(table).value());
        return {};
    }

    // The indexed log at its bound: its records move into the disk table.
    Result<void, Error> leave_log() {
        auto table = log_->into_disk_table();
        log_.reset();
        if (!table) return fail(std::move(table).error());
        disk_.emplace(std::move(table).value());
        return {};
    }

    Result<void, Error> fail(Error error) {
        failed_ = true;
        memory_.clear();
        return err(std::move(error));
    }

    RegistryHashOverride hash_override_;
    std::uint64_t max_index_bytes_;
    MemoryTable memory_;
    std::optional<IndexedLog> log_;
    std::optional<DiskTable> disk_;
    bool failed_ = false;
};

}  // namespace detail

const ErrorCategory& error_category(RegistryCode) noexcept {
    static const detail::RegistryCategory category;
    return category;
}

UnitIdRegistry::UnitIdRegistry()
    : impl_(std::make_unique<detail::RegistryImpl>(nullptr, k_registry_max_index_bytes)) {}
UnitIdRegistry::UnitIdRegistry(detail::RegistryHashOverride hash_override, std::uint64_t max_index_bytes)
    : impl_(std::make_unique<detail::RegistryImpl>(hash_override, max_index_bytes)) {}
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
