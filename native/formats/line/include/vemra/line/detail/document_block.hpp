// The preamble: the magic line and the document block.
#pragma once

#include <cstdint>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/detail/lexer.hpp"

namespace vemra::line::detail {

// The magic line and the document block.
Result<NativeDocumentHeader, Error> read_preamble(LineFormatLexer& lexer);

}  // namespace vemra::line::detail
