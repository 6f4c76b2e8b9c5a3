// Failures of the interchange codecs (TMX, XLIFF and, built on them, PO):
// malformed input or an argument, and OS or temporary-file failures. Faults
// of the XML itself are the XML library's (vemra/xml/errors.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"

namespace vemra::interchange {

enum class InterchangeCode : std::uint8_t {
    message = 0,  // malformed input or an argument: its message
    io = 1,       // an OS or temporary-file failure: by its errno when it has one, else its message
};
const core::ErrorCategory& error_category(InterchangeCode) noexcept;

core::Error message_error(std::string message);
// The OS failure `error_number`, with the path concerned when there is one.
core::Error io_error(int error_number, std::optional<std::string> path = std::nullopt);
// A failure with no errno, by its message.
core::Error io_error(std::string message);

// The messages that more than one step gives.
// "document header exceeds the 16777216-byte limit" (k_max_header_bytes).
core::Error header_limit_error();
// "<format> export requires a source locale", `format` "TMX" or "XLIFF".
core::Error missing_source_locale_error(std::string_view format);

}  // namespace vemra::interchange
