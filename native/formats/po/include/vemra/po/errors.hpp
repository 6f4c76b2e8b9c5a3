// Failures of the PO codec: malformed input or an argument, and OS or
// temporary-file failures. They are seen outside the native code as the
// interchange codecs' are (bad input, OS error); the errors of a TMX or XLIFF
// step that a PO conversion runs stay that library's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vemra/core/error.hpp"

namespace vemra::po {

enum class PoCode : std::uint8_t {
    message = 0,  // malformed input or an argument: its message
    io = 1,       // an OS or temporary-file failure: by its errno when it has one, else its message
};
const core::ErrorCategory& error_category(PoCode) noexcept;

core::Error message_error(std::string message);
// The OS failure `error_number`, with the path concerned when there is one.
core::Error io_error(int error_number, std::optional<std::string> path = std::nullopt);

}  // namespace vemra::po
