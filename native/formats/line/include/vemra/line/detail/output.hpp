// Buffered output of the writer and the canonical line primitives, each of
// which checks the line's length before any byte of it is produced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/file.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line::detail {

inline constexpr std::size_t k_write_buffer_bytes = 65536;

// Byte length of the canonical quoted form of `text` (saturating).
std::uint64_t quoted_length(std::string_view text) noexcept;

// The writer's file, opened on `path`, which a failed write discards (unlike the
// core's plain buffered OutputFile). It remembers which file that was (device and
// inode), so that clean-up removes that file and nothing else, and whether anyone
// else has changed it since (its size and modification time after each own write,
// and a shared lock that every writer holds while it works).
class DiscardableOutputFile {
public:
    // Takes over `fd`; `interrupts` (kept, may be null) decides on interrupted writes.
    DiscardableOutputFile(FileDescriptor fd, std::string path, InterruptPolicy* interrupts);
    ~DiscardableOutputFile();  // discard() unless close() came first
    DiscardableOutputFile(const DiscardableOutputFile&) = delete;
    DiscardableOutputFile& operator=(const DiscardableOutputFile&) = delete;

    // Errors are sticky: after the first failure every call reports it again.
    Status append(std::string_view bytes);
    Status flush();
    // Closes the file, keeping what has been written out.
    void close() noexcept;
    // Closes the file, leaving nothing of what was written: a regular file that
    // no one else has changed is emptied through the descriptor and removed
    // when the path still names it (not a link to it, not another object). A
    // file that someone else has written since, and anything that is not a
    // regular file, is left as it is. The buffer is dropped. Returns the errno
    // of a failed removal, else 0.
    int discard() noexcept;

private:
    Status write_all(std::string_view bytes);
    void note_written() noexcept;
    bool unchanged_by_others() noexcept;

    FileDescriptor fd_;
    std::string path_;
    InterruptPolicy* interrupts_;
    std::string buffer_;
    int error_ = 0;
    bool regular_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t written_ = 0;  // bytes written to the file, from its start
    std::int64_t modified_seconds_ = 0;
    std::int64_t modified_nanoseconds_ = 0;
};

// Line primitives over a DiscardableOutputFile.
class LineSink {
public:
    explicit LineSink(DiscardableOutputFile& out) : out_(out) {}

    Status raw_line(std::string_view text);  // fixed short lines, not checked
    Status blank_line();
    Status open_block(std::uint64_t depth, std::string_view name);
    Status open_named_block(std::uint64_t depth, std::string_view name, std::string_view label);
    Status close_block(std::uint64_t depth);
    Status string_field(std::uint64_t depth, std::string_view name, std::string_view text);
    Status integer_field(std::uint64_t depth, std::string_view name, std::int64_t value);
    Status word_field(std::uint64_t depth, std::string_view name, std::string_view word);
    Status string_list_field(std::string_view name, const std::vector<std::string>& items);
    Status map_lines(std::uint64_t depth, std::string_view word, const NativeExtensions& pairs);

private:
    Status check(std::uint64_t length);
    Status indent(std::uint64_t depth);
    Status quoted(std::string_view text);

    DiscardableOutputFile& out_;
};

}  // namespace vemra::line::detail
