// The Encoding Standard's label table (generated; see tools/).
#pragma once

#include <cstddef>
#include <string_view>

namespace vemra::xml::detail {

struct EncodingLabel {
    std::string_view label;  // lower case, no surrounding white space
    std::string_view name;   // the encoding's name in the standard
};

extern const EncodingLabel k_encoding_labels[];
extern const std::size_t k_encoding_label_count;

}  // namespace vemra::xml::detail
