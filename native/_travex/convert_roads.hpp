// The roads of convert_interchange once its arguments are checked. Each runs
// without the interpreter lock and touches no Python object; each returns
// the number of units written, nothing when it declines, or the error.
#pragma once

#include <optional>
#include <string>

#include "vemra/interchange/convert.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/po/input.hpp"

namespace vemra::py {

struct PoToInterchange {
    std::string source_path;
    std::string target_path;
    interchange::Format output;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    po::PoMode mode;
};

struct InterchangeToPo {
    std::string source_path;
    std::string target_path;
    interchange::Format input;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    interchange::ReadMode mode;
};

// PO to TMX or XLIFF, and TMX or XLIFF to PO: the PO writers' side
// (convert_po_roads.cpp).
interchange::ConversionResult convert_po_to_interchange(const PoToInterchange& request);
interchange::ConversionResult convert_interchange_to_po(const InterchangeToPo& request);

}  // namespace vemra::py
