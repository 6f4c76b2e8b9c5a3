// Block-level reading of the line format: one entry at a time inside a
// block, and the field rules every block shares.
#pragma once

#include <cstdint>
#include <initializer_list>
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

Status check_entry_depth(const LineFormatLine& line, std::uint64_t depth);
Result<BlockStep, Error> read_block_entry(LineFormatLexer& lexer, std::uint64_t depth,
                                                         std::string_view block_name);

// Field rules.
Status check_new_field(NameSet& seen, const LineFormatEntry& entry);
Status expect_kind(const LineFormatEntry& entry, EntryKind kind);
Status expect_value(const LineFormatEntry& entry, ValueKind kind);
Error unknown_entry_diagnostic(const LineFormatEntry& entry, std::string_view block_name);
Error duplicate_key_diagnostic(std::string_view word, std::string_view key, const SourceSpan& span);
Error missing_field_diagnostic(std::string_view block_name, std::string_view field,
                                              const SourceSpan& brace);

// Reads the entries of one block up to its closing brace, handing each to
// `field` (a callable LineFormatEntry& -> Status); at the brace,
// the first of `required` that `seen` lacks is reported as missing.
template <class Field>
Status read_block(LineFormatLexer& lexer, std::uint64_t depth, std::string_view block_name,
                               std::initializer_list<std::string_view> required, const NameSet& seen,
                               Field&& field) {
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth, block_name));
        if (step.end) {
            for (std::string_view name : required) {
                if (seen.count(name) == 0) return err(missing_field_diagnostic(block_name, name, step.brace_span));
            }
            return {};
        }
        VEMRA_TRY(field(step.entry));
    }
}

// A once-only property of the given value kind (the value is left in the entry).
Status read_once_property(LineFormatEntry& entry, NameSet& seen, ValueKind kind);
// `name "key" = "value"` appended to pairs, keys unique.
Status read_map_entry(LineFormatEntry& entry, NativeExtensions& pairs, NameSet& keys);
// A once-only property with a quoted string / integer value.
Status read_string_field(LineFormatEntry& entry, NameSet& seen, std::string& slot);
Status read_optional_string_field(LineFormatEntry& entry, NameSet& seen,
                                                              std::optional<std::string>& slot);
Status read_optional_integer_field(LineFormatEntry& entry, NameSet& seen,
                                                               std::optional<std::int64_t>& slot);

}  // namespace vemra::line::detail
