// The ids a spilled registry gathers in memory between two runs.
#include "vemra/core/detail/unit_id_registry_pending.hpp"

#include <algorithm>
#include <bit>

#include "vemra/core/detail/unit_id_registry_shared.hpp"

namespace vemra::core::detail {

namespace {
// Gathers id records in memory and finds them again by hash. append copies a record into a shared
// chunk, or into its own allocation when it is too large for one, and names it by a Ref. New refs
// wait in a batch before being linked to their bucket chains, so find looks through the batch
// first. Nothing here rejects duplicates; a caller has to call find before append.
constexpr unsigned k_initial_bucket_bits = 8;
// Buckets double when they average more records than this.
constexpr std::size_t k_records_per_bucket = 1;
}  // namespace

// The shift must follow the bucket count: 256 buckets go with 64 - 8 = 56, and each doubling takes
// one off.
PendingTable::PendingTable() : heads_(std::size_t{1} << k_initial_bucket_bits, k_none), bucket_shift_(64 - k_initial_bucket_bits) {}

Status PendingTable::append(std::string_view id, std::uint64_t h, std::uint64_t value) {
    if (id.size() > UINT32_MAX - k_header_bytes - 8) return err(registry_size_overflow());
    const std::uint32_t length = static_cast<std::uint32_t>(id.size());
    const std::size_t bytes = record_bytes(length);
    Ref ref;
    char* r;
    if (bytes > k_chunk_bytes) {
        // The index shares the Ref with the bit that marks a large record, so it must stay below
        // that bit.
        if (large_.size() >= k_large_bit) return err(registry_size_overflow());
        ref = static_cast<Ref>(large_.size()) | k_large_bit;
        large_.emplace_back(new char[bytes]);
        r = large_.back().get();
    } else {
        // A record is never split, so the rest of a chunk too full for it stays unused. The next
        // chunk may already exist, emptied by clear.
        if (current_ < chunks_.size() && k_chunk_bytes - chunks_[current_].used < bytes) current_ += 1;
        if (current_ == chunks_.size()) {
            if (chunks_.size() == k_max_chunks) return err(registry_size_overflow());
            chunks_.push_back(Chunk{std::unique_ptr<char[]>(new char[k_chunk_bytes]), 0});
        }
        Chunk& chunk = chunks_[current_];
        // The chunk number sits above k_chunk_shift and the offset inside the chunk below it.
        ref = static_cast<Ref>((current_ << k_chunk_shift) | chunk.used);
        r = chunk.data.get() + chunk.used;
        chunk.used += bytes;
    }
    std::memcpy(r + k_hash_at, &h, sizeof h);
    std::memcpy(r + k_value_at, &value, sizeof value);
    std::memcpy(r + k_length_at, &length, sizeof length);
    std::memcpy(r + k_header_bytes, id.data(), id.size());
    batch_[batched_] = ref;
    batch_hashes_[batched_] = h;
    batched_ += 1;
    records_ += 1;
    filled_ += bytes;
    // The 257th record doubles 256 buckets to 512. Growing links the batch as well, so a full
    // batch needs no second step.
    if (records_ > heads_.size() * k_records_per_bucket) {
        grow_buckets();
    } else if (batched_ == k_link_batch) {
        link_batch();
    }
    return {};
}

void PendingTable::reserve(std::size_t records) {
    if (records_ != 0) return;  // the chains would be lost
    std::size_t buckets = heads_.size();
    unsigned shift = bucket_shift_;
    // For 1000 records, 256 buckets become 1024 and the shift goes from 56 to 54.
    while (records > buckets * k_records_per_bucket) {
        buckets *= 2;
        shift -= 1;
    }
    if (buckets == heads_.size()) return;
    heads_.assign(buckets, k_none);
    bucket_shift_ = shift;
}

PendingTable::Ref PendingTable::find(std::string_view id, std::uint64_t h) const noexcept {
    for (std::size_t i = 0; i < batched_; ++i) {
        if (batch_hashes_[i] == h && id_of(record(batch_[i])) == id) return batch_[i];
    }
    for (Ref ref = heads_[bucket_of(h)]; ref != k_none; ref = next_of(ref)) {
        const char* r = record(ref);
        if (load64(r + k_hash_at) == h && id_of(r) == id) return ref;
    }
    return k_none;
}

void PendingTable::link(Ref ref, std::uint64_t h) noexcept {
    Ref& head = heads_[bucket_of(h)];
    std::memcpy(record(ref) + k_next_at, &head, sizeof head);
    head = ref;
}

void PendingTable::link_batch() noexcept {
    // Fetching the bucket heads together first lets their cache misses overlap instead of stalling
    // each link in turn.
    for (std::size_t i = 0; i < batched_; ++i) __builtin_prefetch(&heads_[bucket_of(batch_hashes_[i])], 1);
    for (std::size_t i = 0; i < batched_; ++i) link(batch_[i], batch_hashes_[i]);
    batched_ = 0;
}

void PendingTable::grow_buckets() {
    heads_.assign(heads_.size() * 2, k_none);
    bucket_shift_ -= 1;
    // Every record goes on its chain again, the batch's too.
    batched_ = 0;
    for_each_ref([&](Ref ref) { link(ref, load64(record(ref) + k_hash_at)); });
}

void PendingTable::sort_chain() {
    std::sort(chain_.begin(), chain_.end(), [&](Ref a, Ref b) {
        const char* ra = record(a);
        const char* rb = record(b);
        const std::uint64_t ha = load64(ra + k_hash_at);
        const std::uint64_t hb = load64(rb + k_hash_at);
        if (ha != hb) return ha < hb;
        // Ids whose hashes collide are ordered by their bytes, so the result does not depend on
        // insertion order.
        return id_of(ra) < id_of(rb);
    });
}

void PendingTable::clear() noexcept {
    // Chunks keep their memory for the next round, while large records are freed; every Ref handed
    // out before is void.
    for (Chunk& chunk : chunks_) chunk.used = 0;
    current_ = 0;
    large_.clear();
    filled_ = 0;
    std::fill(heads_.begin(), heads_.end(), k_none);
    records_ = 0;
    batched_ = 0;
}

}  // namespace vemra::core::detail
