// A pending replacement: written under a hidden name beside the target,
// moved over it by commit, removed when dropped.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "vemra/core/output.hpp"
#include "vemra/core/replacement.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::core {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Runs PendingReplacement against real temporary folders. reserve creates the hidden file,
// write_through fills it by path, and then either commit renames it over the target or the end of
// its scope removes it. Listing the folder afterwards exposes any leftover, because directory
// iteration includes dot files. The iteration order is unspecified, so the expected lists hold a
// single name.
std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    return names;
}

// The file is closed before returning, so a later commit renames finished content. A failed ASSERT
// here leaves only this helper, not the calling test.
void write_through(const std::string& path, std::string_view bytes) {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().append(bytes).ok());
    ASSERT_TRUE(file.value().close().ok());
}

TEST(PendingReplacement, CommitMovesTheWholeFileOverTheTarget) {
    const TempDir dir;
    const std::string target = dir.file("out.xlf");
    write_file(target, "old");
    auto pending = PendingReplacement::reserve(target);
    ASSERT_TRUE(pending.ok());
    // The name the package's clean-up rule knows.
    const std::string name = std::filesystem::path(pending.value().path()).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.out\.xlf\.[a-z0-9_]{8}\.tmp)"))) << name;
    // The file already exists after reserve, before any content is written, and only its owner can
    // read or write it.
    EXPECT_EQ(std::filesystem::status(pending.value().path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    write_through(pending.value().path(), "new");
    EXPECT_EQ(read_file(target), "old");
    ASSERT_TRUE(pending.value().commit().ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.xlf"});
}

TEST(PendingReplacement, DroppedItLeavesTheTargetAndNothingElse) {
    const TempDir dir;
    const std::string target = dir.file("out.tmx");
    write_file(target, "old");
    {
        auto pending = PendingReplacement::reserve(target);
        ASSERT_TRUE(pending.ok());
        write_through(pending.value().path(), "half");
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.tmx"});
    {
        // With no target and nothing written, dropping the reservation must not create the target
        // either.
        auto pending = PendingReplacement::reserve(dir.file("absent"));
        ASSERT_TRUE(pending.ok());
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.tmx"});
}

TEST(PendingReplacement, FailuresNameTheirErrno) {
    const TempDir dir;
    auto missing = PendingReplacement::reserve(dir.file("no/out"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
    // A commit that cannot rename (the target is a non-empty folder) removes the file.
    std::filesystem::create_directory(dir.path() / "folder");
    write_file(dir.file("folder/inside"), "x");
    // Reserving succeeds because the hidden file goes beside the folder; only the rename in commit
    // meets the conflict.
    auto pending = PendingReplacement::reserve(dir.file("folder"));
    ASSERT_TRUE(pending.ok());
    auto committed = pending.value().commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error(), EISDIR);
    // pending is still alive here, so the failed commit itself removed the file, not the
    // destructor.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"folder"});
}

// The usual pattern adds 14 characters, making 264 from 250, beyond the 255-byte name limit common
// on Linux file systems. The hidden name therefore has to be shortened, while the target keeps its
// full name.
TEST(PendingReplacement, ALongTargetNameStillGivesAName) {
    const TempDir dir;
    const std::string target = dir.file(std::string(250, 'n'));
    auto pending = PendingReplacement::reserve(target);
    ASSERT_TRUE(pending.ok());
    write_through(pending.value().path(), "long");
    ASSERT_TRUE(pending.value().commit().ok());
    EXPECT_EQ(read_file(target), "long");
}

}  // namespace
}  // namespace vemra::core
