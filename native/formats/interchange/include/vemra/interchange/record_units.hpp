// Records as the units every read of a TMX or XLIFF file makes of them.
#pragma once

#include <optional>
#include <string>

#include "vemra/core/records.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::interchange {

// The unit of one plain record, as every plain read of a TMX or XLIFF file
// makes it: its extensions with "unit_id" (and the domain, when one is
// given); false when the record cannot be one (an XLIFF unit with more than
// one target). The record's texts are moved into `out`, its id stays.
bool record_to_unit(InterchangeUnit& record, Format format, const std::optional<std::string>& domain,
                    core::NativeUnit& out);

// A TMX or XLIFF unit's inline codes, where the unit's XML walked would put
// them: the tags when the source or the requested target has codes, each
// target's own, and no requested target text but a non-empty one.
void take_codes(UnitCodes& codes, core::NativeUnit& out);

}  // namespace vemra::interchange
