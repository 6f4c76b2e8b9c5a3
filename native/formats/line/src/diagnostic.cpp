// Coded line-format diagnostics and their text form.
#include "vemra/line/diagnostic.hpp"

#include <cstdio>

namespace vemra::line {

namespace {

// Builds positioned diagnostics and renders them as text. The builders store kind, message and
// span in a core Error; the category later turns the stored code back into a DiagnosticKind to
// choose the error class and the VMR number.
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

}  // namespace

const ErrorCategory& error_category(DiagnosticKind) noexcept {
    // One shared instance, built on first use; the unnamed argument only selects the overload by
    // its type.
    static const DiagnosticCategory category;
    return category;
}

std::string diagnostic_code(DiagnosticKind kind) {
    char code[8];
    // The enum starts at 0 and the codes at 1, so value_kind (16) gives "VMR017": six characters
    // and the terminator fit the 8 bytes.
    std::snprintf(code, sizeof code, "VMR%03u", static_cast<unsigned>(kind) + 1u);
    return code;
}

Error span_diagnostic(const SourceSpan& span, DiagnosticKind kind, std::string message) {
    Error error(kind, std::move(message));
    error.span = span;
    return error;
}

Error point_diagnostic(DiagnosticKind kind, std::string message, SourcePosition at) {
    return span_diagnostic(SourceSpan{at.byte_offset, at.byte_offset, at, at}, kind, std::move(message));
}

}  // namespace vemra::line
