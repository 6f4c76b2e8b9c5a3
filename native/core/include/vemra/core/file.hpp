// Files by descriptor: the one owner of a descriptor, opening with the
// caller's interrupt policy, and the loops that move a whole range of bytes,
// retrying interrupted calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

// A file descriptor closed with its owner: move-only, -1 when it owns none.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Closes the descriptor now, when there is one; a failure is not reported.
    void reset() noexcept;
    // Closes it now: 0, or the errno of a failed close. An interrupted close
    // counts as done (Linux has released the descriptor either way).
    int close() noexcept;

private:
    int fd_ = -1;
};

// Opens `path` with open(2)'s `flags` and `mode`, close-on-exec. An open that
// blocks (a FIFO) and that a signal interrupts is retried as `interrupts`
// (may be null) decides. The errno of a failure.
Result<FileDescriptor, int> open_file(const std::string& path, int flags, InterruptPolicy* interrupts,
                                      mode_t mode = 0);

// Up to `capacity` bytes from the file position, 0 at the end; an interrupted
// read is retried as `interrupts` decides. The errno of a failure.
Result<std::size_t, int> read_some(int fd, char* buffer, std::size_t capacity, InterruptPolicy* interrupts);

// All of `data` at the file position; an interrupted write is retried as
// `interrupts` decides, a write that takes no byte fails with EIO. `written`
// (when given) counts the bytes that reached the file, also on failure.
Result<void, int> write_all(int fd, std::string_view data, InterruptPolicy* interrupts,
                            std::uint64_t* written = nullptr);

// The error of a positional read when the file ends before the range: it
// carries no errno.
inline constexpr int k_short_transfer = 0;

// Exactly `length` bytes at `offset` of a file that no signal blocks on (a
// regular file): interrupted calls are retried. The errno of a failure, or
// k_short_transfer.
Result<void, int> read_exactly_at(int fd, void* data, std::size_t length, std::uint64_t offset);

}  // namespace vemra::core
