// Buffered file output.
#include "vemra/core/output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace vemra::core {

// Collects bytes in a buffer and writes them to a file it owns, creating or truncating the file at
// the start. Larger pieces bypass the buffer after a flush, which keeps the bytes in order. The
// first failure stays in `error_` and refuses later appends and flushes, so call close to learn
// whether the output was written whole.
Result<OutputFile, int> OutputFile::create(const std::string& path, InterruptPolicy* interrupts) {
    VEMRA_TRY_ASSIGN(FileDescriptor fd, open_file(path, O_WRONLY | O_CREAT | O_TRUNC, interrupts, 0666));
    return OutputFile(std::move(fd), interrupts);
}

OutputFile::OutputFile(FileDescriptor fd, InterruptPolicy* interrupts)
    : fd_(std::move(fd)), buffer_(std::make_unique_for_overwrite<char[]>(k_write_buffer_bytes)), interrupts_(interrupts) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      // A moved-from output takes nothing more.
      error_(std::exchange(other.error_, EBADF)),
      interrupts_(other.interrupts_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // Writes out and closes this object's own file before its members are replaced.
        drop();
        fd_ = std::move(other.fd_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        error_ = std::exchange(other.error_, EBADF);
        interrupts_ = other.interrupts_;
    }
    return *this;
}

OutputFile::~OutputFile() { drop(); }

Result<void, int> OutputFile::write_all(std::string_view bytes) {
    auto written = core::write_all(fd_.get(), bytes, interrupts_);
    if (!written) error_ = written.error();
    return written;
}

Result<void, int> OutputFile::append_slow(std::string_view bytes) {
    if (error_ != 0) return err(error_);
    if (!fd_.is_open()) return err(EBADF);
    // Buffered bytes came earlier and must reach the file first. Afterwards the buffer is empty,
    // so a piece smaller than it fits below.
    VEMRA_TRY(flush());
    // What cannot fit a whole buffer goes straight to the file.
    if (bytes.size() >= k_write_buffer_bytes) return write_all(bytes);
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return {};
}

Result<void, int> OutputFile::write_through(std::string_view bytes) {
    VEMRA_TRY(flush());
    return write_all(bytes);
}

Result<void, int> OutputFile::flush() {
    if (error_ != 0) return err(error_);
    if (!fd_.is_open()) return err(EBADF);
    if (used_ == 0) return {};
    auto written = write_all(std::string_view(buffer_.get(), used_));
    // Cleared on failure too: part of the bytes may already be in the file, and a retry would
    // write them twice.
    used_ = 0;
    return written;
}

// Closes the descriptor even when the flush failed, and then reports the flush's error rather than
// the close's. A second call returns an error, as flush refuses a closed file.
Result<void, int> OutputFile::close() {
    auto flushed = flush();
    if (!fd_.is_open()) return flushed;
    const int closed = fd_.close();
    if (!flushed) return flushed;
    if (closed != 0) {
        error_ = closed;
        return err(error_);
    }
    // Marks the output as finished, so later appends fail with EBADF.
    if (error_ == 0) error_ = EBADF;
    return {};
}

void OutputFile::drop() noexcept {
    if (!fd_.is_open()) return;
    // Runs from the destructor, which cannot report a failure, so the result is discarded. After
    // an earlier error nothing more is written, as it would follow a gap.
    if (error_ == 0 && used_ > 0) (void)write_all(std::string_view(buffer_.get(), used_));
    used_ = 0;
    fd_.reset();
}

}  // namespace vemra::core
