// Sorted runs of the spill: written once, looked up by block, merged.
#include "vemra/core/detail/unit_id_registry_runs.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vemra::core::detail {

namespace {

constexpr std::uint64_t k_min_block_bytes = 1024;
// Blocks grow past their minimum so that a run keeps at most this many in memory.
constexpr std::uint64_t k_max_run_blocks = 32768;
constexpr std::size_t k_write_buffer_bytes = 262144;
constexpr std::size_t k_read_buffer_bytes = 65536;
constexpr std::size_t k_max_varint_bytes = 10;

Error damaged() { return registry_error(RegistryCode::invalid_data, "unit ID registry table ended inside a record"); }

// Writes the varint of `v` at `out` (room for k_max_varint_bytes): its length.
inline std::size_t encode_varint(char* out, std::uint64_t v) noexcept {
    std::size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<char>(v);
    return n;
}

// Reads a varint at `p` (before `end`); nullptr when it does not end there.
inline const char* get_varint(const char* p, const char* end, std::uint64_t& out) noexcept {
    std::uint64_t v = 0;
    for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            out = v;
            return p;
        }
    }
    return nullptr;
}

constexpr std::size_t k_hash_bytes = 8;
// The longest header of a record: its hash and the varint of its id's length.
constexpr std::size_t k_max_header_bytes = k_hash_bytes + k_max_varint_bytes;

inline std::uint64_t load_hash(const char* p) noexcept {
    std::uint64_t h = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&h, p, k_hash_bytes);
    } else {
        for (std::size_t i = k_hash_bytes; i > 0; --i) h = (h << 8) | static_cast<unsigned char>(p[i - 1]);
    }
    return h;
}

inline void encode_hash(char* out, std::uint64_t h) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &h, k_hash_bytes);
    } else {
        for (std::size_t i = 0; i < k_hash_bytes; ++i) out[i] = static_cast<char>(h >> (8 * i));
    }
}

// Ids up to this long are written with their record in one piece.
constexpr std::size_t k_short_id_bytes = 64;

// One record at `p`: its hash, id and value, and where the next begins (nullptr when damaged).
struct Decoded {
    const char* next = nullptr;
    std::uint64_t hash = 0;
    std::string_view id;
    std::uint64_t value = 0;
};

inline Decoded decode(const char* p, const char* end) noexcept {
    if (end - p < static_cast<std::ptrdiff_t>(k_hash_bytes)) return {};
    Decoded record;
    record.hash = load_hash(p);
    std::uint64_t length = 0;
    p = get_varint(p + k_hash_bytes, end, length);
    if (p == nullptr || length > static_cast<std::uint64_t>(end - p)) return {};
    record.id = std::string_view(p, static_cast<std::size_t>(length));
    record.next = get_varint(p + length, end, record.value);
    return record;
}

}  // namespace

Result<std::optional<std::uint64_t>, Error> Run::find(std::string_view id, std::uint64_t h, std::string& buffer,
                                                      RegistryCounters& counters) const {
    if (blocks_.empty() || h < blocks_.front().first_hash) return std::optional<std::uint64_t>();
    // The last block that starts at or below h; blocks before it that start at h may end with it.
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), h,
                                  [](std::uint64_t value, const RunBlock& block) { return value < block.first_hash; });
    std::size_t last = static_cast<std::size_t>(after - blocks_.begin()) - 1;
    std::size_t first = last;
    while (first > 0 && blocks_[first].first_hash == h) --first;
    const std::uint64_t begin = blocks_[first].offset;
    const std::uint64_t end = last + 1 < blocks_.size() ? blocks_[last + 1].offset : bytes();
    buffer.resize(static_cast<std::size_t>(end - begin));
    VEMRA_TRY(file_.read_at(buffer.data(), buffer.size(), begin));
    counters.block_reads += 1;
    const char* p = buffer.data();
    const char* stop = p + buffer.size();
    while (p < stop) {
        Decoded record = decode(p, stop);
        if (record.next == nullptr) return err(damaged());
        if (record.hash > h) break;
        if (record.hash == h && record.id == id) return std::optional<std::uint64_t>(record.value);
        p = record.next;
    }
    return std::optional<std::uint64_t>();
}

RunWriter::RunWriter(SpillFile file, std::uint64_t block_bytes) : file_(std::move(file)), block_bytes_(block_bytes) {
    buffer_.reserve(k_write_buffer_bytes);
}

Result<RunWriter, Error> RunWriter::create(const SpillIo& io, std::uint64_t expected_bytes) {
    VEMRA_TRY_ASSIGN(SpillFile file, SpillFile::create(io));
    const std::uint64_t per_block = expected_bytes / k_max_run_blocks;
    return RunWriter(std::move(file), std::max(k_min_block_bytes, per_block == 0 ? 0 : std::bit_ceil(per_block)));
}

void RunWriter::start_record(std::uint64_t h) {
    if (records_ == 0 || block_fill_ >= block_bytes_) {
        blocks_.push_back(RunBlock{h, written_});
        block_fill_ = 0;
    }
}

Status RunWriter::end_record(std::size_t before) {
    const std::size_t added = buffer_.size() - before;
    written_ += added;
    block_fill_ += added;
    records_ += 1;
    if (buffer_.size() >= k_write_buffer_bytes) {
        VEMRA_TRY(file_.append(buffer_));
        buffer_.clear();
        if (buffer_.capacity() > 2 * k_write_buffer_bytes) {
            buffer_.shrink_to_fit();  // after a huge id
            buffer_.reserve(k_write_buffer_bytes);
        }
    }
    return {};
}

Status RunWriter::add(std::string_view id, std::uint64_t h, std::uint64_t value) {
    start_record(h);
    const std::size_t before = buffer_.size();
    // The header, and for a short id the whole record, is put together aside: one append
    // instead of one per field.
    char record[k_max_header_bytes + k_short_id_bytes + k_max_varint_bytes];
    encode_hash(record, h);
    std::size_t n = k_hash_bytes + encode_varint(record + k_hash_bytes, id.size());
    if (id.size() <= k_short_id_bytes) {
        n += id.copy(record + n, id.size());
        n += encode_varint(record + n, value);
        buffer_.append(record, n);
    } else {
        buffer_.append(record, n);
        buffer_.append(id);
        buffer_.append(record, encode_varint(record, value));
    }
    return end_record(before);
}

Status RunWriter::add_record(std::string_view record, std::uint64_t h) {
    start_record(h);
    const std::size_t before = buffer_.size();
    buffer_.append(record);
    return end_record(before);
}

Result<Run, Error> RunWriter::finish(unsigned level) {
    VEMRA_TRY(file_.append(buffer_));
    buffer_.clear();
    return Run(std::move(file_), std::move(blocks_), records_, level);
}

RunCursor::RunCursor(Run& run, bool releases) : run_(&run), releases_(releases) {}

Status RunCursor::fill(std::size_t wanted) {
    if (end_ - pos_ >= wanted) return {};
    const std::uint64_t left_in_run = run_->bytes() - (buffer_offset_ + end_);
    if (left_in_run == 0) return {};
    // What is unread moves to the front; the buffer grows for a record larger than it.
    const std::size_t unread = end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, unread);
    buffer_offset_ += pos_;
    pos_ = 0;
    end_ = unread;
    const std::size_t capacity = std::max({k_read_buffer_bytes, wanted, buffer_.size()});
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - end_, left_in_run));
    VEMRA_TRY(run_->file().read_at(buffer_.data() + end_, count, buffer_offset_ + end_));
    end_ += count;
    if (releases_) run_->file().release_before(buffer_offset_);
    return {};
}

Result<bool, Error> RunCursor::next() {
    if (buffer_offset_ + pos_ == run_->bytes()) return false;
    if (end_ - pos_ < k_max_header_bytes) VEMRA_TRY(fill(k_max_header_bytes));
    const char* start = buffer_.data() + pos_;
    Decoded record = decode(start, buffer_.data() + end_);
    if (record.next == nullptr) {
        // The record ends past the buffer: it is read in whole, then decoded again.
        std::uint64_t length = 0;
        const char* stop = buffer_.data() + end_;
        const char* header_end = stop - start < static_cast<std::ptrdiff_t>(k_hash_bytes)
                                     ? nullptr
                                     : get_varint(start + k_hash_bytes, stop, length);
        if (header_end == nullptr || length > run_->bytes()) return err(damaged());
        const std::size_t header = static_cast<std::size_t>(header_end - start);
        VEMRA_TRY(fill(header + static_cast<std::size_t>(length) + k_max_varint_bytes));
        start = buffer_.data() + pos_;
        record = decode(start, buffer_.data() + end_);
        if (record.next == nullptr) return err(damaged());
    }
    hash_ = record.hash;
    id_ = record.id;
    record_ = std::string_view(start, static_cast<std::size_t>(record.next - start));
    pos_ = static_cast<std::size_t>(record.next - buffer_.data());
    return true;
}

Result<Run, Error> merge_runs(std::vector<Run>& inputs, unsigned level, const SpillIo& io) {
    std::uint64_t total = 0;
    for (const Run& run : inputs) total += run.bytes();
    VEMRA_TRY_ASSIGN(RunWriter writer, RunWriter::create(io, total));
    std::vector<RunCursor> cursors;
    cursors.reserve(inputs.size());
    // The inputs not yet read to their end, each with its record's hash: a short array
    // that the choice of the next record scans.
    struct Head {
        std::uint64_t hash;
        std::size_t input;  // the higher, the newer
    };
    std::vector<Head> heads;
    for (Run& run : inputs) {
        cursors.emplace_back(run, true);
        VEMRA_TRY_ASSIGN(bool more, cursors.back().next());
        if (more) heads.push_back(Head{cursors.back().hash(), cursors.size() - 1});
    }
    // (hash, id bytes) order; of equal ids the newest input comes first.
    auto before = [&](const Head& a, const Head& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        const int order = cursors[a.input].id().compare(cursors[b.input].id());
        return order != 0 ? order < 0 : a.input > b.input;
    };
    // Moves heads[i] on; false when its input has ended (it is then gone from the array).
    auto advance = [&](std::size_t i) -> Result<bool, Error> {
        RunCursor& cursor = cursors[heads[i].input];
        VEMRA_TRY_ASSIGN(bool more, cursor.next());
        if (more) {
            heads[i].hash = cursor.hash();
        } else {
            heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return more;
    };
    while (!heads.empty()) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < heads.size(); ++i) {
            if (before(heads[i], heads[best])) best = i;
        }
        const RunCursor& winner = cursors[heads[best].input];
        VEMRA_TRY(writer.add_record(winner.record(), heads[best].hash));
        // Older copies of the same id are dropped.
        for (std::size_t i = 0; i < heads.size();) {
            if (i != best && heads[i].hash == heads[best].hash && cursors[heads[i].input].id() == winner.id()) {
                VEMRA_TRY_ASSIGN(bool more, advance(i));
                if (!more) {
                    if (i < best) best -= 1;
                    continue;
                }
            }
            ++i;
        }
        VEMRA_TRY(advance(best));
    }
    return writer.finish(level);
}

}  // namespace vemra::core::detail
