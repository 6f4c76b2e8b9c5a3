// TMX 1.4 or XLIFF to a gettext PO file, record by record, straight to the
// target path: the way back of the PO-derived interchange files.
#pragma once

#include <optional>
#include <string>

#include "vemra/interchange/convert.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::po {

struct InterchangeToPoRequest {
    std::string source_path;
    std::string target_path;
    interchange::Format input = interchange::Format::tmx;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    interchange::ReadMode mode = interchange::ReadMode::full;
};

// The number of PO entries written (the header not counted), or the error.
interchange::ConversionResult convert_interchange_to_po(const InterchangeToPoRequest& request);

}  // namespace vemra::po
