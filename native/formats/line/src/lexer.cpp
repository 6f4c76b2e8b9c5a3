// Bytes -> significant lines: length limit while collecting, UTF-8 check,
// comments, blank lines, indentation and depth.
#include "vemra/line/detail/lexer.hpp"

#include <algorithm>
#include <cstring>

#include "vemra/core/error.hpp"
#include "vemra/core/text.hpp"

namespace vemra::line::detail {

namespace {

constexpr std::string_view k_invalid_utf8 = "input is not valid UTF-8";

// Lines and columns count from 1, and the offset counts bytes from 0. Callers take columns from
// count_chars or from a run of spaces, so column and offset drift apart after a multi-byte
// character.
Error point_at(DiagnosticKind kind, std::string message, std::uint64_t line, std::uint64_t column,
               std::uint64_t offset) {
    return point_diagnostic(kind, std::move(message), SourcePosition{line, column, offset});
}

}  // namespace

// The line limit leaves out the newline but includes a carriage return before it, since that is
// removed only after the limit has been tested. The depth limit is itself an allowed depth.
LineFormatLexer::LineFormatLexer(std::unique_ptr<InputSource> input, std::uint64_t max_line_bytes,
                                 std::uint64_t max_depth, std::size_t buffer_bytes)
    : input_(std::move(input), buffer_bytes), max_line_bytes_(max_line_bytes), max_depth_(max_depth) {}

// line_number_ counts finished lines and byte_offset_ is where the next one starts. A read that
// fails partway through a line is therefore reported at the start of that line.
Error LineFormatLexer::at_next_line(DiagnosticKind kind, std::string message) const {
    return point_at(kind, std::move(message), line_number_ + 1, 1, byte_offset_);
}

Result<std::optional<LineFormatLine>, Error> LineFormatLexer::read_significant_line() {
    while (true) {
        std::string text;
        bool saw_feed = false;
        bool any = false;
        // 1-2. Collect one physical line, never holding more than the limit.
        while (true) {
            if (!input_.fill()) {
                // A false fill means either the end of the input or a failed read. Without asking
                // for the error, a failed read would pass for a normal end and cut the document
                // short.
                if (int error_number = input_.take_error(); error_number != 0) {
                    Error failure = at_next_line(DiagnosticKind::io, os_error_text(error_number));
                    failure.os_error = error_number;
                    return err(std::move(failure));
                }
                break;
            }
            any = true;
            const char* begin = input_.data();
            std::size_t available = input_.available();
            const void* feed = std::memchr(begin, '\n', available);
            // With no newline in the buffer the whole piece is taken and the loop refills, so one
            // line can span many buffers.
            std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : available;
            std::uint64_t room = max_line_bytes_ - text.size();
            // Tested before the append, so text never grows past the limit and the subtraction for
            // room cannot wrap. A line of exactly the limit is accepted.
            if (take > room) {
                // Fills text up to the limit so that the error can point at the place where the
                // line becomes too long.
                text.append(begin, static_cast<std::size_t>(room));
                std::size_t valid = valid_utf8_prefix(text);
                // The limit may cut a character in two, and the error then points at the start of
                // that character. With a limit of 4 and a line starting "abcé", text holds abc and
                // half of é, so at is 3 and the column is 4.
                std::size_t at = valid < text.size() ? valid : text.size();
                std::uint64_t column = count_chars(std::string_view(text).substr(0, at)) + 1;
                return err(point_at(DiagnosticKind::line_too_long,
                                 "line exceeds " + std::to_string(max_line_bytes_) + " bytes", line_number_ + 1,
                                 column, byte_offset_ + at));
            }
            text.append(begin, take);
            input_.consume(take);
            if (feed) {
                input_.consume(1);
                saw_feed = true;
                break;
            }
        }
        // Input that ends with a newline gives no extra empty line, while a last line without a
        // newline is still processed.
        if (!any || (!saw_feed && text.empty())) return std::optional<LineFormatLine>();

        // 3. Count the line.
        LineFormatLine line;
        // Counted before anything is skipped, so comments and blank lines still move the line
        // number and offset of the lines after them.
        line.line_number = ++line_number_;
        line.start_offset = byte_offset_;
        byte_offset_ += text.size() + (saw_feed ? 1 : 0);
        // 4. One trailing carriage return is not part of the text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Taken after the carriage return is gone. For "ab\r\n" at offset 0 the end is 2, while
        // byte_offset_ has already moved to 4.
        line.end_offset = line.start_offset + text.size();
        // 5. UTF-8.
        std::size_t valid = valid_utf8_prefix(text);
        // Comes before the comment test, so invalid bytes are refused inside comments too.
        if (valid != text.size()) {
            std::uint64_t column = count_chars(std::string_view(text).substr(0, valid)) + 1;
            return err(point_at(DiagnosticKind::invalid_utf8, std::string(k_invalid_utf8), line.line_number, column,
                             line.start_offset + valid));
        }
        // 6. Comment lines may be indented with anything.
        std::size_t first = text.find_first_not_of(" \t");
        if (first != std::string::npos && text[first] == '#') continue;
        // 7. Indentation.
        std::size_t indent = text.find_first_not_of(' ');
        // A line of spaces only counts as indentation over its whole length, so it must pass the
        // evenness and depth tests below before step 8 skips it.
        if (indent == std::string::npos) indent = text.size();
        auto at_indent = [&](DiagnosticKind kind, std::string message) {
            return point_at(kind, std::move(message), line.line_number, indent + 1, line.start_offset + indent);
        };
        // Only a tab directly after the leading spaces is refused; one later in the line belongs
        // to the content.
        if (indent < text.size() && text[indent] == '\t') {
            return err(at_indent(DiagnosticKind::indentation, "tab characters are not permitted in indentation"));
        }
        if (indent % 2 != 0) {
            return err(at_indent(DiagnosticKind::indentation, "indentation must use multiples of two spaces"));
        }
        if (indent / 2 > max_depth_) {
            return err(at_indent(DiagnosticKind::nesting_depth, "nesting depth " + std::to_string(indent / 2) +
                                                                   " exceeds configured limit " +
                                                                   std::to_string(max_depth_)));
        }
        // 8. Trailing spaces (not tabs) go; a line with nothing left is blank.
        std::size_t end = text.find_last_not_of(' ');
        std::size_t content_end = end == std::string::npos ? 0 : end + 1;
        // An all-space line has a content_end of 0, and an empty line has 0 for both values, so
        // both are skipped here.
        if (content_end <= indent) continue;
        line.indent = indent;
        line.depth = indent / 2;
        line.content_length = content_end - indent;
        // The text keeps its indentation and trailing spaces. Content must be cut out with indent
        // and content_length, and positions within it need indent added, as diagnostic_at does.
        line.text = std::move(text);
        return std::optional<LineFormatLine>(std::move(line));
    }
}

// content_pos counts bytes from the first content byte, not from the start of the line. For an
// ASCII line at offset 100 with an indent of 2, position 3 gives offset 105 and column 6.
Error diagnostic_at(const LineFormatLine& line, DiagnosticKind kind, std::string message,
                                   std::size_t content_pos) {
    std::size_t pos = static_cast<std::size_t>(line.indent) + content_pos;
    std::uint64_t column = count_chars(std::string_view(line.text).substr(0, pos)) + 1;
    return point_at(kind, std::move(message), line.line_number, column, line.start_offset + pos);
}

// The end lies just past the last content byte, and trailing spaces are left out. For "  a = 1  "
// at offset 10 the offsets run from 12 to 17 and the columns from 3 to 8.
SourceSpan content_span(const LineFormatLine& line) {
    SourceSpan span;
    std::uint64_t start = line.start_offset + line.indent;
    std::uint64_t end = std::min(line.end_offset, start + line.content_length);
    span.start_offset = start;
    span.end_offset = end;
    span.start = {line.line_number, line.indent + 1, start};
    std::size_t content_end = static_cast<std::size_t>(line.indent + line.content_length);
    span.end = {line.line_number, count_chars(std::string_view(line.text).substr(0, content_end)) + 1, end};
    return span;
}


}  // namespace vemra::line::detail
