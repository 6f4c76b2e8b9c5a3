// The PO header's metadata as one JSON object of strings, the form in which
// documents and PO-derived TMX and XLIFF files carry it.
#pragma once

#include <string>
#include <string_view>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"

namespace vemra::po {

// The members of one JSON object whose values are all strings, white space
// around it allowed and nothing after it; of a repeated key the last value
// wins; the pairs sorted by key in ascending byte order. On failure, a
// description of the fault with its byte offset.
core::Result<core::NativeExtensions, std::string> parse_string_object_json(std::string_view text);

}  // namespace vemra::po
