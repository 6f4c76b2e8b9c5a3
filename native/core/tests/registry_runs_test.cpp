// The spill's runs on their own: records written with ids of every length
// around the one up to which a record is put together in one piece, and
// values of every varint length, read back in order by a cursor and found
// one by one in the run's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "vemra/core/detail/unit_id_registry_runs.hpp"

namespace vemra::core::detail {
namespace {

struct Written {
    std::uint64_t hash;
    std::string id;
    std::uint64_t value;
};

// Ids of 0 to 200 bytes and a few long ones; values of one to ten varint bytes.
std::vector<Written> records() {
    const std::uint64_t values[] = {0, 1, 127, 128, 16383, 16384, std::uint64_t{1} << 35, std::uint64_t{1} << 56,
                                    static_cast<std::uint64_t>(INT64_MAX), UINT64_MAX};
    std::vector<Written> out;
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
    for (std::size_t length : {1000, 5000, 70000}) lengths.push_back(length);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string id(lengths[i], static_cast<char>('a' + i % 26));
        if (!id.empty()) id.back() = static_cast<char>('0' + i % 10);
        // Hashes in run order, some shared by neighbours.
        out.push_back(Written{(i / 3) * 0x0101010101ull, std::move(id), values[i % std::size(values)]});
    }
    std::sort(out.begin(), out.end(), [](const Written& a, const Written& b) {
        return std::tie(a.hash, a.id) < std::tie(b.hash, b.id);
    });
    return out;
}

TEST(RegistryRuns, RecordsOfEveryLengthReadBackAsWritten) {
    const std::vector<Written> written = records();
    const SpillIo io;
    auto writer = RunWriter::create(io, 0);
    ASSERT_TRUE(writer) << writer.error().message;
    for (const Written& record : written) ASSERT_TRUE(writer.value().add(record.id, record.hash, record.value));
    auto finished = writer.value().finish(0);
    ASSERT_TRUE(finished) << finished.error().message;
    detail::Run run = std::move(finished).value();
    EXPECT_EQ(run.records(), written.size());

    RunCursor cursor(run, false);
    for (const Written& record : written) {
        auto more = cursor.next();
        ASSERT_TRUE(more && more.value()) << record.id.size();
        EXPECT_EQ(cursor.hash(), record.hash);
        EXPECT_EQ(cursor.id(), record.id);
    }
    auto end = cursor.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end.value());

    RegistryCounters counters;
    std::string buffer;
    for (const Written& record : written) {
        auto found = run.find(record.id, record.hash, buffer, counters);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_TRUE(found.value().has_value()) << "id of " << record.id.size() << " bytes";
        EXPECT_EQ(*found.value(), record.value) << "id of " << record.id.size() << " bytes";
        // One byte more or less, under the same hash: absent.
        auto longer = run.find(record.id + "~", record.hash, buffer, counters);
        ASSERT_TRUE(longer);
        EXPECT_FALSE(longer.value().has_value()) << record.id.size();
    }
}

}  // namespace
}  // namespace vemra::core::detail
