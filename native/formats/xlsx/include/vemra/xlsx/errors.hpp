// Failures of the worksheet row reader: XML it cannot read (its text form
// says the package cannot be read) and a row's XML past its limit. Each
// message is built here.
#pragma once

#include <cstdint>
#include <string>

#include "vemra/core/error.hpp"

namespace vemra::xlsx {

enum class XlsxCode : std::uint8_t {
    malformed = 0,  // "XLSX package cannot be read: " + its message
    limit = 1,      // its message
};
const core::ErrorCategory& error_category(XlsxCode) noexcept;

core::Error malformed_error(std::string message);
// "XLSX worksheet row exceeds the <limit>-byte XML limit".
core::Error row_xml_limit_error();

}  // namespace vemra::xlsx
