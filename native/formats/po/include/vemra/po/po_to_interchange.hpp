// PO to TMX 1.4 or XLIFF 1.2, entry by entry, straight to the target path:
// the PO road of the file-to-file conversion.
#pragma once

#include <optional>
#include <string>

#include "vemra/core/interrupt.hpp"
#include "vemra/interchange/convert.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

struct PoToInterchangeRequest {
    std::string source_path;
    std::string target_path;
    interchange::Format output = interchange::Format::tmx;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    PoMode mode = PoMode::auto_;
    // Decides on every open, read and write of the call that blocks (a FIFO
    // source or target) and that a signal interrupts; one that it ends fails
    // the call with EINTR, after every file has been closed. None retries.
    core::InterruptPolicy* interrupts = nullptr;
};

// The number of units written (one per plural form), or the error.
interchange::ConversionResult convert_po_to_interchange(const PoToInterchangeRequest& request);

}  // namespace vemra::po
