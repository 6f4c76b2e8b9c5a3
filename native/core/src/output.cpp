// Buffered file output.
#include "vemra/core/output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vemra::core {

Result<OutputFile, int> OutputFile::create(const std::string& path, InterruptPolicy* interrupts) {
    const int fd = retry_interrupted(
        interrupts, [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (fd < 0) return err(errno);
    return OutputFile(fd, interrupts);
}

OutputFile::OutputFile(int fd, InterruptPolicy* interrupts)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(k_write_buffer_bytes)), interrupts_(interrupts) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      // A moved-from output takes nothing more.
      error_(std::exchange(other.error_, EBADF)),
      interrupts_(other.interrupts_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        error_ = std::exchange(other.error_, EBADF);
        interrupts_ = other.interrupts_;
    }
    return *this;
}

OutputFile::~OutputFile() { drop(); }

Result<void, int> OutputFile::write_all(const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = retry_interrupted(interrupts_, [&] { return ::write(fd_, data, length); });
        if (n < 0) {
            error_ = errno;
            return err(error_);
        }
        if (n == 0) {
            error_ = EIO;
            return err(error_);
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void, int> OutputFile::append_slow(std::string_view bytes) {
    if (error_ != 0) return err(error_);
    if (fd_ < 0) return err(EBADF);
    VEMRA_TRY(flush());
    // What cannot fit a whole buffer goes straight to the file.
    if (bytes.size() >= k_write_buffer_bytes) return write_all(bytes.data(), bytes.size());
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return {};
}

Result<void, int> OutputFile::write_through(std::string_view bytes) {
    VEMRA_TRY(flush());
    return write_all(bytes.data(), bytes.size());
}

Result<void, int> OutputFile::flush() {
    if (error_ != 0) return err(error_);
    if (fd_ < 0) return err(EBADF);
    if (used_ == 0) return {};
    auto written = write_all(buffer_.get(), used_);
    used_ = 0;
    return written;
}

Result<void, int> OutputFile::close() {
    auto flushed = flush();
    if (fd_ < 0) return flushed;
    const int closed = ::close(std::exchange(fd_, -1));
    if (!flushed) return flushed;
    if (closed != 0 && errno != EINTR) {
        error_ = errno;
        return err(error_);
    }
    if (error_ == 0) error_ = EBADF;
    return {};
}

void OutputFile::drop() noexcept {
    if (fd_ < 0) return;
    if (error_ == 0 && used_ > 0) (void)write_all(buffer_.get(), used_);
    used_ = 0;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vemra::core
