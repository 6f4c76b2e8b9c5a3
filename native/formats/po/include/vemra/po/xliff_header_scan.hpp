// The prop elements ahead of an XLIFF file's first unit, where a PO-derived
// file keeps its PO header: read on their own, before the units are.
#pragma once

#include <map>
#include <string>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"

namespace vemra::po {

// Normalised property type -> text; a later prop of the same key replaces
// an earlier one.
using XliffHeaderProperties = std::map<std::string, std::string>;

// Every prop text from the start of `source_path` up to its first unit,
// trans-unit or segment start tag. `read_size` is the bytes per read;
// `interrupts` decides on a blocking open or read (a FIFO) that a signal
// interrupts, and one that it ends fails with EINTR.
core::Result<XliffHeaderProperties, core::Error> scan_xliff_header_properties(
    const std::string& source_path, std::size_t read_size = 65536, core::InterruptPolicy* interrupts = nullptr);

}  // namespace vemra::po
