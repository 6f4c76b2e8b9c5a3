// Projection of a whole unit: its source, its legacy target and each
// per-locale target are projected on their own, and a slot that neither had
// inline codes nor gained any is left exactly as it was.
#pragma once

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"

namespace vemra::placeholders {

// The unit with its slots projected, or the first error (the unit is dropped).
Result<core::NativeUnit, Error> project_unit_placeholders(core::NativeUnit unit, const PlaceholderOptions& options);

}  // namespace vemra::placeholders
