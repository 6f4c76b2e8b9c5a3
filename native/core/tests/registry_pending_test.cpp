// The spill's pending table on its own: the newest records wait in a batch
// before they go on their chains, so every record is looked up at every
// distance from the batch's edges, through the growth of the buckets, with
// hashes that all fall in one bucket and with hashes that are all equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "vemra/core/detail/unit_id_registry_pending.hpp"

namespace vemra::core::detail {
namespace {

std::string record_id(std::size_t i) { return "pending-" + std::to_string(i); }

// How the records' hashes are made.
enum class Hashes { spread, one_bucket, all_equal };

std::uint64_t hash_of(std::size_t i, Hashes hashes) {
    switch (hashes) {
        case Hashes::spread:
            return (static_cast<std::uint64_t>(i) + 1) * 0x9e3779b97f4a7c15ull;
        case Hashes::one_bucket:
            return static_cast<std::uint64_t>(i);  // high bits zero: bucket 0 at every size
        case Hashes::all_equal:
            break;
    }
    return 42;
}

class PendingBatches : public ::testing::TestWithParam<Hashes> {};

// Enough records for several batches and two doublings of the buckets (256 at first), which
// fall inside a batch.
constexpr std::size_t k_records = 8 * PendingTable::k_link_batch + 300;

TEST_P(PendingBatches, EveryRecordIsFoundAfterEveryAppend) {
    const Hashes hashes = GetParam();
    PendingTable table;
    for (std::size_t i = 0; i < k_records; ++i) {
        ASSERT_TRUE(table.append(record_id(i), hash_of(i, hashes), i * 3));
        for (std::size_t j = 0; j <= i; ++j) {
            const PendingTable::Ref ref = table.find(record_id(j), hash_of(j, hashes));
            ASSERT_NE(ref, PendingTable::k_none) << "record " << j << " after " << i;
            ASSERT_EQ(table.value(ref), j * 3) << "record " << j << " after " << i;
        }
        // Absent: an id not appended, and an appended id under another record's hash.
        EXPECT_EQ(table.find(record_id(i + 1), hash_of(i + 1, hashes)), PendingTable::k_none) << i;
        if (hashes == Hashes::spread && i > 0) {
            EXPECT_EQ(table.find(record_id(i), hash_of(i - 1, hashes)), PendingTable::k_none) << i;
        }
    }
    EXPECT_EQ(table.records(), k_records);
}

TEST_P(PendingBatches, ValuesSetInTheBatchAndOnTheChainsAreKept) {
    const Hashes hashes = GetParam();
    PendingTable table;
    for (std::size_t i = 0; i < k_records; ++i) {
        ASSERT_TRUE(table.append(record_id(i), hash_of(i, hashes), 0));
        // The newest record (in the batch) and one appended a batch and a half before.
        table.set_value(table.find(record_id(i), hash_of(i, hashes)), i + 100);
        if (i >= 48) {
            const PendingTable::Ref older = table.find(record_id(i - 48), hash_of(i - 48, hashes));
            table.set_value(older, table.value(older) + 1);
        }
    }
    for (std::size_t i = 0; i < k_records; ++i) {
        const std::uint64_t expected = i + 100 + (i + 48 < k_records ? 1 : 0);
        EXPECT_EQ(table.value(table.find(record_id(i), hash_of(i, hashes))), expected) << i;
    }
}

TEST_P(PendingBatches, SortedWalkVisitsEachRecordOnceInOrderWhateverTheBatchHolds) {
    const Hashes hashes = GetParam();
    // Counts that end a batch exactly, one past it, one short of it, and inside a doubling.
    for (std::size_t count : {std::size_t{1}, PendingTable::k_link_batch - 1, PendingTable::k_link_batch,
                              PendingTable::k_link_batch + 1, std::size_t{257}, k_records}) {
        PendingTable table;
        std::vector<std::pair<std::uint64_t, std::string>> expected;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(table.append(record_id(i), hash_of(i, hashes), i));
            expected.emplace_back(hash_of(i, hashes), record_id(i));
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::pair<std::uint64_t, std::string>> seen;
        ASSERT_TRUE(table.for_each_sorted([&](std::string_view id, std::uint64_t h, std::uint64_t value) -> Status {
            EXPECT_EQ(record_id(static_cast<std::size_t>(value)), id);
            seen.emplace_back(h, std::string(id));
            return {};
        }));
        EXPECT_EQ(seen, expected) << count << " records";
        // After the walk every record is still found, and more can be appended.
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_NE(table.find(record_id(i), hash_of(i, hashes)), PendingTable::k_none) << i;
        }
        ASSERT_TRUE(table.append("late", hash_of(count, hashes), 7));
        EXPECT_EQ(table.value(table.find("late", hash_of(count, hashes))), 7u);
    }
}

TEST_P(PendingBatches, ClearInsideABatchForgetsEveryRecord) {
    const Hashes hashes = GetParam();
    PendingTable table;
    const std::size_t first = PendingTable::k_link_batch * 2 + 5;
    for (std::size_t i = 0; i < first; ++i) ASSERT_TRUE(table.append(record_id(i), hash_of(i, hashes), i));
    table.clear();
    EXPECT_TRUE(table.empty());
    for (std::size_t i = 0; i < first; ++i) {
        EXPECT_EQ(table.find(record_id(i), hash_of(i, hashes)), PendingTable::k_none) << i;
    }
    // New records under the same hashes, with other ids and values.
    for (std::size_t i = 0; i < first; ++i) ASSERT_TRUE(table.append("again-" + std::to_string(i), hash_of(i, hashes), i + 1));
    for (std::size_t i = 0; i < first; ++i) {
        EXPECT_EQ(table.find(record_id(i), hash_of(i, hashes)), PendingTable::k_none) << i;
        const PendingTable::Ref ref = table.find("again-" + std::to_string(i), hash_of(i, hashes));
        ASSERT_NE(ref, PendingTable::k_none) << i;
        EXPECT_EQ(table.value(ref), i + 1);
    }
    std::size_t walked = 0;
    ASSERT_TRUE(table.for_each_sorted([&](std::string_view, std::uint64_t, std::uint64_t) -> Status {
        walked += 1;
        return {};
    }));
    EXPECT_EQ(walked, first);
}

TEST_P(PendingBatches, ReservedBucketsAreTheOnesAppendingGrowsTo) {
    const Hashes hashes = GetParam();
    // Counts below, at and past the first bucket count (256) and its doublings.
    for (std::size_t count : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{512},
                              std::size_t{513}, std::size_t{1500}}) {
        PendingTable grown;
        PendingTable reserved;
        reserved.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(grown.append(record_id(i), hash_of(i, hashes), i));
            ASSERT_TRUE(reserved.append(record_id(i), hash_of(i, hashes), i));
        }
        // The same bytes counted (records and buckets), so the same run boundaries.
        EXPECT_EQ(reserved.filled_bytes(), grown.filled_bytes()) << count;
        for (std::size_t i = 0; i < count; ++i) {
            const PendingTable::Ref ref = reserved.find(record_id(i), hash_of(i, hashes));
            ASSERT_NE(ref, PendingTable::k_none) << i << " of " << count;
            EXPECT_EQ(reserved.value(ref), i);
        }
        std::vector<std::string> from_grown;
        std::vector<std::string> from_reserved;
        ASSERT_TRUE(grown.for_each_sorted([&](std::string_view id, std::uint64_t, std::uint64_t) -> Status {
            from_grown.emplace_back(id);
            return {};
        }));
        ASSERT_TRUE(reserved.for_each_sorted([&](std::string_view id, std::uint64_t, std::uint64_t) -> Status {
            from_reserved.emplace_back(id);
            return {};
        }));
        EXPECT_EQ(from_reserved, from_grown) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Hashes, PendingBatches,
                         ::testing::Values(Hashes::spread, Hashes::one_bucket, Hashes::all_equal),
                         [](const ::testing::TestParamInfo<Hashes>& info) {
                             switch (info.param) {
                                 case Hashes::spread:
                                     return std::string("spread");
                                 case Hashes::one_bucket:
                                     return std::string("one_bucket");
                                 case Hashes::all_equal:
                                     break;
                             }
                             return std::string("all_equal");
                         });

}  // namespace
}  // namespace vemra::core::detail
