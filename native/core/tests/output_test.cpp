// The buffered output: every chunk size around the buffer's reaches the file
// in order; errors are sticky; a dropped output keeps what it was given; a
// blocked open or write of a FIFO asks its interrupt policy.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vemra/core/output.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::core {
namespace {

using test_support::TempDir;
using test_support::TempFile;

class ChunkSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChunkSizes, ReachTheFileInOrder) {
    const TempFile scratch;
    std::string expected;
    {
        auto file = OutputFile::create(scratch.path());
        ASSERT_TRUE(file.ok());
        for (int round = 0; round < 5; ++round) {
            std::string chunk(GetParam(), static_cast<char>('a' + round));
            chunk.back() = '|';
            expected += chunk;
            ASSERT_TRUE(file.value().append(chunk).ok());
        }
        ASSERT_TRUE(file.value().close().ok());
        EXPECT_FALSE(file.value().is_open());
        EXPECT_EQ(file.value().append("late").error(), EBADF);
    }
    EXPECT_EQ(scratch.bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(AroundTheBuffer, ChunkSizes,
                         ::testing::Values(1, 7, k_write_buffer_bytes - 1, k_write_buffer_bytes,
                                           k_write_buffer_bytes + 1, 3 * k_write_buffer_bytes + 5));

TEST(OutputFile, CreateTruncatesAndReportsErrno) {
    const TempFile scratch("old contents that must go");
    {
        auto file = OutputFile::create(scratch.path());
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file.value().append("new").ok());
    }  // dropped: the buffered bytes are written
    EXPECT_EQ(scratch.bytes(), "new");
    const TempDir dir;
    auto missing = OutputFile::create(dir.absent("x"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(OutputFile, ErrorsAreSticky) {
    auto file = OutputFile::create("/dev/full");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().append("x").ok());
    EXPECT_EQ(file.value().flush().error(), ENOSPC);
    EXPECT_EQ(file.value().append("y").error(), ENOSPC);
    EXPECT_EQ(file.value().close().error(), ENOSPC);
}

// A FIFO nobody reads: opening it waits for a reader; with a reader that
// never reads, writing waits once the pipe is full.
class BlockedFifo : public ::testing::TestWithParam<bool> {};

TEST_P(BlockedFifo, EndsWhenThePolicySaysSo) {
    const bool reader = GetParam();
    const TempDir directory;
    const std::string path = directory.file("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int read_end = reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    {
        const test_support::RepeatingAlarm alarm;
        test_support::CountingPolicy policy(2);
        auto file = OutputFile::create(path, &policy);
        if (!reader) {
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error(), EINTR);
        } else {
            ASSERT_TRUE(file.ok());
            const std::string bytes(4 * k_write_buffer_bytes, 'x');  // more than the pipe holds
            EXPECT_EQ(file.value().write_through(bytes).error(), EINTR);
            EXPECT_EQ(file.value().append("y").error(), EINTR);  // sticky: nothing more is written
        }
        EXPECT_EQ(policy.calls(), 3);  // two retries, then the end
    }  // the dropped output writes nothing more, so it cannot block
    if (read_end >= 0) ::close(read_end);
}

INSTANTIATE_TEST_SUITE_P(OpenAndWrite, BlockedFifo, ::testing::Bool());

}  // namespace
}  // namespace vemra::core
