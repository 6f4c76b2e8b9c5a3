// Failures of the worksheet and shared-strings readers: XML they cannot
// read (its text form says the package cannot be read), a row, a string item
// or its text past its limit, and the shared strings' file. Each message is
// built here.
#pragma once

#include <cstdint>
#include <string>

#include "vemra/core/error.hpp"

namespace vemra::xlsx {

enum class XlsxCode : std::uint8_t {
    malformed = 0,  // "XLSX package cannot be read: " + its message
    limit = 1,      // its message
    os = 2,         // the shared strings' temporary file: its OS error
};
const core::ErrorCategory& error_category(XlsxCode) noexcept;

core::Error malformed_error(std::string message);
// "XLSX worksheet row exceeds the <limit>-byte XML limit".
core::Error row_xml_limit_error();
// "XLSX shared string exceeds the <limit>-byte XML limit".
core::Error shared_string_xml_limit_error();
// "XLSX shared string exceeds Excel's <limit>-character limit".
core::Error shared_string_length_error();
// The OS failure `error_number` of the shared strings' temporary file, which
// the error names by its directory.
core::Error spool_error(int error_number);

}  // namespace vemra::xlsx
