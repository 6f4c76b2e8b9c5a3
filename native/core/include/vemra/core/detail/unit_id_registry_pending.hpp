// The spill's second tier: the ids registered since its last run was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core::detail {

// Records appended to chunks of memory (a record larger than a chunk gets an
// allocation of its own), each also on the chain of its hash's bucket; buckets
// are taken from the high bits of the hash, so walking them in order and
// sorting each short chain yields the records in hash order. An append writes
// one record, and the newest records are put on their chains a batch at a
// time: the bucket heads of a large table miss the cache, and a batch fetches
// them all at once instead of waiting for each in turn.
class PendingTable {
public:
    using Ref = std::uint32_t;  // a record: its chunk and its place in it, or its own allocation
    static constexpr Ref k_none = UINT32_MAX;

    PendingTable();

    bool empty() const noexcept { return records_ == 0; }
    std::size_t records() const noexcept { return records_; }
    // Memory the records and their buckets take (the chunks hold up to one chunk more).
    std::uint64_t filled_bytes() const noexcept { return filled_ + heads_.size() * sizeof(Ref); }

    // Appends a record of an id not in the table.
    Status append(std::string_view id, std::uint64_t h, std::uint64_t value);
    // On an empty table: the buckets that appending `records` records would grow it to, at once.
    void reserve(std::size_t records);
    // The record of `id`, whose hash is `h`, or k_none.
    Ref find(std::string_view id, std::uint64_t h) const noexcept;

    std::uint64_t value(Ref ref) const noexcept { return load64(record(ref) + k_value_at); }
    void set_value(Ref ref, std::uint64_t value) noexcept {
        std::memcpy(record(ref) + k_value_at, &value, sizeof value);
    }

    // visit(id, hash) for every record, in the order of appending.
    template <class F>
    void for_each(F&& visit) const {
        for_each_ref([&](Ref ref) {
            const char* r = record(ref);
            visit(id_of(r), load64(r + k_hash_at));
        });
    }

    // visit(id, hash, value) for every record in (hash, id bytes) order,
    // stopping at its first error.
    template <class F>
    Status for_each_sorted(F&& visit) {
        link_batch();
        for (std::size_t b = 0; b < heads_.size(); ++b) {
            // Records are scattered over the chunks: the head of the bucket twice the distance
            // on is fetched, and the second record of the bucket the distance on, whose head
            // came in the step before; each with the cache line after its start, where most
            // ids end. (In the loop itself: a helper doing nothing else but prefetching would
            // be dropped as free of effects.)
            if (b + 2 * k_prefetch_distance < heads_.size() && heads_[b + 2 * k_prefetch_distance] != k_none) {
                const char* r = record(heads_[b + 2 * k_prefetch_distance]);
                __builtin_prefetch(r);
                __builtin_prefetch(line_after(r));
            }
            if (b + k_prefetch_distance < heads_.size() && heads_[b + k_prefetch_distance] != k_none) {
                const Ref second = next_of(heads_[b + k_prefetch_distance]);
                if (second != k_none) {
                    const char* r = record(second);
                    __builtin_prefetch(r);
                    __builtin_prefetch(line_after(r));
                }
            }
            const Ref head = heads_[b];
            if (head == k_none) continue;
            if (next_of(head) == k_none) {  // the common case: a chain of one
                const char* r = record(head);
                VEMRA_TRY(visit(id_of(r), load64(r + k_hash_at), load64(r + k_value_at)));
                continue;
            }
            VEMRA_TRY(visit_chain(head, visit));
        }
        return {};
    }

    // Empties the table, keeping its standard chunks for the next records.
    void clear() noexcept;

    // The most records appended and not yet put on their chains.
    static constexpr std::size_t k_link_batch = 32;

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
    };

    // A record: hash, value, the next record of its bucket, the id's length, the id.
    static constexpr std::size_t k_hash_at = 0;
    static constexpr std::size_t k_value_at = 8;
    static constexpr std::size_t k_next_at = 16;
    static constexpr std::size_t k_length_at = 20;
    static constexpr std::size_t k_header_bytes = 24;
    static constexpr unsigned k_chunk_shift = 18;  // chunks of 256 KiB
    static constexpr std::size_t k_chunk_bytes = std::size_t{1} << k_chunk_shift;
    static constexpr Ref k_large_bit = Ref{1} << 31;
    static constexpr std::size_t k_prefetch_distance = 16;
    static constexpr std::size_t k_line_bytes = 64;
    static constexpr std::size_t k_max_chunks = std::size_t{1} << (31 - k_chunk_shift);

    static std::uint64_t load64(const char* at) noexcept {
        std::uint64_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    static std::uint32_t load32(const char* at) noexcept {
        std::uint32_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    // The address a cache line after `r`, which may lie past the record's chunk: only prefetched.
    static const void* line_after(const char* r) noexcept {
        return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(r) + k_line_bytes);
    }
    static std::size_t record_bytes(std::uint32_t length) noexcept {
        return (k_header_bytes + length + 7) & ~std::size_t{7};
    }
    static std::string_view id_of(const char* r) noexcept {
        return std::string_view(r + k_header_bytes, load32(r + k_length_at));
    }

    char* record(Ref ref) const noexcept {
        if (ref & k_large_bit) return large_[ref & ~k_large_bit].get();
        return chunks_[ref >> k_chunk_shift].data.get() + (ref & (k_chunk_bytes - 1));
    }
    // visit(ref) for every record.
    template <class F>
    void for_each_ref(F&& visit) const {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const Chunk& chunk = chunks_[c];
            for (std::size_t at = 0; at < chunk.used; at += record_bytes(load32(chunk.data.get() + at + k_length_at))) {
                visit(static_cast<Ref>((c << k_chunk_shift) | at));
            }
        }
        for (std::size_t i = 0; i < large_.size(); ++i) visit(static_cast<Ref>(i) | k_large_bit);
    }
    Ref next_of(Ref ref) const noexcept { return load32(record(ref) + k_next_at); }
    std::size_t bucket_of(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> bucket_shift_); }
    void link(Ref ref, std::uint64_t h) noexcept;
    // Puts the records of the batch on their chains.
    void link_batch() noexcept;
    void grow_buckets();

    template <class F>
    Status visit_chain(Ref head, F& visit) {
        chain_.clear();
        for (Ref ref = head; ref != k_none; ref = next_of(ref)) chain_.push_back(ref);
        sort_chain();
        for (Ref ref : chain_) {
            const char* r = record(ref);
            VEMRA_TRY(visit(id_of(r), load64(r + k_hash_at), load64(r + k_value_at)));
        }
        return {};
    }
    void sort_chain();

    std::vector<Chunk> chunks_;          // filled in order; kept (emptied) by clear()
    std::size_t current_ = 0;            // the chunk being filled
    std::vector<std::unique_ptr<char[]>> large_;
    std::uint64_t filled_ = 0;
    std::vector<Ref> heads_;
    unsigned bucket_shift_ = 64;
    std::size_t records_ = 0;
    std::vector<Ref> chain_;  // scratch of for_each_sorted
    // The newest records, not yet on their chains, and their hashes.
    Ref batch_[k_link_batch];
    std::uint64_t batch_hashes_[k_link_batch];
    std::size_t batched_ = 0;
};

}  // namespace vemra::core::detail
