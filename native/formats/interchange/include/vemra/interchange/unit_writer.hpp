// One record as one TMX <tu> or XLIFF 1.2 <trans-unit> of an export in
// progress: its identifier attributes, its status property or state, and
// which targets it carries.
#pragma once

#include <optional>
#include <string_view>

#include "vemra/core/locale.hpp"
#include "vemra/interchange/output.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::interchange {

// The XLIFF 1.2 state written for a status word, or none ("unknown" and
// words outside the status vocabulary).
std::optional<std::string_view> xliff_state_of_status(std::string_view status) noexcept;

// <name state="...">text</name>, the state attribute only when given.
core::Status write_segment_element(xml::XmlEventWriter& writer, std::string_view name,
                             std::optional<std::string_view> state, std::string_view text);

// Writes `record` (its fragment and complex flag are not read). A TMX target
// pair with an empty text is written only with `write_empty_targets`.
// A failure leaves what was written of the unit in the output.
core::Status write_interchange_unit(InterchangeOutput& output, const InterchangeUnit& record, bool write_empty_targets,
                              const core::InterchangeHeader& header);

}  // namespace vemra::interchange
