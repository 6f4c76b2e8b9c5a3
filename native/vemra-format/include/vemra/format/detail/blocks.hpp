// Block-level reading of the line format: one entry at a time inside a
// block, the field rules every block shares, and the block decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vemra/format/detail/lexer.hpp"
#include "vemra/format/detail/statement.hpp"
#include "vemra/format/records.hpp"

namespace vemra::detail {

using NameSet = std::set<std::string, std::less<>>;

struct BlockStep {
    bool end = false;           // the block's closing brace was read
    LineFormatSpan brace_span;  // when end
    LineFormatEntry entry;      // otherwise
};

Result<void, LineFormatDiagnostic> check_entry_depth(const LineFormatLine& line, std::uint64_t depth);
Result<BlockStep, LineFormatDiagnostic> read_block_entry(LineFormatLexer& lexer, std::uint64_t depth,
                                                         std::string_view block_name);

// Field rules.
Result<void, LineFormatDiagnostic> check_new_field(NameSet& seen, const LineFormatEntry& entry);
Result<void, LineFormatDiagnostic> expect_kind(const LineFormatEntry& entry, EntryKind kind);
Result<void, LineFormatDiagnostic> expect_value(const LineFormatEntry& entry, ValueKind kind);
LineFormatDiagnostic unknown_entry_diagnostic(const LineFormatEntry& entry, std::string_view block_name);
LineFormatDiagnostic duplicate_key_diagnostic(std::string_view word, std::string_view key, const LineFormatSpan& span);
LineFormatDiagnostic missing_field_diagnostic(std::string_view block_name, std::string_view field,
                                              const LineFormatSpan& brace);

// `name "key" = "value"` appended to pairs, keys unique.
Result<void, LineFormatDiagnostic> read_map_entry(LineFormatEntry& entry, NativeExtensions& pairs, NameSet& keys);
// A once-only property with a quoted string / integer value.
Result<void, LineFormatDiagnostic> read_string_field(LineFormatEntry& entry, NameSet& seen, std::string& slot);
Result<void, LineFormatDiagnostic> read_optional_string_field(LineFormatEntry& entry, NameSet& seen,
                                                              std::optional<std::string>& slot);
Result<void, LineFormatDiagnostic> read_optional_integer_field(LineFormatEntry& entry, NameSet& seen,
                                                               std::optional<std::int64_t>& slot);

// The magic line and the document block.
Result<NativeDocumentHeader, LineFormatDiagnostic> read_preamble(LineFormatLexer& lexer);

// The body of a unit block, after its `unit "id" {` line.
Result<NativeUnit, LineFormatDiagnostic> decode_unit_block(LineFormatLexer& lexer);

// Sub-blocks; `depth` is the depth of the line that opened the block.
Result<NativeTags, LineFormatDiagnostic> decode_tags_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeTargetTags, LineFormatDiagnostic> decode_target_tags_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativePlural, LineFormatDiagnostic> decode_plural_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeMeta, LineFormatDiagnostic> decode_meta_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeComment, LineFormatDiagnostic> decode_comment_block(LineFormatLexer& lexer, std::uint64_t depth);
Result<NativeAdjacentContext, LineFormatDiagnostic> decode_context_block(LineFormatLexer& lexer, std::uint64_t depth);

}  // namespace vemra::detail
