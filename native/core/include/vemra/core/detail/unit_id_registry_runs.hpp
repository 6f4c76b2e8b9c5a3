// The spill's third tier: runs of records sorted by hash in temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/detail/unit_id_registry_shared.hpp"
#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core::detail {

// A run holds each of its ids once, in (hash, id bytes) order, as records of
// the hash (8 bytes, little-endian), the id's length (a base-128 varint), the
// id and its value (a varint): merging and regrowing the filter then read
// hashes instead of making them again. Its records are cut into blocks, and
// the first hash and the offset of each block stay in memory, so a lookup
// reads the one block (rarely two) that can hold the id.
struct RunBlock {
    std::uint64_t first_hash = 0;
    std::uint64_t offset = 0;
};

class Run {
public:
    Run(SpillFile file, std::vector<RunBlock> blocks, std::uint64_t records, unsigned level) noexcept
        : file_(std::move(file)), blocks_(std::move(blocks)), records_(records), level_(level) {}

    std::uint64_t bytes() const noexcept { return file_.size(); }
    std::uint64_t records() const noexcept { return records_; }
    // How many merges made it: runs of one level are merged into the next.
    unsigned level() const noexcept { return level_; }
    SpillFile& file() noexcept { return file_; }
    const SpillFile& file() const noexcept { return file_; }

    // The value stored for `id`, whose hash is `h`; `buffer` receives the blocks read.
    Result<std::optional<std::uint64_t>, Error> find(std::string_view id, std::uint64_t h, std::string& buffer,
                                                     RegistryCounters& counters) const;

private:
    SpillFile file_;
    std::vector<RunBlock> blocks_;
    std::uint64_t records_ = 0;
    unsigned level_ = 0;
};

// Writes records, given in run order, into a new run.
class RunWriter {
public:
    // A run of about `expected_bytes`, which sizes its blocks.
    static Result<RunWriter, Error> create(const SpillIo& io, std::uint64_t expected_bytes);

    Status add(std::string_view id, std::uint64_t h, std::uint64_t value);
    // A record as a cursor read it, whose hash is `h`.
    Status add_record(std::string_view record, std::uint64_t h);
    Result<Run, Error> finish(unsigned level);

private:
    RunWriter(SpillFile file, std::uint64_t block_bytes);
    void start_record(std::uint64_t h);
    Status end_record(std::size_t before);

    SpillFile file_;
    std::string buffer_;
    std::vector<RunBlock> blocks_;
    std::uint64_t block_bytes_;
    std::uint64_t block_fill_ = 0;
    std::uint64_t written_ = 0;  // bytes of records, buffered ones included
    std::uint64_t records_ = 0;
};

// Reads the records of a run in order, through a buffer. A cursor that
// releases gives the space of what it has read back to the system as it goes.
class RunCursor {
public:
    RunCursor(Run& run, bool releases);

    // Moves to the next record: false past the last one.
    Result<bool, Error> next();
    std::uint64_t hash() const noexcept { return hash_; }
    std::string_view id() const noexcept { return id_; }
    // The record's bytes as stored.
    std::string_view record() const noexcept { return record_; }

private:
    // At least `wanted` bytes from pos_ in the buffer, or all the run has left.
    Status fill(std::size_t wanted);

    Run* run_;
    bool releases_;
    std::string buffer_;
    std::uint64_t buffer_offset_ = 0;  // where in the run buffer_[0] is
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t hash_ = 0;
    std::string_view id_;
    std::string_view record_;
};

// Merges `inputs` (oldest first) into one run of `level`; an id in several
// keeps the newest one's value. The inputs' space is given back as it is read.
Result<Run, Error> merge_runs(std::vector<Run>& inputs, unsigned level, const SpillIo& io);

// The hash of every record of `run`, in run order.
template <class F>
Status for_each_hash(Run& run, F&& visit) {
    RunCursor cursor(run, false);
    while (true) {
        VEMRA_TRY_ASSIGN(bool more, cursor.next());
        if (!more) return {};
        visit(cursor.hash());
    }
}

}  // namespace vemra::core::detail
