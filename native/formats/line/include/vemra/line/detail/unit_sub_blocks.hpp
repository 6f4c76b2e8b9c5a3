// Sub-blocks of units and targets: tags, plural, meta, comments and adjacent contexts.
#pragma once

#include <cstdint>

#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/detail/lexer.hpp"

namespace vemra::line::detail {

// Sub-blocks; `depth` is the depth of the line that opened the block.
Result<NativeTags, Error> decode_tags_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeTargetTags, Error> decode_target_tags_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativePlural, Error> decode_plural_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeMeta, Error> decode_meta_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeComment, Error> decode_comment_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeAdjacentContext, Error> decode_context_block(LineFormatLexer& lexer, std::uint64_t depth);

}  // namespace vemra::line::detail
