// The canonical layout of the document block and of unit blocks.
#pragma once

#include <string_view>

#include "vemra/core/records.hpp"
#include "vemra/line/detail/output.hpp"

namespace vemra::line::detail {

Status render_document_block(LineSink& sink, const NativeDocumentHeader& header);
Status render_unit_block(LineSink& sink, std::string_view unit_id, const NativeUnit& unit);

}  // namespace vemra::line::detail
