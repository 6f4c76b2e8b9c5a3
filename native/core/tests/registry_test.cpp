// The unit-id registry: exact membership in memory and after the spill to
// temporary files, past either memory bound.
#include <gtest/gtest.h>

#include <string>

#include "vemra/core/siphash.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::core {
namespace {

// Drives UnitIdRegistry through its in-memory table and its disk table, checking that both give
// the same answers. An id of one byte more than the memory byte bound is the usual way to force
// the spill, since it needs a single insert. Hash overrides make ids collide on purpose, so that
// correct answers must come from comparing bytes. The value stored with an id doubles as its
// suffix counter: register_id sets it only on the first insert and returns it afterwards, while
// next_suffix hands it out and advances it.
std::string id_of(std::size_t i) { return "unit-" + std::to_string(i); }

// False means a duplicate, or an error that EXPECT_TRUE has already recorded, so EXPECT_FALSE on
// this helper cannot hide a failed call. The default value 2 is the first suffix a repeated id
// receives.
bool registered_new(UnitIdRegistry& registry, std::string_view id, std::uint64_t value = 2) {
    auto result = registry.register_id(id, value);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result && result.value().inserted;
}

bool known(UnitIdRegistry& registry, std::string_view id) {
    auto result = registry.contains(id);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result && result.value();
}

TEST(Registry, CountLimitSpillsOnTheNextId) {
    UnitIdRegistry registry;
    for (std::size_t i = 0; i < k_registry_max_memory_ids; ++i) ASSERT_TRUE(registered_new(registry, id_of(i), i));
    EXPECT_FALSE(registry.on_disk());
    // The bound is inclusive: the loop above fills it without spilling, and one more id causes the
    // move.
    ASSERT_TRUE(registered_new(registry, id_of(k_registry_max_memory_ids), 7));
    EXPECT_TRUE(registry.on_disk());
    EXPECT_EQ(registry.disk_slots(), 262144u);
    EXPECT_EQ(registry.size(), k_registry_max_memory_ids + 1);
    for (std::size_t i = 0; i <= k_registry_max_memory_ids; i += 997) EXPECT_TRUE(known(registry, id_of(i)));
    // Steps of 997 may skip the last index, so the id that caused the spill is checked by itself.
    EXPECT_TRUE(known(registry, id_of(k_registry_max_memory_ids)));
    EXPECT_FALSE(known(registry, "never"));
    // Duplicates are still found, with the value stored first.
    auto again = registry.register_id(id_of(123), 99);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again.value().inserted);
    EXPECT_EQ(again.value().stored, 123u);
    // This id arrived during the spill, and its value 7 must have been stored like those moved
    // from memory.
    auto last = registry.register_id(id_of(k_registry_max_memory_ids), 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.value().stored, 7u);
}

TEST(Registry, ByteLimitIsInclusive) {
    UnitIdRegistry registry;
    // Four ids of this length must add up to the byte bound exactly, which needs a bound divisible
    // by four. Otherwise the one-byte id below would still fit in memory.
    const std::size_t quarter = k_registry_max_memory_bytes / 4;
    for (char c : {'a', 'b', 'c', 'd'}) ASSERT_TRUE(registered_new(registry, std::string(quarter, c)));
    EXPECT_FALSE(registry.on_disk());
    ASSERT_TRUE(registered_new(registry, ""));  // the empty id adds no bytes
    EXPECT_FALSE(registry.on_disk());
    ASSERT_TRUE(registered_new(registry, "e"));
    EXPECT_TRUE(registry.on_disk());
    for (char c : {'a', 'b', 'c', 'd'}) EXPECT_TRUE(known(registry, std::string(quarter, c)));
    EXPECT_TRUE(known(registry, ""));
    EXPECT_TRUE(known(registry, "e"));
    EXPECT_FALSE(registered_new(registry, std::string(quarter, 'b')));
    // A shorter run of the same letter is a prefix of a stored id, so the length has to count in
    // the comparison.
    EXPECT_FALSE(known(registry, std::string(quarter - 1, 'b')));
}

TEST(Registry, OneHugeIdSpillsAtOnce) {
    UnitIdRegistry registry;
    std::string huge(k_registry_max_memory_bytes + 1, 'h');
    ASSERT_TRUE(registered_new(registry, huge));
    EXPECT_TRUE(registry.on_disk());
    EXPECT_EQ(registry.disk_slots(), 1024u);
    EXPECT_TRUE(known(registry, huge));
    EXPECT_FALSE(registered_new(registry, huge));
    // The length stays the same and only the last byte changes, so a comparison that stopped early
    // would wrongly find the id.
    huge.back() = 'i';
    EXPECT_FALSE(known(registry, huge));
}

// Every id gets the same hash, which leaves the bytes as the only way to tell ids apart.
std::uint64_t constant_hash(std::string_view) { return 42; }

TEST(Registry, EqualHashesAreToldApartByBytes) {
    UnitIdRegistry registry(constant_hash);
    std::string base(9000, 'x');
    std::string other = base;
    other[8500] = 'y';  // differs only past the first 8,192-byte chunk
    ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'z')));  // force the disk table
    ASSERT_TRUE(registry.on_disk());
    ASSERT_TRUE(registered_new(registry, base));
    ASSERT_TRUE(registered_new(registry, other));
    EXPECT_TRUE(known(registry, base));
    EXPECT_TRUE(known(registry, other));
    EXPECT_FALSE(registered_new(registry, other));
    EXPECT_FALSE(registered_new(registry, base));
    // The three are the 'z' id, base and other; the refused duplicates are not counted.
    EXPECT_EQ(registry.size(), 3u);
}

TEST(Registry, EqualHashesInMemory) {
    UnitIdRegistry registry(constant_hash);
    for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(registered_new(registry, id));
    EXPECT_FALSE(registered_new(registry, "b"));
    EXPECT_FALSE(registry.on_disk());
}

// The disk table starts at 1,024 slots and doubles once it would be more than 70% full. Seventy
// percent is 716.8, so 716 ids fit and the 717th brings 2,048 slots.
TEST(Registry, DiskTableGrowsPastSeventyPercent) {
    UnitIdRegistry registry;
    ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));
    // The huge id is the first of the 716, so this loop adds 715.
    for (std::size_t i = 1; i < 716; ++i) ASSERT_TRUE(registered_new(registry, id_of(i)));
    EXPECT_EQ(registry.size(), 716u);
    EXPECT_EQ(registry.disk_slots(), 1024u);
    ASSERT_TRUE(registered_new(registry, id_of(716)));
    EXPECT_EQ(registry.disk_slots(), 2048u);
    for (std::size_t i = 1; i <= 716; ++i) ASSERT_TRUE(known(registry, id_of(i)));
}

// Unique ids by suffixing, in memory and on disk.
std::string make_unique(UnitIdRegistry& registry, std::string id) {
    auto first = registry.register_id(id, 2);
    if (first.value().inserted) return id;
    while (true) {
        // Each call advances the counter stored for id, even when the candidate turns out to be
        // taken, so the loop moves on to a new number every time.
        auto n = registry.next_suffix(id);
        std::string candidate = id + "#" + std::to_string(n.value());
        if (registry.register_id(candidate, 2).value().inserted) return candidate;
    }
}

// The parameter chooses the storage: true forces the spill before the ids under test are
// registered, false stays in memory.
class Suffixes : public ::testing::TestWithParam<bool> {};

TEST_P(Suffixes, RepeatedIdsGetNumbers) {
    UnitIdRegistry registry;
    if (GetParam()) {
        ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));
        ASSERT_TRUE(registry.on_disk());
    }
    EXPECT_EQ(make_unique(registry, "a"), "a");
    EXPECT_EQ(make_unique(registry, "a"), "a#2");
    // "a#2" was registered as an id of its own with counter 2, so repeating it gives "a#2#2". The
    // counter of "a" is separate and already at 3, hence "a#3" next.
    EXPECT_EQ(make_unique(registry, "a#2"), "a#2#2");
    EXPECT_EQ(make_unique(registry, "a"), "a#3");
    auto missing = registry.next_suffix("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "unit ID is not registered");
    EXPECT_EQ(missing.error().is(RegistryCode::not_found), true);
}

TEST_P(Suffixes, CounterOverflowIsRefused) {
    UnitIdRegistry registry;
    if (GetParam()) {
        ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));
    }
    // INT64_MAX is the largest value the counter may reach; next_suffix has to refuse it rather
    // than advance.
    ASSERT_TRUE(registered_new(registry, "x", static_cast<std::uint64_t>(INT64_MAX)));
    auto overflow = registry.next_suffix("x");
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message, "unit ID suffix counter overflow");
    // Registering an existing id again reads its value without changing it, which shows that the
    // refused call left the counter alone.
    auto kept = registry.register_id("x", 0);
    EXPECT_EQ(kept.value().stored, static_cast<std::uint64_t>(INT64_MAX));
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, Suffixes, ::testing::Bool());

TEST(Registry, SpillPastItsIndexBoundMovesIntoTheDiskTable) {
    // An index of at most 2,048 slots: the 1,434th id of the spill would need 4,096.
    std::uint64_t (*keyed)(std::string_view) = nullptr;
    // The null pointer has a function type but names no override. The second argument bounds the
    // spill index in bytes, at eight bytes a slot.
    UnitIdRegistry registry(keyed, 2048 * 8);
    ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));
    // With the huge id this makes 1,433 ids, the most that 70% of 2,048 slots (1433.6) allows.
    for (std::size_t i = 1; i < 1433; ++i) ASSERT_TRUE(registered_new(registry, id_of(i), i));
    EXPECT_EQ(registry.disk_slots(), 2048u);
    // Advancing this counter to 8 before the move lets the check near the end prove that the
    // current value was carried over, not the one first registered.
    ASSERT_EQ(registry.next_suffix(id_of(7)).value(), 7u);
    for (std::size_t i = 1433; i < 3000; ++i) ASSERT_TRUE(registered_new(registry, id_of(i), i));
    // 3,000 ids exceed 70% of 4,096 slots, which is 2867.2, so the table has doubled again to
    // 8,192.
    EXPECT_EQ(registry.disk_slots(), 8192u);
    EXPECT_EQ(registry.size(), 3000u);
    for (std::size_t i = 1; i < 3000; ++i) ASSERT_TRUE(known(registry, id_of(i)));
    EXPECT_TRUE(known(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));
    EXPECT_FALSE(known(registry, id_of(3000)));
    EXPECT_EQ(registry.next_suffix(id_of(7)).value(), 8u);
    auto again = registry.register_id(id_of(2999), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().stored, 2999u);
}

// Ids spread over few buckets: the memory table grows (64, 128, ... slots)
// through long probe runs, and every id keeps its own value across the
// growth and across the move to disk, which reuses the hashes made in memory.
std::uint64_t eight_buckets(std::string_view id) { return id.empty() ? 0 : static_cast<unsigned char>(id.back()) % 8; }

// A new id is probed for once and stored where the probe ended, or probed for again when
// the table grows first: every id stays found after each insert, across every growth, with
// spread hashes and with long probe sequences.
TEST(Registry, IdsInMemoryStayFoundAfterEveryInsertAndGrowth) {
    for (detail::RegistryHashOverride hash : {detail::RegistryHashOverride{nullptr}, eight_buckets}) {
        UnitIdRegistry registry(hash);
        for (std::size_t i = 0; i < 400; ++i) {
            ASSERT_TRUE(registered_new(registry, id_of(i), i + 7)) << i;
            for (std::size_t j = 0; j <= i; ++j) {
                // Stored values start at 7, so the 0 passed here would show up if a duplicate
                // overwrote its entry.
                auto again = registry.register_id(id_of(j), 0);
                ASSERT_TRUE(again);
                ASSERT_FALSE(again.value().inserted) << j << " after " << i;
                ASSERT_EQ(again.value().stored, j + 7) << j << " after " << i;
            }
            ASSERT_FALSE(known(registry, id_of(i + 1))) << i;
        }
        EXPECT_EQ(registry.size(), 400u);
        EXPECT_FALSE(registry.on_disk());
    }
}

TEST(Registry, CollidingIdsSurviveGrowthAndTheSpill) {
    // Ids ending in '0' and '8' both hash to 0, and those ending in '1' and '9' to 1, so 3,000 ids
    // share just eight hash values.
    UnitIdRegistry registry(eight_buckets);
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_TRUE(registered_new(registry, id_of(i), i));
    EXPECT_FALSE(registry.on_disk());
    for (std::size_t i = 0; i < 3000; ++i) {
        auto again = registry.register_id(id_of(i), 0);
        ASSERT_TRUE(again);
        ASSERT_FALSE(again.value().inserted);
        ASSERT_EQ(again.value().stored, i);
    }
    EXPECT_EQ(registry.next_suffix(id_of(1234)).value(), 1234u);
    EXPECT_EQ(registry.next_suffix(id_of(1234)).value(), 1235u);
    // '-' is 45, which gives hash 5, the same as ids ending in '5'. The lookup must pass through
    // that whole run and still miss.
    EXPECT_FALSE(known(registry, "unit-"));
    ASSERT_TRUE(registered_new(registry, std::string(k_registry_max_memory_bytes + 1, 'h')));  // the spill
    ASSERT_TRUE(registry.on_disk());
    EXPECT_EQ(registry.size(), 3001u);
    for (std::size_t i = 0; i < 3000; ++i) {
        auto again = registry.register_id(id_of(i), 0);
        ASSERT_TRUE(again);
        ASSERT_FALSE(again.value().inserted);
        // The two next_suffix calls before the spill moved this counter from 1234 to 1236, and the
        // disk table must hold the advanced value.
        ASSERT_EQ(again.value().stored, i == 1234 ? 1236u : i);
    }
    EXPECT_FALSE(known(registry, id_of(3000)));
}

// The hash is keyed; its words are read little-endian whatever the machine,
// and the terminator and length fill the last word (these lengths cross the
// 8-byte word boundaries).
TEST(Registry, SipHashOfTerminatedBytes) {
    const SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    // Entry n is the hash of n bytes, for lengths 0 to 17.
    const std::uint64_t expected[] = {
        0x336d38979e4a286bull, 0x5ec9edff2dfb119dull, 0xfdc7aa459ccd34c9ull, 0x603f75b8f55b18e1ull,
        0xc207e2a993c5b541ull, 0x524ce370af2013d8ull, 0x9f4d9b9d45cd158cull, 0xc26c80a2339ed774ull,
        0x58d07cb0994b48fcull, 0x14b61b750cf2fcc4ull, 0x55d5afc51554bb70ull, 0xaad4475a10adbf35ull,
        0xf9c80bc2631b9ff7ull, 0x658ddcbaa6baa521ull, 0xc5c187abeef181ceull, 0xada2a219e625f7f0ull,
        0x3460be03f0c96e93ull, 0x8b38104f210b014dull,
    };
    std::string bytes;
    for (std::uint64_t want : expected) {
        EXPECT_EQ(siphash13_terminated(key, bytes), want) << bytes.size() << " bytes";
        // The byte added equals the length before it, so the input grows as 0, 1, 2 and so on.
        bytes.push_back(static_cast<char>(bytes.size()));
    }
}

TEST(Registry, MovedRegistryKeepsItsIds) {
    UnitIdRegistry registry;
    ASSERT_TRUE(registered_new(registry, "a"));
    UnitIdRegistry moved = std::move(registry);
    EXPECT_TRUE(known(moved, "a"));
}

}  // namespace
}  // namespace vemra::core
