// The checks for repeated keys that run before a unit is written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"

namespace vemra::line {

using namespace vemra::core;

// First key met a second time, as a duplicate-key error naming `path`.
Status first_duplicate_key(const std::vector<std::pair<std::string, std::string>>& entries,
                                        std::string_view path);

// Every key list of the unit must be free of repeats; `context` is
// "unit " + the quoted unit id.
Status validate_native_unit(const NativeUnit& unit, std::string_view context);

// "unit " + quoted id: the root path that validate_native_unit names.
std::string unit_context(std::string_view unit_id);

namespace detail {
// validate_native_unit for the writer: the root path is made from `unit_id` only on a repeat.
Status validate_unit_keys(std::string_view unit_id, const NativeUnit& unit);
}  // namespace detail

}  // namespace vemra::line
