// The unit-id registry: its ids in memory, then past either memory bound in
// the spill, which the registry enters once and never leaves.
#include "vemra/core/unit_id_registry.hpp"

#include <optional>

#include "vemra/core/detail/unit_id_registry_memory.hpp"
#include "vemra/core/detail/unit_id_registry_shared.hpp"
#include "vemra/core/detail/unit_id_registry_spill.hpp"

namespace vemra::core {

namespace detail {

namespace {

// A spill of this many ids or more is sized for this many times as many.
constexpr std::uint64_t k_spill_growth_threshold = 4096;
constexpr std::uint64_t k_spill_growth_factor = 8;

class RegistryCategory final : public ErrorCategory {
public:
    std::string_view name() const noexcept override { return "unit ID registry"; }
    // The code is ignored: each error of this category counts as one of the operating system.
    ErrorClass error_class(std::uint8_t) const noexcept override { return ErrorClass::os; }
};

}  // namespace

// Keeps the ids in one tier at a time: memory_ until spill_ is set, then spill_ alone.
// Registering, looking up and drawing a suffix each check the latch, hash the id once and pass
// that hash to the tier in charge. A failed move to disk empties both tiers and trips the latch,
// so these calls are refused from then on.
class RegistryImpl {
public:
    explicit RegistryImpl(const RegistryHooks& hooks)
        : hash_(hooks.hash),
          io_{hooks.fault, hooks.fault_context, hooks.counters != nullptr ? hooks.counters : &counters_},
          spill_memory_bytes_(hooks.spill_memory_bytes) {}

    Result<Registration, Error> register_id(std::string_view id, std::uint64_t value) {
        if (latch_.failed()) return err(latch_.check().error());
        const std::uint64_t h = hash_(id);
        if (spill_) return spill_->register_hashed(id, h, value);
        const MemoryTable::Place place = memory_.locate(id, h);
        // A duplicate keeps its first value, which is returned; the new one is dropped.
        if (place.found != nullptr) return Registration{false, place.found->value};
        const std::size_t held = memory_.bytes();
        // Subtracting from the bound, instead of adding the id's size to held, cannot wrap; the
        // test gives zero once the bound is reached.
        const std::size_t room = held < k_registry_max_memory_bytes ? k_registry_max_memory_bytes - held : 0;
        // Both bounds must hold. The id that would break either one is not inserted here but goes
        // along in the move to disk.
        if (memory_.size() < k_registry_max_memory_ids && id.size() <= room) {
            memory_.insert(place, id, h, value);
            return Registration{true, 0};
        }
        VEMRA_TRY(move_to_disk(id, h, value));
        return Registration{true, 0};
    }

    Result<bool, Error> contains(std::string_view id) {
        if (latch_.failed()) return err(latch_.check().error());
        const std::uint64_t h = hash_(id);
        if (spill_) return spill_->contains(id, h);
        return memory_.find(id, h) != nullptr;
    }

    Result<std::uint64_t, Error> next_suffix(std::string_view id) {
        if (latch_.failed()) return err(latch_.check().error());
        const std::uint64_t h = hash_(id);
        if (spill_) return spill_->next_suffix(id, h);
        MemoryTable::Slot* found = memory_.find(id, h);
        if (found == nullptr) return err(registry_not_found());
        // Tested before the increment, so a value at the limit stays as it is and each later call
        // fails alike.
        if (found->value >= k_max_suffix) return err(registry_suffix_overflow());
        // Returns the value before raising it: an id registered with 2 yields 2, then 3.
        return found->value++;
    }

    bool on_disk() const noexcept { return spill_.has_value(); }
    std::size_t size() const noexcept { return spill_ ? static_cast<std::size_t>(spill_->count()) : memory_.size(); }
    std::uint64_t disk_slots() const noexcept { return spill_ ? spill_->slots() : 0; }

private:
    // The ids in memory and the new one `id` move into the spill, which writes them out
    // as its first run: a temporary directory that cannot take files fails here.
    Status move_to_disk(std::string_view id, std::uint64_t h, std::uint64_t value) {
        std::uint64_t target = static_cast<std::uint64_t>(memory_.size()) + 1;
        // With 4095 ids held, the new one makes 4096 and the target becomes 32768; with 4094 held
        // it stays at 4095.
        if (target >= k_spill_growth_threshold) target *= k_spill_growth_factor;
        auto slots = slots_for(target);
        if (!slots) return fail(std::move(slots).error());
        spill_.emplace(io_, hash_, slots.value(), spill_memory_bytes_);
        spill_->reserve_moved(memory_.size() + 1);
        Status moved = memory_.for_each(
            [&](std::string_view held, std::uint64_t held_hash, std::uint64_t held_value) {
                return spill_->insert_moved(held, held_hash, held_value);
            });
        // Each step runs only if the one before succeeded, so moved keeps the first error.
        if (moved) moved = spill_->insert_moved(id, h, value);
        if (moved) moved = spill_->write_pending();
        // Released on either outcome: the spill now holds the ids, or fail is about to drop them
        // all.
        memory_.clear();
        if (!moved) return fail(std::move(moved).error());
        return {};
    }

    // The call that fails gets the original error, and later ones get the latch's. Dropping both
    // tiers means that on_disk then reports false and size zero.
    Status fail(Error error) {
        latch_.trip();
        spill_.reset();
        memory_.clear();
        return err(std::move(error));
    }

    RegistryHash hash_;
    // io_ may point at this member, so the object must stay at its address; moving a
    // UnitIdRegistry passes on only the pointer to it.
    RegistryCounters counters_;
    SpillIo io_;
    std::uint64_t spill_memory_bytes_;
    FailureLatch latch_{"unit ID registry is unavailable after an I/O failure"};
    MemoryTable memory_;
    std::optional<SpillTier> spill_;
};

}  // namespace detail

const ErrorCategory& error_category(RegistryCode) noexcept {
    // Built on the first call and shared by later ones, so the returned reference does not dangle.
    static const detail::RegistryCategory category;
    return category;
}

UnitIdRegistry::UnitIdRegistry() : UnitIdRegistry(detail::RegistryHooks{}) {}
UnitIdRegistry::UnitIdRegistry(detail::RegistryHashOverride hash_override, std::uint64_t spill_memory_bytes)
    : UnitIdRegistry(detail::RegistryHooks{hash_override, spill_memory_bytes}) {}
// The other constructors end here, with whatever hooks they do not set left at their defaults.
UnitIdRegistry::UnitIdRegistry(const detail::RegistryHooks& hooks)
    : impl_(std::make_unique<detail::RegistryImpl>(hooks)) {}
// Defaulted here, where RegistryImpl is a complete type, because unique_ptr needs that to delete
// it.
UnitIdRegistry::~UnitIdRegistry() = default;
// Leaves the source without an impl_, which the methods below dereference; it may then only be
// destroyed or assigned to.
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
