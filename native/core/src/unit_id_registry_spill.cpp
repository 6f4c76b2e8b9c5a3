// The spilled registry: filter, pending ids and runs.
#include "vemra/core/detail/unit_id_registry_spill.hpp"

#include <algorithm>
#include <bit>

namespace vemra::core::detail {

namespace {

// Runs of one level merged at once.
constexpr std::size_t k_merge_fan_in = 8;
// Filter bytes per slot: 11 to 23 bits per id as the ids fill the slots.
constexpr std::uint64_t k_filter_bytes_per_slot = 1;
constexpr std::uint64_t k_min_filter_bytes = 2 * HashFilter::k_block_bytes;
// The pending ids may take this many bytes per id stored, at least the minimum and at most
// their share of the bound: a registry with few ids stays small.
constexpr std::uint64_t k_pending_bytes_per_id = 16;
constexpr std::uint64_t k_min_pending_bytes = 1048576;
// A lookup buffer grown past this by a huge id is let go after its lookup.
constexpr std::size_t k_kept_lookup_bytes = 1048576;

}  // namespace

SpillTier::SpillTier(const SpillIo& io, const RegistryHash& hash, std::uint64_t slots, std::uint64_t memory_bytes)
    : io_(io),
      hash_(hash),
      slots_(slots),
      // Half the bound for the filter, a quarter for the pending ids; the rest is left to the
      // runs' block tables and the read and write buffers.
      filter_max_bytes_(std::max(k_min_filter_bytes, std::bit_floor(memory_bytes / 2))),
      pending_max_bytes_(memory_bytes / 4),
      filter_(filter_bytes_for(slots)) {}

std::uint64_t SpillTier::filter_bytes_for(std::uint64_t slots) const noexcept {
    const std::uint64_t wanted = slots > UINT64_MAX / k_filter_bytes_per_slot ? UINT64_MAX : slots * k_filter_bytes_per_slot;
    return std::max(k_min_filter_bytes, std::bit_floor(std::min(wanted, filter_max_bytes_)));
}

Status SpillTier::insert_moved(std::string_view id, std::uint64_t h, std::uint64_t value) {
    VEMRA_TRY(pending_.append(id, h, value));
    filter_.add(h);
    count_ += 1;
    return {};
}

Status SpillTier::write_pending() {
    if (pending_.empty()) return {};
    VEMRA_TRY_ASSIGN(RunWriter writer, RunWriter::create(io_, pending_.filled_bytes()));
    VEMRA_TRY(pending_.for_each_sorted(
        [&](std::string_view id, std::uint64_t h, std::uint64_t value) { return writer.add(id, h, value); }));
    VEMRA_TRY_ASSIGN(Run run, writer.finish(0));
    runs_.push_back(std::move(run));
    pending_.clear();
    io_.counters->runs_written += 1;
    return merge_full_levels();
}

Status SpillTier::merge_full_levels() {
    while (runs_.size() >= k_merge_fan_in) {
        const unsigned level = runs_.back().level();
        std::size_t same = 0;
        while (same < runs_.size() && runs_[runs_.size() - 1 - same].level() == level) ++same;
        if (same < k_merge_fan_in) return {};
        std::vector<Run> inputs;
        inputs.reserve(k_merge_fan_in);
        const auto first = runs_.end() - static_cast<std::ptrdiff_t>(k_merge_fan_in);
        std::move(first, runs_.end(), std::back_inserter(inputs));
        runs_.erase(first, runs_.end());
        VEMRA_TRY_ASSIGN(Run merged, merge_runs(inputs, level + 1, io_));
        runs_.push_back(std::move(merged));
        io_.counters->merges += 1;
    }
    return {};
}

Status SpillTier::rebuild_filter(std::uint64_t bytes) {
    filter_ = HashFilter();  // the old one goes first: the new one is made from the stored ids
    filter_ = HashFilter(bytes);
    for (Run& run : runs_) {
        VEMRA_TRY(for_each_hash(run, [&](std::uint64_t h) { filter_.add(h); }));
    }
    pending_.for_each([&](std::string_view, std::uint64_t h) { filter_.add(h); });
    io_.counters->filter_rebuilds += 1;
    return {};
}

Result<SpillTier::Found, Error> SpillTier::find(std::string_view id, std::uint64_t h) {
    const PendingTable::Ref ref = pending_.find(id, h);
    if (ref != PendingTable::k_none) return Found{true, ref, pending_.value(ref)};
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        auto value = run->find(id, h, lookup_buffer_, *io_.counters);
        if (lookup_buffer_.capacity() > k_kept_lookup_bytes) std::string().swap(lookup_buffer_);
        if (!value) return err(std::move(value).error());
        if (value.value()) return Found{true, PendingTable::k_none, *value.value()};
    }
    return Found{};
}

Status SpillTier::append_pending(std::string_view id, std::uint64_t h, std::uint64_t value) {
    VEMRA_TRY(pending_.append(id, h, value));
    const std::uint64_t by_ids = count_ > UINT64_MAX / k_pending_bytes_per_id ? UINT64_MAX : count_ * k_pending_bytes_per_id;
    const std::uint64_t limit = std::min(pending_max_bytes_, std::max(k_min_pending_bytes, by_ids));
    if (pending_.filled_bytes() >= limit) VEMRA_TRY(write_pending());
    return {};
}

Status SpillTier::store_new(std::string_view id, std::uint64_t h, std::uint64_t value) {
    if (count_ == UINT64_MAX) return err(registry_size_overflow());
    if (capacity_of(slots_) < count_ + 1) {
        if (slots_ > (UINT64_MAX >> 1)) return err(registry_size_overflow());
        slots_ <<= 1;
        const std::uint64_t bytes = filter_bytes_for(slots_);
        if (bytes > filter_.bytes()) VEMRA_TRY(rebuild_filter(bytes));
    }
    filter_.add(h);
    count_ += 1;
    return append_pending(id, h, value);
}

Result<Registration, Error> SpillTier::register_looked_up(std::string_view id, std::uint64_t h, std::uint64_t value) {
    VEMRA_TRY_ASSIGN(Found found, find(id, h));
    if (found.found) return Registration{false, found.value};
    io_.counters->false_positives += 1;
    VEMRA_TRY(store_new(id, h, value));
    return Registration{true, 0};
}

Result<Registration, Error> SpillTier::register_hashed(std::string_view id, std::uint64_t h, std::uint64_t value) {
    if (latch_.failed()) return err(latch_.check().error());
    // Nearly every new id: the filter does not know it, and its registration is built in place
    // rather than passed up through the look's result.
    if (!filter_.maybe(h)) {
        io_.counters->filter_rejections += 1;
        Status stored = store_new(id, h, value);
        if (!stored) {
            latch_.trip();
            return err(std::move(stored).error());
        }
        return Registration{true, 0};
    }
    return latch_.guard(register_looked_up(id, h, value));
}

Result<bool, Error> SpillTier::contains(std::string_view id, std::uint64_t h) {
    VEMRA_TRY(latch_.check());
    if (!filter_.maybe(h)) {
        io_.counters->filter_rejections += 1;
        return false;
    }
    VEMRA_TRY_ASSIGN(Found found, latch_.guard(find(id, h)));
    if (!found.found) io_.counters->false_positives += 1;
    return found.found;
}

Result<std::uint64_t, Error> SpillTier::next_suffix(std::string_view id, std::uint64_t h) {
    VEMRA_TRY(latch_.check());
    if (!filter_.maybe(h)) return err(registry_not_found());
    VEMRA_TRY_ASSIGN(Found found, latch_.guard(find(id, h)));
    if (!found.found) return err(registry_not_found());
    if (found.value >= k_max_suffix) return err(registry_suffix_overflow());
    if (found.pending != PendingTable::k_none) {
        pending_.set_value(found.pending, found.value + 1);
    } else {
        // The newer value is pending until it reaches a run, where it outranks the older one.
        VEMRA_TRY(latch_.guard(append_pending(id, h, found.value + 1)));
    }
    return found.value;
}

}  // namespace vemra::core::detail
