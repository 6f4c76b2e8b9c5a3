// TMX to XLIFF 1.2 byte for byte as the package's document writer writes a
// streamed TMX document: the layout of its XML writer (indented, the
// declaration in single quotes), one `file` element for the chosen target
// language or, without one, per target locale in the order the locales are
// first met, every unit in each, its inline codes with their native text, its
// context, props and notes. One pass over the source: each locale's
// trans-units go to a spool of their own, and the spools are joined after the
// last unit.
#pragma once

#include "vemra/interchange/convert.hpp"

namespace vemra::interchange {

// The number of units written, or nothing when the source holds what only
// the package's own units carry (a unit walked as XML, a target of its own
// without a chosen language, two variants of one locale in a unit, a text
// XML cannot hold, more target locales than a split takes), and after any
// failure: the package's own writer then gives the file or the error.
// Writes straight to the target path; a decline leaves in it what had been
// written by then.
ConversionResult convert_tmx_to_document_xliff(const ConversionRequest& request);

}  // namespace vemra::interchange
