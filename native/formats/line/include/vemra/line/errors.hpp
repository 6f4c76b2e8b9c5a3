// Failures of the line format: the reader's diagnostics, one coded fault
// (VMR001 to VMR017) with an exact position, and the writer's errors. Each
// message form is built here.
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

// Diagnostics are core errors of this category: the text form is
// "{code} at line {line}, column {column}: {message}" at the span's start;
// VMR001 is an I/O failure reported by that text, every other code bad input.
const ErrorCategory& error_category(DiagnosticKind) noexcept;

// "VMR001" .. "VMR017".
std::string diagnostic_code(DiagnosticKind kind);

// A diagnostic over `span`.
Error span_diagnostic(const SourceSpan& span, DiagnosticKind kind, std::string message);
// A diagnostic whose start and end are both `at`.
Error point_diagnostic(DiagnosticKind kind, std::string message, SourcePosition at);

// The writer's errors.

inline constexpr std::uint64_t k_max_canonical_line_bytes = 1048576;

// Text forms: io "failed to write Vemra document: " + the OS text (callers
// see the OS error itself when it has an errno); the others their message.
enum class WriteErrorKind : std::uint8_t { io, duplicate_key, line_too_long, invalid_state };
const ErrorCategory& error_category(WriteErrorKind) noexcept;

// errno 0 when the failure has none; `path` when a file is concerned.
Error write_io_error(int error_number, std::optional<std::string> path = std::nullopt);
// "duplicate key " + quoted key + " in " + path.
Error duplicate_key_error(std::string_view path, std::string_view key);
// "canonical line is {length} bytes; maximum is 1048576 bytes".
Error line_too_long_error(std::uint64_t length);
// "cannot {operation} while writer is {state}".
Error invalid_state_error(std::string_view operation, std::string_view state);
// A failure of a unit-id registry's temporary tables: io with the registry's message and
// errno, and the temporary directory as its path when it has an errno.
Error registry_write_error(const Error& failure);

}  // namespace vemra::line
