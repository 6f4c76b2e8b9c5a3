// Writer of the canonical line format. It writes straight into the path it
// is given; only a successful close() leaves a file: abort(), any failure and
// destruction of an unfinished writer remove it. Removal touches only the
// regular file that the writer opened, and only while no one else has written
// to it: through a symlink the target is emptied and the link stays; a device
// node or FIFO is never removed (see detail::DiscardableOutputFile::discard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/interrupt.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line {

namespace detail {
struct WriterState;
}  // namespace detail

class LineFormatWriter {
public:
    enum class Phase : std::uint8_t { new_ = 0, open = 1, finished = 2, failed = 3 };

    // Creates (or truncates) `path` and writes the document block. On failure
    // the file is removed (except when it could not be created) and no writer is made.
    // `interrupts` (kept for the writer's life, may be null) decides on blocking
    // calls that a signal interrupts; one that it ends fails with EINTR.
    static Result<LineFormatWriter, Error> create(const std::string& path, const NativeDocumentHeader& header,
                                                  InterruptPolicy* interrupts = nullptr);

    LineFormatWriter(LineFormatWriter&&) noexcept;
    LineFormatWriter& operator=(LineFormatWriter&&) noexcept;
    LineFormatWriter(const LineFormatWriter&) = delete;
    LineFormatWriter& operator=(const LineFormatWriter&) = delete;
    // An unfinished writer (neither closed nor aborted) removes its file.
    ~LineFormatWriter();

    // Appends one unit block. Any failure ends the writer and removes the file.
    Status write(std::string_view unit_id, const NativeUnit& unit);
    // Writes out the buffer; the file stays. A failure removes the file.
    // Calling it on an ended writer does nothing.
    Status close();
    // Ends the writer and removes the file; nothing after close().
    // A removal failure other than "not found" is returned.
    Status abort();

    // True once the writer has ended (closed, aborted or failed).
    bool ended() const noexcept { return state_ == nullptr; }
    bool closed_ok() const noexcept { return closed_; }
    bool aborted() const noexcept { return aborted_; }
    const std::string& path() const noexcept { return path_; }

private:
    LineFormatWriter(std::string path, std::unique_ptr<detail::WriterState> state);
    void fail_and_remove() noexcept;

    std::string path_;
    std::unique_ptr<detail::WriterState> state_;
    bool closed_ = false;
    bool aborted_ = false;
};

}  // namespace vemra::line
