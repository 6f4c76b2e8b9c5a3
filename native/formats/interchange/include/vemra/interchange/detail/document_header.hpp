// What the elements outside units contribute to the document header: the
// root, the TMX header with its properties, and the XLIFF file elements.
#pragma once

#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

core::Status start_root(ParserState& state, std::string_view local);

// Start of any element outside units other than the unit element (and the
// XLIFF 2 unit): TMX header and header children, XLIFF file, XLIFF 2 unit notes.
core::Status outside_unit_element_start(ParserState& state, std::string_view local);

// End of an element while no unit is open.
core::Status end_outside_unit(ParserState& state, std::string_view local);

// The header's locale steps with the reader's bounds on what the header holds.
core::Status add_document_target(ParserState& state, std::string_view locale);
core::Status set_header_extension(ParserState& state, std::string key, std::string value);

}  // namespace vemra::interchange::detail
