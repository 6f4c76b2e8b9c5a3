// Diagnostics of the line format: one coded fault (VMR001 to VMR017) with an exact position.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace vemra::line
