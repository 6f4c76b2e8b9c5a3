// The lexer of the line format: bytes -> significant lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/format/diagnostic.hpp"
#include "vemra/format/result.hpp"

namespace vemra::detail {

// A forward byte source. read() returns the bytes read (0 at the end) or an errno.
class InputSource {
public:
    virtual ~InputSource() = default;
    virtual Result<std::size_t, int> read(char* buffer, std::size_t capacity) = 0;
};

// A file descriptor owned by the source (closed on destruction).
std::unique_ptr<InputSource> make_fd_source(int fd);
std::unique_ptr<InputSource> make_memory_source(std::string bytes);

struct LineFormatLine {
    std::string text;  // without the line feed and one trailing CR
    std::uint64_t line_number = 0;
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    std::uint64_t indent = 0;
    std::uint64_t depth = 0;
    std::uint64_t content_length = 0;

    std::string_view content() const noexcept {
        return std::string_view(text).substr(static_cast<std::size_t>(indent), static_cast<std::size_t>(content_length));
    }
};

class LineFormatLexer {
public:
    LineFormatLexer(std::unique_ptr<InputSource> input, std::uint64_t max_line_bytes, std::uint64_t max_depth,
                    std::size_t buffer_bytes);

    // The next significant line, std::nullopt at the end of input, or a diagnostic.
    Result<std::optional<LineFormatLine>, LineFormatDiagnostic> read_significant_line();

    std::uint64_t line_number() const noexcept { return line_number_; }
    std::uint64_t byte_offset() const noexcept { return byte_offset_; }
    std::uint64_t max_depth() const noexcept { return max_depth_; }

    // A diagnostic at column 1 of the line after the last one read.
    LineFormatDiagnostic at_next_line(DiagnosticKind kind, std::string message) const;

private:
    // Refills the buffer; false at the end of input. An errno is reported through read_error_.
    bool refill();

    std::unique_ptr<InputSource> input_;
    std::vector<char> buffer_;
    std::size_t buffer_pos_ = 0;
    std::size_t buffer_len_ = 0;
    bool input_ended_ = false;
    int read_error_ = 0;
    std::uint64_t max_line_bytes_;
    std::uint64_t max_depth_;
    std::uint64_t line_number_ = 0;
    std::uint64_t byte_offset_ = 0;
};

// Diagnostic builders over a line (positions are byte positions in the content).
LineFormatDiagnostic diagnostic_at(const LineFormatLine& line, DiagnosticKind kind, std::string message,
                                   std::size_t content_pos);
LineFormatSpan content_span(const LineFormatLine& line);
LineFormatDiagnostic span_diagnostic(const LineFormatSpan& span, DiagnosticKind kind, std::string message);

}  // namespace vemra::detail
