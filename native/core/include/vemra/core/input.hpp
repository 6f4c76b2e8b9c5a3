// Buffered byte input for every reader: a forward byte source (a file, or
// bytes in memory) behind a buffer whose size tests can set, so that read
// boundaries fall anywhere in the input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/file.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

inline constexpr std::size_t k_read_buffer_bytes = 65536;
// A file source asks its interrupt policy to poll() once per this many bytes
// read, so that a signal reaches a read that never blocks (a large regular
// file, a pipe that is never empty) within a few milliseconds of parsing.
inline constexpr std::size_t k_interrupt_poll_bytes = 4194304;

// A forward byte source. read() returns the bytes read (0 at the end) or an errno.
class InputSource {
public:
    virtual ~InputSource() = default;
    virtual Result<std::size_t, int> read(char* buffer, std::size_t capacity) = 0;
};

// Opens `path` for reading; the errno of the failure otherwise. Opening and
// reading are blocking calls that `interrupts` (kept, not owned) decides on
// when a signal interrupts them.
Result<std::unique_ptr<InputSource>, int> open_file_source(const std::string& path,
                                                           InterruptPolicy* interrupts = nullptr);
// Reads from the file position of `fd`, which the source owns.
std::unique_ptr<InputSource> make_fd_source(FileDescriptor fd, InterruptPolicy* interrupts = nullptr);
// Bytes in memory: the source's own copy, or bytes read in place, which must
// outlive the source.
std::unique_ptr<InputSource> make_memory_source(std::string bytes);
std::unique_ptr<InputSource> make_view_source(std::string_view bytes);
// `prefix` (bytes already read from `inner`) first, then the rest of `inner`,
// read straight into the caller's buffer.
std::unique_ptr<InputSource> make_prefixed_source(std::string prefix, std::unique_ptr<InputSource> inner);

class BufferedInput {
public:
    // A buffer of `buffer_bytes` (at least 1) over `source`.
    BufferedInput(std::unique_ptr<InputSource> source, std::size_t buffer_bytes = k_read_buffer_bytes);

    // The bytes read and not yet consumed.
    const char* data() const noexcept { return buffer_.data() + pos_; }
    std::size_t available() const noexcept { return len_ - pos_; }
    void consume(std::size_t count) noexcept { pos_ += count; }

    // Reads the next bufferful once everything available is consumed; false
    // at the end of the input or after a failed read (see take_error).
    bool fill() { return pos_ < len_ || refill(); }
    // The errno of the failed read, once; 0 when no read failed.
    int take_error() noexcept;

private:
    bool refill();

    std::unique_ptr<InputSource> source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace vemra::core
