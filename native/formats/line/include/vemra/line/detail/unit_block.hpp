// The unit block and its per-locale target blocks.
#pragma once

#include <cstdint>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/detail/lexer.hpp"

namespace vemra::line::detail {

// The body of a unit block, after its `unit "id" {` line.
Result<NativeUnit, Error> decode_unit_block(LineFormatLexer& lexer);

}  // namespace vemra::line::detail
