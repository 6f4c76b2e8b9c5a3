// Resolution undoes a projection: runtime tokens become their original text
// again, inline tokens code parts again, and the metadata leaves the tag
// maps. A translated text without parts of its own is read against the
// tokens its unit's source handed out, in a valid order.
#pragma once

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"

namespace vemra::placeholders {

// Texts of tokens quoted in errors are cut to this many characters.
inline constexpr std::size_t k_max_quoted_token_chars = 128;

// The unit resolved, or the first error (the unit is dropped). A unit whose
// tag maps carry no projection metadata comes back unchanged.
Result<core::NativeUnit, Error> resolve_unit_placeholders(core::NativeUnit unit);

}  // namespace vemra::placeholders
