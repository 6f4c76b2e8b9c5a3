// One significant line -> one classified entry (the line grammar and values).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/result.hpp"
#include "vemra/line/detail/lexer.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line::detail {

// The named kinds carry a label and the property kinds carry a value, so the kind tells which
// fields of an entry mean something.
enum class EntryKind : std::uint8_t { block, property, named_block, named_property };
enum class ValueKind : std::uint8_t { quoted_string, integer, identifier, string_array };

std::string_view entry_kind_word(EntryKind kind) noexcept;
std::string_view value_kind_word(ValueKind kind) noexcept;

// `kind` picks the field that holds the value: `text` for quoted strings and identifiers,
// `integer` or `array` for the other two.
struct LineFormatValue {
    ValueKind kind = ValueKind::quoted_string;
    std::string text;  // quoted string or identifier
    std::int64_t integer = 0;
    std::vector<std::string> array;
};

struct LineFormatEntry {
    EntryKind kind = EntryKind::block;
    std::string name;
    std::string label;        // named kinds
    LineFormatValue value;    // property kinds
    SourceSpan span;      // the line's content
};

// A position inside one line's content.
class Cursor {
public:
    // Keeps a reference to the line and a view into its text, so the line must outlive the cursor
    // and stay unchanged.
    explicit Cursor(const LineFormatLine& line) : line_(line), content_(line.content()) {}

    bool at_end() const noexcept { return pos_ >= content_.size(); }
    // Gives a NUL at the end; at_end() tells that apart from a NUL byte in the content.
    char peek() const noexcept { return at_end() ? '\0' : content_[pos_]; }
    std::size_t pos() const noexcept { return pos_; }
    // Does no bounds check. `n` must not exceed remaining(), whose unsigned subtraction would wrap
    // once the position is past the end.
    void advance(std::size_t n = 1) noexcept { pos_ += n; }
    std::size_t remaining() const noexcept { return content_.size() - pos_; }
    std::string_view content() const noexcept { return content_; }
    // Skips spaces only; a tab stops it.
    void skip_spaces() noexcept {
        while (!at_end() && content_[pos_] == ' ') ++pos_;
    }
    // `at` counts bytes from the start of the content, after the indent, and may differ from the
    // current position, for example to point back at where a token began.
    Error diagnostic(DiagnosticKind kind, std::string message, std::size_t at) const {
        return diagnostic_at(line_, kind, std::move(message), at);
    }
    Error diagnostic_here(DiagnosticKind kind, std::string message) const {
        return diagnostic(kind, std::move(message), pos_);
    }

private:
    const LineFormatLine& line_;
    std::string_view content_;
    std::size_t pos_ = 0;
};

Result<std::string, Error> read_identifier(Cursor& cursor);
Result<std::string, Error> read_quoted_string(Cursor& cursor);
Result<LineFormatValue, Error> read_value(Cursor& cursor);
Status expect_end(Cursor& cursor);

// Parses a line's content into an entry.
Result<LineFormatEntry, Error> classify_line(const LineFormatLine& line);

}  // namespace vemra::line::detail
