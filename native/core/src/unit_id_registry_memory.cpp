// The in-memory tier of the unit-id registry.
#include "vemra/core/detail/unit_id_registry_memory.hpp"

#include "vemra/core/detail/unit_id_registry_shared.hpp"

namespace vemra::core::detail {

namespace {
// A hash table with linear probing, whose slots point by offset and length into one string of id
// bytes, so growing moves slots but no ids. locate yields the id's slot or the vacant one where it
// belongs, and insert takes that place for the same id and hash, with no other insertion in
// between.
constexpr std::size_t k_min_memory_slots = 64;
}

MemoryTable::Place MemoryTable::locate(std::string_view id, std::uint64_t h) noexcept {
    if (slots_.empty()) return Place{};
    const std::size_t i = probe(id, h);
    Slot& slot = slots_[i];
    return slot.length_plus_one == 0 ? Place{nullptr, i} : Place{&slot, i};
}

void MemoryTable::insert(const Place& place, std::string_view id, std::uint64_t h, std::uint64_t value) {
    std::size_t i = place.vacant;
    if (capacity_of(slots_.size()) < count_ + 1) {
        grow();
        i = probe(id, h);  // the place was in the table before it grew
    }
    Slot& slot = slots_[i];
    // The length is stored plus one, since zero marks a vacant slot: an empty id has 1.
    slot = Slot{h, bytes_.size(), static_cast<std::uint64_t>(id.size()) + 1, value};
    bytes_.append(id);
    count_ += 1;
}

void MemoryTable::clear() noexcept {
    // Swapping with a temporary gives the storage back, which the containers' own clear need not
    // do.
    std::vector<Slot>().swap(slots_);
    std::string().swap(bytes_);
    count_ = 0;
}

std::size_t MemoryTable::probe(std::string_view id, std::uint64_t h) const noexcept {
    // Works as a remainder because the slot count is a power of two: with 64 slots, hash 130
    // starts at 2. The loop relies on a vacant slot to end.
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

void MemoryTable::grow() {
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

}  // namespace vemra::core::detail
