// Buffered file output.
#include "vemra/core/output.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vemra::core {

Result<OutputFile, int> OutputFile::create(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(errno);
    return OutputFile(fd);
}

OutputFile::OutputFile(int fd) : fd_(fd) { buffer_.reserve(k_write_buffer_bytes); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), error_(other.error_) {
    other.buffer_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        other.buffer_.clear();
        error_ = other.error_;
    }
    return *this;
}

OutputFile::~OutputFile() { drop(); }

Result<void, int> OutputFile::write_all(const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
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

Result<void, int> OutputFile::append(std::string_view bytes) {
    if (error_ == 0 && bytes.size() <= k_write_buffer_bytes - buffer_.size()) {
        buffer_.append(bytes);
        return {};
    }
    if (error_ != 0) return err(error_);
    if (fd_ < 0) return err(EBADF);
    VEMRA_TRY(flush());
    // What cannot fit a whole buffer goes straight to the file.
    if (bytes.size() >= k_write_buffer_bytes) return write_all(bytes.data(), bytes.size());
    buffer_.append(bytes);
    return {};
}

Result<void, int> OutputFile::flush() {
    if (error_ != 0) return err(error_);
    if (fd_ < 0) return err(EBADF);
    if (buffer_.empty()) return {};
    auto written = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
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
    if (error_ == 0 && !buffer_.empty()) (void)write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vemra::core
