// The unit block and its per-locale target blocks.
#include "vemra/line/detail/unit_block.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/line/detail/unit_sub_blocks.hpp"

namespace vemra::line::detail {

namespace {

constexpr std::uint64_t k_unit_entry_depth = 1;
constexpr std::uint64_t k_target_entry_depth = 2;

Result<NativeStatus, LineFormatDiagnostic> decode_status_field(const LineFormatEntry& entry) {
    auto value = expect_value(entry, ValueKind::identifier);
    if (!value) return err(std::move(value).error());
    auto status = parse_status_word(entry.value.text);
    if (!status) {
        return err(span_diagnostic(entry.span, DiagnosticKind::invalid_value,
                                   "invalid status value " + quote_for_message(entry.value.text)));
    }
    return *status;
}

Result<void, LineFormatDiagnostic> read_status(LineFormatEntry& entry, NameSet& seen, NativeStatus& slot) {
    auto fresh = check_new_field(seen, entry);
    if (!fresh) return fresh;
    auto shape = expect_kind(entry, EntryKind::property);
    if (!shape) return shape;
    auto status = decode_status_field(entry);
    if (!status) return err(std::move(status).error());
    slot = status.value();
    return {};
}

// A once-only block: seen check, line kind, then its decoder.
template <class Record, class Decode>
Result<void, LineFormatDiagnostic> read_once_block(LineFormatEntry& entry, NameSet& seen, std::optional<Record>& slot,
                                                   Decode&& decode) {
    auto fresh = check_new_field(seen, entry);
    if (!fresh) return fresh;
    auto shape = expect_kind(entry, EntryKind::block);
    if (!shape) return shape;
    auto record = decode();
    if (!record) return err(std::move(record).error());
    slot = std::move(record).value();
    return {};
}

Result<NativeTarget, LineFormatDiagnostic> decode_target_block(LineFormatLexer& lexer) {
    constexpr std::uint64_t depth = k_target_entry_depth - 1;
    NativeTarget target;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, k_target_entry_depth, "target");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return target;
        LineFormatEntry& entry = step.value().entry;
        const std::string& name = entry.name;
        Result<void, LineFormatDiagnostic> done{};
        if (name == "text") {
            done = read_optional_string_field(entry, seen, target.text);
        } else if (name == "status") {
            done = read_status(entry, seen, target.status);
        } else if (name == "tags") {
            done = read_once_block(entry, seen, target.tags, [&] { return decode_target_tags_block(lexer, depth + 1); });
        } else if (name == "plural") {
            done = read_once_block(entry, seen, target.plural, [&] { return decode_plural_block(lexer, depth + 1); });
        } else if (name == "meta") {
            std::optional<NativeMeta> meta;
            done = read_once_block(entry, seen, meta, [&] { return decode_meta_block(lexer, depth + 1); });
            if (done && meta) target.meta = std::move(*meta);
        } else if (name == "comment") {
            done = expect_kind(entry, EntryKind::block);
            if (done) {
                auto comment = decode_comment_block(lexer, depth + 1);
                if (!comment) return err(std::move(comment).error());
                target.comments.push_back(std::move(comment).value());
            }
        } else if (name == "extension") {
            done = read_map_entry(entry, target.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "target"));
        }
        if (!done) return err(std::move(done).error());
    }
}

}  // namespace

Result<NativeUnit, LineFormatDiagnostic> decode_unit_block(LineFormatLexer& lexer) {
    constexpr std::uint64_t depth = k_unit_entry_depth - 1;
    NativeUnit unit;
    NameSet seen;
    NameSet locales;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, k_unit_entry_depth, "unit");
        if (!step) return err(std::move(step).error());
        if (step.value().end) {
            if (seen.count("source") == 0) return err(missing_field_diagnostic("unit", "source", step.value().brace_span));
            return unit;
        }
        LineFormatEntry& entry = step.value().entry;
        const std::string& name = entry.name;
        Result<void, LineFormatDiagnostic> done{};
        if (name == "source") {
            done = read_string_field(entry, seen, unit.source);
        } else if (name == "target" && entry.kind == EntryKind::property) {
            done = read_optional_string_field(entry, seen, unit.target);
        } else if (name == "target") {
            done = expect_kind(entry, EntryKind::named_block);
            if (done) {
                if (locales.count(entry.label) != 0) {
                    return err(duplicate_key_diagnostic("target locale", entry.label, entry.span));
                }
                locales.insert(entry.label);
                auto target = decode_target_block(lexer);
                if (!target) return err(std::move(target).error());
                unit.targets.emplace_back(std::move(entry.label), std::move(target).value());
            }
        } else if (name == "status") {
            done = read_status(entry, seen, unit.status);
        } else if (name == "plural") {
            done = read_once_block(entry, seen, unit.plural, [&] { return decode_plural_block(lexer, depth + 1); });
        } else if (name == "tags") {
            done = read_once_block(entry, seen, unit.tags, [&] { return decode_tags_block(lexer, depth + 1); });
        } else if (name == "meta") {
            std::optional<NativeMeta> meta;
            done = read_once_block(entry, seen, meta, [&] { return decode_meta_block(lexer, depth + 1); });
            if (done && meta) unit.meta = std::move(*meta);
        } else if (name == "comment") {
            done = expect_kind(entry, EntryKind::block);
            if (done) {
                auto comment = decode_comment_block(lexer, depth + 1);
                if (!comment) return err(std::move(comment).error());
                unit.comments.push_back(std::move(comment).value());
            }
        } else if (name == "previous_context") {
            done = read_once_block(entry, seen, unit.previous_context,
                                   [&] { return decode_context_block(lexer, depth + 1); });
        } else if (name == "next_context") {
            done = read_once_block(entry, seen, unit.next_context,
                                   [&] { return decode_context_block(lexer, depth + 1); });
        } else if (name == "extension") {
            done = read_map_entry(entry, unit.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "unit"));
        }
        if (!done) return err(std::move(done).error());
    }
}

}  // namespace vemra::line::detail
