// Errors of the line-format writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"

namespace vemra::line {

// The line format is written in the core's terms: records, results, text helpers.
using namespace vemra::core;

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
