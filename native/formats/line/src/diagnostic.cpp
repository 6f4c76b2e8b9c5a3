// Coded line-format diagnostics and their text form.
#include "vemra/line/diagnostic.hpp"

#include <cstdio>
#include <cstring>

namespace vemra::line {

std::string diagnostic_code(DiagnosticKind kind) {
    char code[8];
    std::snprintf(code, sizeof code, "VMR%03u", static_cast<unsigned>(kind) + 1u);
    return code;
}

std::string LineFormatDiagnostic::code() const { return diagnostic_code(kind); }

std::string format_diagnostic(const LineFormatDiagnostic& diagnostic) {
    std::string text = diagnostic.code();
    text += " at line ";
    text += std::to_string(diagnostic.span.start.line);
    text += ", column ";
    text += std::to_string(diagnostic.span.start.column);
    text += ": ";
    text += diagnostic.message;
    return text;
}

std::string LineFormatDiagnostic::text() const { return format_diagnostic(*this); }

LineFormatDiagnostic os_path_diagnostic(int error_number, std::string path) {
    LineFormatDiagnostic diagnostic;
    diagnostic.kind = DiagnosticKind::io;
    diagnostic.message = os_error_text(error_number);
    diagnostic.span.start = {1, 1, 0};
    diagnostic.span.end = {1, 1, 0};
    diagnostic.os_error = OsPathError{error_number, diagnostic.message, std::move(path)};
    return diagnostic;
}

}  // namespace vemra::line
