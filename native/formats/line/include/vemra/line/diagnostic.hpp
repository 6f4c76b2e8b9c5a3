// Diagnostics of the line format: one coded fault with an exact position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"

namespace vemra::line {

// The line format is written in the core's terms: records, results, text helpers.
using namespace vemra::core;

// kind + 1 is the number of the code: io -> VMR001 ... value_kind -> VMR017.
enum class DiagnosticKind : std::uint8_t {
    io = 0,               // VMR001 reading the input failed
    invalid_utf8 = 1,     // VMR002
    line_too_long = 2,    // VMR003
    indentation = 3,      // VMR004
    magic_line = 4,       // VMR005
    schema_version = 5,   // VMR006
    document_block = 6,   // VMR007
    missing_field = 7,    // VMR008
    duplicate = 8,        // VMR009
    unknown_field = 9,    // VMR010
    quoted_string = 10,   // VMR011
    integer = 11,         // VMR012
    invalid_value = 12,   // VMR013
    syntax = 13,          // VMR014
    unclosed_block = 14,  // VMR015
    nesting_depth = 15,   // VMR016
    value_kind = 16,      // VMR017
};

struct SourcePosition {
    std::uint64_t line = 0;         // 1-based
    std::uint64_t column = 0;       // 1-based, counted in characters
    std::uint64_t byte_offset = 0;  // from the start of the file
};

struct LineFormatSpan {
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    SourcePosition start;
    SourcePosition end;
};

// An operating-system error tied to a file (for example: the file could not
// be opened). The binding maps error_number to the matching OSError subclass
// and raises it with (error_number, message, path).
struct OsPathError {
    int error_number = 0;
    std::string message;  // the system's error text (strerror)
    std::string path;
};

struct LineFormatDiagnostic {
    std::string message;
    LineFormatSpan span;
    DiagnosticKind kind = DiagnosticKind::io;
    // Present only for the path form of an OS error (open failures). When
    // present, raise the OSError subclass it names instead of the text form.
    std::optional<OsPathError> os_error;

    // "VMR001" .. "VMR017".
    std::string code() const;
    // "{code} at line {line}, column {column}: {message}" (start position).
    std::string text() const;
    // VMR001 raises OSError; every other code ValueError.
    bool is_os_error() const noexcept { return kind == DiagnosticKind::io; }
};

std::string diagnostic_code(DiagnosticKind kind);
std::string format_diagnostic(const LineFormatDiagnostic& diagnostic);

// Builds the path form of an OS error (kind io, position line 1 column 1).
LineFormatDiagnostic os_path_diagnostic(int error_number, std::string path);

}  // namespace vemra::line
