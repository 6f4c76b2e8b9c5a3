// The descriptor owner and the transfer loops.
#include "vemra/core/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vemra::core {

// Owns a file descriptor and moves bytes through it, reporting failures as errno values. Opens,
// reads and writes go through retry_interrupted, while a close is made once. read_some hands back
// whatever one read gave; the two loops carry on after short transfers until the whole length is
// done or a call fails.
void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    // Cleared before the call, so a later reset cannot close a number the system has since given
    // to another file.
    const int closed = ::close(std::exchange(fd_, -1));
    // On Linux the descriptor is already gone when close reports EINTR, so that counts as closed.
    return closed != 0 && errno != EINTR ? errno : 0;
}

Result<FileDescriptor, int> open_file(const std::string& path, int flags, InterruptPolicy* interrupts, mode_t mode) {
    const int fd = retry_interrupted(interrupts, [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return err(errno);
    return FileDescriptor(fd);
}

Result<std::size_t, int> read_some(int fd, char* buffer, std::size_t capacity, InterruptPolicy* interrupts) {
    const ssize_t n = retry_interrupted(interrupts, [&] { return ::read(fd, buffer, capacity); });
    if (n < 0) return err(errno);
    return static_cast<std::size_t>(n);
}

Result<void, int> write_all(int fd, std::string_view data, InterruptPolicy* interrupts, std::uint64_t* written) {
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = retry_interrupted(interrupts, [&] { return ::write(fd, next, left); });
        if (n < 0) return err(errno);
        // Without this a write that takes nothing would loop forever.
        if (n == 0) return err(EIO);
        next += n;
        left -= static_cast<std::size_t>(n);
        if (written != nullptr) *written += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void, int> read_exactly_at(int fd, void* data, std::size_t length, std::uint64_t offset) {
    auto* next = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = retry_interrupted(nullptr, [&] { return ::pread(fd, next, length, static_cast<off_t>(offset)); });
        if (n < 0) return err(errno);
        // The file ended before `length` bytes were read.
        if (n == 0) return err(k_short_transfer);
        next += n;
        length -= static_cast<std::size_t>(n);
        // pread does not move the file position: after 100 of 300 bytes at 4000, the next call
        // asks for 200 at 4100.
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace vemra::core
