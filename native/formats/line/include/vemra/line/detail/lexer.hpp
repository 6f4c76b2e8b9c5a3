// The lexer of the line format: bytes -> significant lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line::detail {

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
    Result<std::optional<LineFormatLine>, Error> read_significant_line();

    std::uint64_t line_number() const noexcept { return line_number_; }
    std::uint64_t byte_offset() const noexcept { return byte_offset_; }
    std::uint64_t max_depth() const noexcept { return max_depth_; }

    // A diagnostic at column 1 of the line after the last one read.
    Error at_next_line(DiagnosticKind kind, std::string message) const;

private:
    BufferedInput input_;
    std::uint64_t max_line_bytes_;
    std::uint64_t max_depth_;
    std::uint64_t line_number_ = 0;
    std::uint64_t byte_offset_ = 0;
};

// Diagnostic builders over a line (positions are byte positions in the content).
Error diagnostic_at(const LineFormatLine& line, DiagnosticKind kind, std::string message,
                                   std::size_t content_pos);
SourceSpan content_span(const LineFormatLine& line);

}  // namespace vemra::line::detail
