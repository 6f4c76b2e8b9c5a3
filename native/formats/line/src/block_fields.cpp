// One step inside a block, and the field rules that every block applies.
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/core/text.hpp"

namespace vemra::line::detail {

// Turns the lines of a block into checked fields. A block decoder calls read_block_entry in a
// loop, gets either the end of the block or one classified entry, and passes that entry to a field
// reader, which checks it and moves its value into the decoder's slot. The decoder owns the
// NameSet and must keep it for the whole block, since it records which names or keys were met. The
// first fault is returned as a diagnostic with its position, and the slot stays as it was.
Status check_entry_depth(const LineFormatLine& line, std::uint64_t depth) {
    if (line.depth == depth) return {};
    return err(span_diagnostic(content_span(line), DiagnosticKind::indentation,
                               "expected " + std::to_string(2 * depth) + " spaces of indentation, found " +
                                   std::to_string(line.indent)));
}

Result<BlockStep, Error> read_block_entry(LineFormatLexer& lexer, std::uint64_t depth,
                                                         std::string_view block_name) {
    VEMRA_TRY_ASSIGN(auto&& next, lexer.read_significant_line());
    if (!next) {
        return err(lexer.at_next_line(DiagnosticKind::unclosed_block, "unclosed " + std::string(block_name) + " block"));
    }
    const LineFormatLine& line = *next;
    BlockStep step;
    // Tested before the entry depth check, which would refuse a correct brace for being one level
    // too shallow.
    if (line.content() == "}") {
        // `depth` is that of the entries, so the brace must sit one level out: with depth 1,
        // entries have two spaces and the brace none. Adding 1 on the left avoids an unsigned wrap
        // when depth is 0.
        if (line.depth + 1 == depth) {
            step.end = true;
            // Kept so that a missing field can be reported at the brace.
            step.brace_span = content_span(line);
            return step;
        }
        return err(diagnostic_at(line, DiagnosticKind::indentation,
                                 "closing brace for " + std::string(block_name) + " has the wrong indentation", 0));
    }
    VEMRA_TRY(check_entry_depth(line, depth));
    VEMRA_TRY_ASSIGN(auto&& entry, classify_line(line));
    step.entry = std::move(entry);
    return step;
}

Status check_new_field(NameSet& seen, const LineFormatEntry& entry) {
    // The same insert tests and records the name, so a field refused later for its kind still
    // counts as met.
    if (seen.insert(entry.name).second) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::duplicate,
                               "duplicate field " + quote_for_message(entry.name)));
}

Status expect_kind(const LineFormatEntry& entry, EntryKind kind) {
    if (entry.kind == kind) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::syntax,
                               entry.name + " must be a " + std::string(entry_kind_word(kind))));
}

Status expect_value(const LineFormatEntry& entry, ValueKind kind) {
    if (entry.value.kind == kind) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::value_kind,
                               entry.name + " requires a " + std::string(value_kind_word(kind))));
}

Error unknown_entry_diagnostic(const LineFormatEntry& entry, std::string_view block_name) {
    return span_diagnostic(entry.span, DiagnosticKind::unknown_field,
                           "unknown field or block " + quote_for_message(entry.name) + " in " +
                               std::string(block_name));
}

Error duplicate_key_diagnostic(std::string_view word, std::string_view key, const SourceSpan& span) {
    return span_diagnostic(span, DiagnosticKind::duplicate,
                           "duplicate " + std::string(word) + " " + quote_for_message(key));
}

Error missing_field_diagnostic(std::string_view block_name, std::string_view field,
                                              const SourceSpan& brace) {
    return span_diagnostic(brace, DiagnosticKind::missing_field,
                           std::string(block_name) + " block is missing required field " + quote_for_message(field));
}

Status read_map_entry(LineFormatEntry& entry, NativeExtensions& pairs, NameSet& keys) {
    VEMRA_TRY(expect_kind(entry, EntryKind::named_property));
    // Map entries share one name, so repeats are judged by label. A repeated key with a wrong
    // value kind is reported as a duplicate.
    if (keys.count(entry.label) != 0) return err(duplicate_key_diagnostic("map key", entry.label, entry.span));
    if (entry.value.kind != ValueKind::quoted_string) {
        return err(span_diagnostic(entry.span, DiagnosticKind::value_kind, "map value requires a quoted string"));
    }
    // The set takes its copy before the next line moves the label away; in the other order it
    // would record a moved-from string.
    keys.insert(entry.label);
    pairs.emplace_back(std::move(entry.label), std::move(entry.value.text));
    return {};
}

Status read_once_property(LineFormatEntry& entry, NameSet& seen, ValueKind kind) {
    // The order decides the report: a second `source_locale` holding an integer is a duplicate,
    // not a value-kind fault.
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::property));
    return expect_value(entry, kind);
}

Status read_string_field(LineFormatEntry& entry, NameSet& seen, std::string& slot) {
    VEMRA_TRY(read_once_property(entry, seen, ValueKind::quoted_string));
    slot = std::move(entry.value.text);
    return {};
}

Status read_optional_string_field(LineFormatEntry& entry, NameSet& seen,
                                                              std::optional<std::string>& slot) {
    VEMRA_TRY(read_once_property(entry, seen, ValueKind::quoted_string));
    slot = std::move(entry.value.text);
    return {};
}

Status read_optional_integer_field(LineFormatEntry& entry, NameSet& seen,
                                                               std::optional<std::int64_t>& slot) {
    VEMRA_TRY(read_once_property(entry, seen, ValueKind::integer));
    slot = entry.value.integer;
    return {};
}

}  // namespace vemra::line::detail
