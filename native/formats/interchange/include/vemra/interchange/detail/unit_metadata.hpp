// The metadata of a complex TMX unit read in full, as the unit's XML walked
// gives it: the usage attributes as its Meta; the notes, note-like props and
// the PO comment props as its comments, with their origin and context key;
// the adjacent-context props; the status props; every other prop as a
// "property." extension, and the PO fields our writers keep in props.
#pragma once

#include "vemra/interchange/detail/parser_state.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::interchange::detail {

// The finished unit's metadata, extensions and status into `out` (whose
// extensions hold the unit's "unit_id" alone); false, with `out` as it was,
// when they need that walk: a PO plural form (the forms of an entry are
// grouped across units), a usage count the data model holds as another
// number than the digits read here give.
bool take_unit_metadata(const OpenUnit& unit, InterchangeUnit& out);

}  // namespace vemra::interchange::detail
