// Buffered file output for every native writer: the file is created (or
// truncated) at the caller's path and written through one fixed buffer.
// Nothing here ever removes the file: callers hand in a temporary path and
// the package replaces the real target only after success.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vemra/core/file.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

inline constexpr std::size_t k_write_buffer_bytes = 65536;

// Errors are errno values. They are sticky: after the first failure every
// call reports the same number again and nothing more reaches the file.
class OutputFile {
public:
    // Creates or truncates `path` for writing. `interrupts` (kept for the
    // output's life, may be null) decides on an open or write that blocks (a
    // FIFO) and that a signal interrupts; one that it ends fails with EINTR.
    static Result<OutputFile, int> create(const std::string& path, InterruptPolicy* interrupts = nullptr);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Drops the output: what is buffered is written (errors ignored), the file closed.
    ~OutputFile();

    Result<void, int> append(std::string_view bytes) {
        if (error_ == 0 && bytes.size() <= k_write_buffer_bytes - used_) [[likely]] {
            std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
            return {};
        }
        return append_slow(bytes);
    }
    // Flushes the buffer and writes `bytes` straight to the file (for copies).
    Result<void, int> write_through(std::string_view bytes);
    Result<void, int> append(char byte) { return append(std::string_view(&byte, 1)); }
    // Writes the buffer to the file.
    Result<void, int> flush();
    // Flushes and closes; a failure of either is reported. Later calls fail with EBADF.
    Result<void, int> close();
    bool is_open() const noexcept { return fd_.is_open(); }

private:
    OutputFile(FileDescriptor fd, InterruptPolicy* interrupts);
    Result<void, int> append_slow(std::string_view bytes);
    Result<void, int> write_all(std::string_view bytes);
    void drop() noexcept;

    FileDescriptor fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
    InterruptPolicy* interrupts_ = nullptr;
};

}  // namespace vemra::core
