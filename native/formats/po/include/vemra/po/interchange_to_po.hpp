// TMX 1.4 or XLIFF to a gettext PO file, record by record, straight to the
// target path: the way back of the PO-derived interchange files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/convert.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

struct InterchangeToPoRequest {
    std::string source_path;
    std::string target_path;
    interchange::Format input = interchange::Format::tmx;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    interchange::ReadMode mode = interchange::ReadMode::full;
    // Bytes per read of the source and records per batch (tests make them small).
    std::size_t read_size = 65536;
    std::size_t batch_size = interchange::k_conversion_batch;
    // Decides on every open, read and write of the call that blocks (a FIFO
    // source or target) and that a signal interrupts; one that it ends fails
    // the call with EINTR, after every file has been closed. None retries.
    core::InterruptPolicy* interrupts = nullptr;
};

// The number of PO entries written (the header not counted), or the error;
// it never declines. Everything that can fail before the first write (the
// reader's open, the XLIFF header scan, the header's metadata JSON) fails
// before the target is created; from then on the target holds what was
// written before a failure, and nothing removes it.
interchange::ConversionResult convert_interchange_to_po(const InterchangeToPoRequest& request);

// The record's msgstr: its target; else the text of the first of its
// targets whose locale is the same as `target_locale`; else, with no target
// locale, its only target. Several targets and no target locale fail.
core::Result<std::optional<std::string_view>, core::Error> select_po_translation(
    const interchange::InterchangeUnit& record, const std::optional<std::string>& target_locale);

// Content-Type, Content-Transfer-Encoding and, with a target locale, Language.
void apply_default_po_header_fields(PoHeader& header, const std::optional<std::string>& target_locale);

}  // namespace vemra::po
