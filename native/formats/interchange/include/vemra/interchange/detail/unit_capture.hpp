// Unit start and end: unique ids, unit extensions, the initial status, and
// the raw XML of complex units read back and wrapped.
#pragma once

#include <cstddef>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

core::Status start_unit(ParserState& state);

// End of an element inside the open unit, other than the unit element's own end.
void end_inside_unit(ParserState& state, std::string_view local);

// Empties the unit slot first, then builds the unit into state.pending.
core::Status finish_unit(ParserState& state);

// Room for `count` pairs in empty `pairs`, with the capacity that appending
// them one at a time would reach (a batch's memory estimate counts the
// slots), but without the moves and allocations on the way.
void reserve_as_grown(TextPairs& pairs, std::size_t count);

// Sets a key of a unit's extensions, replacing an earlier value.
void set_extension(TextPairs& extensions, std::string_view key, std::string value);

}  // namespace vemra::interchange::detail
