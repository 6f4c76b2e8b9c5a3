// One step inside a block, and the field rules that every block applies.
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/core/text.hpp"

namespace vemra::line::detail {

Result<void, LineFormatDiagnostic> check_entry_depth(const LineFormatLine& line, std::uint64_t depth) {
    if (line.depth == depth) return {};
    return err(span_diagnostic(content_span(line), DiagnosticKind::indentation,
                               "expected " + std::to_string(2 * depth) + " spaces of indentation, found " +
                                   std::to_string(line.indent)));
}

Result<BlockStep, LineFormatDiagnostic> read_block_entry(LineFormatLexer& lexer, std::uint64_t depth,
                                                         std::string_view block_name) {
    auto next = lexer.read_significant_line();
    if (!next) return err(std::move(next).error());
    if (!next.value()) {
        return err(lexer.at_next_line(DiagnosticKind::unclosed_block, "unclosed " + std::string(block_name) + " block"));
    }
    const LineFormatLine& line = *next.value();
    BlockStep step;
    if (line.content() == "}") {
        if (line.depth + 1 == depth) {
            step.end = true;
            step.brace_span = content_span(line);
            return step;
        }
        return err(diagnostic_at(line, DiagnosticKind::indentation,
                                 "closing brace for " + std::string(block_name) + " has the wrong indentation", 0));
    }
    auto depth_ok = check_entry_depth(line, depth);
    if (!depth_ok) return err(std::move(depth_ok).error());
    auto entry = classify_line(line);
    if (!entry) return err(std::move(entry).error());
    step.entry = std::move(entry).value();
    return step;
}

Result<void, LineFormatDiagnostic> check_new_field(NameSet& seen, const LineFormatEntry& entry) {
    if (seen.insert(entry.name).second) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::duplicate,
                               "duplicate field " + quote_for_message(entry.name)));
}

Result<void, LineFormatDiagnostic> expect_kind(const LineFormatEntry& entry, EntryKind kind) {
    if (entry.kind == kind) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::syntax,
                               entry.name + " must be a " + std::string(entry_kind_word(kind))));
}

Result<void, LineFormatDiagnostic> expect_value(const LineFormatEntry& entry, ValueKind kind) {
    if (entry.value.kind == kind) return {};
    return err(span_diagnostic(entry.span, DiagnosticKind::value_kind,
                               entry.name + " requires a " + std::string(value_kind_word(kind))));
}

LineFormatDiagnostic unknown_entry_diagnostic(const LineFormatEntry& entry, std::string_view block_name) {
    return span_diagnostic(entry.span, DiagnosticKind::unknown_field,
                           "unknown field or block " + quote_for_message(entry.name) + " in " +
                               std::string(block_name));
}

LineFormatDiagnostic duplicate_key_diagnostic(std::string_view word, std::string_view key, const LineFormatSpan& span) {
    return span_diagnostic(span, DiagnosticKind::duplicate,
                           "duplicate " + std::string(word) + " " + quote_for_message(key));
}

LineFormatDiagnostic missing_field_diagnostic(std::string_view block_name, std::string_view field,
                                              const LineFormatSpan& brace) {
    return span_diagnostic(brace, DiagnosticKind::missing_field,
                           std::string(block_name) + " block is missing required field " + quote_for_message(field));
}

Result<void, LineFormatDiagnostic> read_map_entry(LineFormatEntry& entry, NativeExtensions& pairs, NameSet& keys) {
    auto kind = expect_kind(entry, EntryKind::named_property);
    if (!kind) return kind;
    if (keys.count(entry.label) != 0) return err(duplicate_key_diagnostic("map key", entry.label, entry.span));
    if (entry.value.kind != ValueKind::quoted_string) {
        return err(span_diagnostic(entry.span, DiagnosticKind::value_kind, "map value requires a quoted string"));
    }
    keys.insert(entry.label);
    pairs.emplace_back(std::move(entry.label), std::move(entry.value.text));
    return {};
}

namespace {

Result<void, LineFormatDiagnostic> property_checks(LineFormatEntry& entry, NameSet& seen, ValueKind kind) {
    auto fresh = check_new_field(seen, entry);
    if (!fresh) return fresh;
    auto shape = expect_kind(entry, EntryKind::property);
    if (!shape) return shape;
    return expect_value(entry, kind);
}

}  // namespace

Result<void, LineFormatDiagnostic> read_string_field(LineFormatEntry& entry, NameSet& seen, std::string& slot) {
    auto ok = property_checks(entry, seen, ValueKind::quoted_string);
    if (!ok) return ok;
    slot = std::move(entry.value.text);
    return {};
}

Result<void, LineFormatDiagnostic> read_optional_string_field(LineFormatEntry& entry, NameSet& seen,
                                                              std::optional<std::string>& slot) {
    auto ok = property_checks(entry, seen, ValueKind::quoted_string);
    if (!ok) return ok;
    slot = std::move(entry.value.text);
    return {};
}

Result<void, LineFormatDiagnostic> read_optional_integer_field(LineFormatEntry& entry, NameSet& seen,
                                                               std::optional<std::int64_t>& slot) {
    auto ok = property_checks(entry, seen, ValueKind::integer);
    if (!ok) return ok;
    slot = entry.value.integer;
    return {};
}

}  // namespace vemra::line::detail
