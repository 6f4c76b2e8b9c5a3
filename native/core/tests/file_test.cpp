// The descriptor owner and the transfer loops: who closes what, and what a
// short file, a full device and a missing path give.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "vemra/core/file.hpp"
#include "vemra/core/input.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::core {
namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing. The answer is about the
// number: it holds for a closed descriptor only while nothing else has been opened that could
// reuse it.
bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhatItOwnsOnceAndHandsItOnWhenMoved) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    {
        // The write end was closed by hand, so the read end is the only descriptor with an owner
        // here.
        FileDescriptor first(ends[0]);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(second.get(), ends[0]);
        FileDescriptor third;
        third = std::move(second);
        // Still open after a move construction and a move assignment: neither closed it on the
        // way.
        EXPECT_TRUE(is_open_descriptor(ends[0]));
        EXPECT_EQ(third.close(), 0);
        EXPECT_FALSE(third.is_open());
        EXPECT_EQ(third.close(), 0);  // nothing left to close
    }
    // Looked at after the block, when the destructors of all three owners have run as well.
    EXPECT_FALSE(is_open_descriptor(ends[0]));
}

TEST(FileDescriptor, AssigningClosesTheOneItHeld) {
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    ::close(first[1]);
    ::close(second[1]);
    FileDescriptor owner(first[0]);
    owner = FileDescriptor(second[0]);
    EXPECT_FALSE(is_open_descriptor(first[0]));
    // The temporary is destroyed at the end of the assignment, so this also shows that it gave its
    // descriptor up.
    EXPECT_TRUE(is_open_descriptor(second[0]));
}

TEST(OpenFile, GivesTheErrnoOfAFailure) {
    const test_support::TempDir dir;
    auto missing = open_file(dir.absent("vemra-file").c_str(), O_RDONLY, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
    auto opened = open_file("/dev/null", O_RDONLY, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_NE(::fcntl(opened.value().get(), F_GETFD) & FD_CLOEXEC, 0);  // not inherited by children
}

// One range to read from a ten-byte file. A negative error means success, so any expected failure
// code has to be zero or more; bytes is not looked at when a failure is expected.
struct RangeCase {
    std::uint64_t offset;
    std::size_t length;
    std::string bytes;  // what the read gives
    int error;          // -1: none
};

class ReadExactlyAt : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReadExactlyAt, ReadsTheWholeRangeOrSaysWhyNot) {
    // Each digit equals its own offset, which makes an expected range easy to check: offset 3,
    // length 4 is "3456".
    const test_support::TempFile scratch("0123456789");
    auto opened = open_file(scratch.path(), O_RDONLY, nullptr);
    ASSERT_TRUE(opened);
    const FileDescriptor file = std::move(opened).value();
    const RangeCase& c = GetParam();
    // Filled with a character the file does not hold, so a byte the read left alone shows up in
    // the comparison.
    std::string out(c.length, '?');
    auto read = read_exactly_at(file.get(), out.data(), c.length, c.offset);
    if (c.error < 0) {
        ASSERT_TRUE(read);
        EXPECT_EQ(out, c.bytes);
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// An empty range right at the end succeeds. Offset 8 with length 3 finds only two bytes and offset
// 20 finds none; both give k_short_transfer instead of a shorter success.
INSTANTIATE_TEST_SUITE_P(Ranges, ReadExactlyAt,
                         ::testing::Values(RangeCase{0, 10, "0123456789", -1}, RangeCase{3, 4, "3456", -1},
                                           RangeCase{9, 1, "9", -1}, RangeCase{10, 0, "", -1},
                                           RangeCase{8, 3, "", k_short_transfer},
                                           RangeCase{20, 1, "", k_short_transfer}));

TEST(ReadExactlyAt, GivesTheErrnoOfAFailedRead) {
    char byte = 0;
    // -1 is never an open descriptor, so the system call itself fails and its errno must come
    // through, not k_short_transfer.
    auto read = read_exactly_at(-1, &byte, 1, 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), EBADF);
}

// /dev/full refuses each write with ENOSPC. The counter starts at 5 to show that write_all adds to
// it: the failure leaves 5, and the 100000 bytes sent to /dev/null make it 100005.
TEST(WriteAll, CountsWhatReachedTheFileAlsoWhenItFails) {
    auto full = open_file("/dev/full", O_WRONLY, nullptr);
    ASSERT_TRUE(full);
    std::uint64_t written = 5;
    auto failed = write_all(full.value().get(), "abc", nullptr, &written);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ENOSPC);
    EXPECT_EQ(written, 5u);
    auto null = open_file("/dev/null", O_WRONLY, nullptr);
    ASSERT_TRUE(null);
    ASSERT_TRUE(write_all(null.value().get(), std::string(100000, 'x'), nullptr, &written));
    EXPECT_EQ(written, 100005u);
}

TEST(ReadSome, GivesZeroAtTheEnd) {
    auto null = open_file("/dev/null", O_RDONLY, nullptr);
    ASSERT_TRUE(null);
    char buffer[8];
    // /dev/null is at its end from the start. The end is a success with 0 bytes, not an error.
    auto read = read_some(null.value().get(), buffer, sizeof buffer, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), 0u);
}

// A policy whose poll() ends the read at its `stop`-th call.
class PollingPolicy final : public InterruptPolicy {
public:
    explicit PollingPolicy(int stop) : stop_(stop) {}
    bool resume() noexcept override { return true; }
    // Counts first, then compares: with a stop of 3 the first two calls give true and the third
    // gives false.
    bool poll() noexcept override { return ++polls_ < stop_; }
    int polls() const noexcept { return polls_; }

private:
    int stop_;
    int polls_ = 0;
};

// /dev/zero never blocks and never ends, as a large file or a full pipe reads.
TEST(FileSource, PollsItsPolicyWhileAReadNeverWaits) {
    PollingPolicy policy(3);
    auto source = open_file_source("/dev/zero", &policy);
    ASSERT_TRUE(source);
    std::vector<char> buffer(65536);
    std::uint64_t total = 0;
    int error = 0;
    // The source has no end, so this bound is what stops the loop, and fails the test, should the
    // policy never end the read.
    while (total < 100 * k_interrupt_poll_bytes) {
        auto read = source.value()->read(buffer.data(), buffer.size());
        if (!read) {
            error = read.error();
            break;
        }
        total += read.value();
    }
    EXPECT_EQ(error, EINTR);
    EXPECT_EQ(policy.polls(), 3);
    // The policy is asked once per k_interrupt_poll_bytes read, so its third call comes after
    // three such amounts. The read that fails adds nothing to the total.
    EXPECT_EQ(total, 3 * k_interrupt_poll_bytes);
}

}  // namespace
}  // namespace vemra::core
