// One step of the reader: one XML event, the document-structure rules, and
// the routing of the event to the element handlers.
#pragma once

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

// One event; a unit it finishes is left in state.pending (which the caller
// has emptied). An error ends the read.
core::Status parse_step(ParserState& state);

}  // namespace vemra::interchange::detail
