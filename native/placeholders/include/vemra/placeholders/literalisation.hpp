// Literalisation removes a projection without restoring the placeholders:
// every token stays in the text as plain characters, the code parts of
// projected placeholders become text, and their tag-map entries are dropped.
#pragma once

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"

namespace vemra::placeholders {

// The unit literalised, or the first error (the unit is dropped).
Result<core::NativeUnit, Error> literalize_unit_placeholders(core::NativeUnit unit);

}  // namespace vemra::placeholders
