// Block-level reading of the line format: one entry at a time inside a
// block, and the field rules every block shares.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vemra/core/records.hpp"
#include "vemra/line/detail/lexer.hpp"
#include "vemra/line/detail/statement.hpp"

namespace vemra::line::detail {

using NameSet = std::set<std::string, std::less<>>;

struct BlockStep {
    bool end = false;           // the block's closing brace was read
    SourceSpan brace_span;  // when end
    LineFormatEntry entry;      // otherwise
};

Result<void, Error> check_entry_depth(const LineFormatLine& line, std::uint64_t depth);
Result<BlockStep, Error> read_block_entry(LineFormatLexer& lexer, std::uint64_t depth,
                                                         std::string_view block_name);

// Field rules.
Result<void, Error> check_new_field(NameSet& seen, const LineFormatEntry& entry);
Result<void, Error> expect_kind(const LineFormatEntry& entry, EntryKind kind);
Result<void, Error> expect_value(const LineFormatEntry& entry, ValueKind kind);
Error unknown_entry_diagnostic(const LineFormatEntry& entry, std::string_view block_name);
Error duplicate_key_diagnostic(std::string_view word, std::string_view key, const SourceSpan& span);
Error missing_field_diagnostic(std::string_view block_name, std::string_view field,
                                              const SourceSpan& brace);

// `name "key" = "value"` appended to pairs, keys unique.
Result<void, Error> read_map_entry(LineFormatEntry& entry, NativeExtensions& pairs, NameSet& keys);
// A once-only property with a quoted string / integer value.
Result<void, Error> read_string_field(LineFormatEntry& entry, NameSet& seen, std::string& slot);
Result<void, Error> read_optional_string_field(LineFormatEntry& entry, NameSet& seen,
                                                              std::optional<std::string>& slot);
Result<void, Error> read_optional_integer_field(LineFormatEntry& entry, NameSet& seen,
                                                               std::optional<std::int64_t>& slot);

}  // namespace vemra::line::detail
