// Errors of the line-format writer, and the checks for repeated keys that
// run before a unit is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::line {

// The line format is written in the core's terms: records, results, text helpers.
using namespace vemra::core;

inline constexpr std::uint64_t k_max_canonical_line_bytes = 1048576;

struct LineFormatWriteError {
    enum class Kind : std::uint8_t { io, duplicate_key, line_too_long, invalid_state };
    Kind kind = Kind::io;
    // io: the OS error (errno 0 when the failure carries no errno), its text,
    // and the path concerned when there is one.
    int error_number = 0;
    std::string os_message;
    std::optional<std::string> os_path;
    // duplicate_key
    std::string path;
    std::string key;
    // line_too_long
    std::uint64_t length = 0;
    std::uint64_t maximum = 0;
    // invalid_state
    std::string operation;
    std::string state;

    // "failed to write Vemra document: {}", "duplicate key {} in {}",
    // "canonical line is {} bytes; maximum is {} bytes", "cannot {} while writer is {}".
    std::string text() const;

    static LineFormatWriteError io_error(int error_number, std::optional<std::string> os_path = std::nullopt);
    static LineFormatWriteError duplicate(std::string path, std::string key);
    static LineFormatWriteError too_long(std::uint64_t length);
    static LineFormatWriteError invalid(std::string operation, std::string state);
    // The io kind for a failure of a unit-id registry's temporary tables (keeps its own message).
    static LineFormatWriteError registry_failure(const RegistryError& failure);
};

// First key met a second time, as a duplicate-key error carrying `path`.
Result<void, LineFormatWriteError> first_duplicate_key(
    const std::vector<std::pair<std::string, std::string>>& entries, std::string_view path);

// Every key list of the unit must be free of repeats; `context` is
// "unit " + the quoted unit id.
Result<void, LineFormatWriteError> validate_native_unit(const NativeUnit& unit, std::string_view context);

// "unit " + quoted id: the root path that validate_native_unit names.
std::string unit_context(std::string_view unit_id);

namespace detail {
// validate_native_unit for the writer: the root path is made from `unit_id` only on a repeat.
Result<void, LineFormatWriteError> validate_unit_keys(std::string_view unit_id, const NativeUnit& unit);
}  // namespace detail

}  // namespace vemra::line
