// Element starts that concern units: which text is the source and which a
// target, the TMX variant languages, status sources, the complex triggers,
// the XLIFF 2 unit context, and the namespace declarations fragments need.
#pragma once

#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

// Merges the current tag's xmlns and xmlns:* attributes into the declarations.
void record_namespaces(ParserState& state);

core::Status open_xliff2_unit(ParserState& state);
void close_xliff2_unit(ParserState& state);

// `empty`: an empty-element tag, which ends where it starts.
core::Status unit_element_start(ParserState& state, std::string_view local, bool empty);

}  // namespace vemra::interchange::detail
