// One step of the reader: one XML event, the document-structure rules, and
// the routing of the event to the element handlers.
#pragma once

#include <optional>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

// Nothing, one finished unit, or the error that ends the read.
core::Result<std::optional<InterchangeUnit>, core::Error> parse_step(ParserState& state);

}  // namespace vemra::interchange::detail
