// Buffered output of the writer and the canonical line primitives, each of
// which checks the line's length before any byte of it is produced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/write_errors.hpp"

namespace vemra::line::detail {

inline constexpr std::size_t k_write_buffer_bytes = 65536;

// Byte length of the canonical quoted form of `text` (saturating).
std::uint64_t quoted_length(std::string_view text) noexcept;

class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) { buffer_.reserve(k_write_buffer_bytes); }
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Errors are sticky: after the first failure every call reports it again.
    Result<void, Error> append(std::string_view bytes);
    Result<void, Error> flush();
    // Flushes ignoring errors and closes the file.
    void drop() noexcept;

private:
    Result<void, Error> write_all(const char* data, std::size_t length);

    int fd_;
    std::string buffer_;
    int error_ = 0;
};

// Line primitives over an OutputFile.
class LineSink {
public:
    explicit LineSink(OutputFile& out) : out_(out) {}

    using Status = Result<void, Error>;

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

    OutputFile& out_;
};

}  // namespace vemra::line::detail
