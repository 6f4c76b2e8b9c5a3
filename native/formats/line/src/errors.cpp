// The line format's error categories, their text forms and the builders.
#include "vemra/line/errors.hpp"

#include <cstdio>
#include <string>

#include "vemra/core/temp_file.hpp"
#include "vemra/core/text.hpp"

namespace vemra::line {

namespace {

// Defines how reader diagnostics and writer errors are classified, worded and built. Each builder
// stores an enum kind and a message in a core Error, with a span for diagnostics or an errno and
// path for I/O failures. The two category classes later cast the stored code back to their own
// enum, so a code has meaning only together with its category: 0 is an I/O failure in both, but 1
// is invalid UTF-8 in one and a duplicate key in the other.
class DiagnosticCategory final : public ErrorCategory {
public:
    std::string_view name() const noexcept override { return "line format"; }
    ErrorClass error_class(std::uint8_t code) const noexcept override {
        return static_cast<DiagnosticKind>(code) == DiagnosticKind::io ? ErrorClass::io_text
                                                                        : ErrorClass::invalid_input;
    }
    std::string text(const Error& error) const override {
        SourcePosition start = error.span ? error.span->start : SourcePosition{1, 1, 0};
        std::string text = diagnostic_code(static_cast<DiagnosticKind>(error.code));
        text += " at line ";
        text += std::to_string(start.line);
        text += ", column ";
        text += std::to_string(start.column);
        text += ": ";
        text += error.message;
        return text;
    }
};

class WriteCategory final : public ErrorCategory {
public:
    std::string_view name() const noexcept override { return "line-format writer"; }
    ErrorClass error_class(std::uint8_t code) const noexcept override {
        // A write failure is classed as an OS error, unlike the reader's io kind, which is
        // io_text. The other kinds, invalid_state included, count as invalid input.
        return static_cast<WriteErrorKind>(code) == WriteErrorKind::io ? ErrorClass::os : ErrorClass::invalid_input;
    }
    std::string text(const Error& error) const override {
        // The prefix is added only when the text is rendered; `message` itself stays without it.
        if (static_cast<WriteErrorKind>(error.code) == WriteErrorKind::io) {
            return "failed to write Vemra document: " + error.message;
        }
        return error.message;
    }
};

}  // namespace

const ErrorCategory& error_category(DiagnosticKind) noexcept {
    static const DiagnosticCategory category;
    return category;
}

std::string diagnostic_code(DiagnosticKind kind) {
    char code[8];
    // With the shift by one, io (0) gives "VMR001". Even the largest 8-bit kind, 255, gives
    // "VMR256", which still fits the buffer.
    std::snprintf(code, sizeof code, "VMR%03u", static_cast<unsigned>(kind) + 1u);
    return code;
}

Error span_diagnostic(const SourceSpan& span, DiagnosticKind kind, std::string message) {
    Error error(kind, std::move(message));
    error.span = span;
    return error;
}

Error point_diagnostic(DiagnosticKind kind, std::string message, SourcePosition at) {
    // Start and end coincide in both byte offsets and positions, so the span is empty.
    return span_diagnostic(SourceSpan{at.byte_offset, at.byte_offset, at, at}, kind, std::move(message));
}

const ErrorCategory& error_category(WriteErrorKind) noexcept {
    // Shared by all writer errors and built on first use; the argument's type alone picks this
    // overload over the diagnostic one.
    static const WriteCategory category;
    return category;
}

Error write_io_error(int error_number, std::optional<std::string> path) {
    return os_error_of(WriteErrorKind::io, error_number, std::move(path));
}

Error duplicate_key_error(std::string_view path, std::string_view key) {
    return Error(WriteErrorKind::duplicate_key, "duplicate key " + quote_for_message(key) + " in " + std::string(path));
}

Error line_too_long_error(std::uint64_t length) {
    // The limit is printed from the constant, so the message follows if the constant changes.
    return Error(WriteErrorKind::line_too_long, "canonical line is " + std::to_string(length) + " bytes; maximum is " +
                                                    std::to_string(k_max_canonical_line_bytes) + " bytes");
}

Error invalid_state_error(std::string_view operation, std::string_view state) {
    return Error(WriteErrorKind::invalid_state,
                 "cannot " + std::string(operation) + " while writer is " + std::string(state));
}

Error registry_write_error(const Error& failure) {
    // Rebuilt under the writer's category, so the rendered text gains the writer's prefix before
    // the registry's own message.
    Error error(WriteErrorKind::io, failure.message);
    // An errno of 0 is carried over as well, and the path then stays unset.
    error.os_error = failure.os_error;
    // An OS error of the registry's files concerns the temporary directory, not the output.
    if (failure.os_error != 0) error.path = temporary_directory();
    return error;
}

}  // namespace vemra::line
