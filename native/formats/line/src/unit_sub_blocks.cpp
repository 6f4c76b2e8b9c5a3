// Sub-blocks of units and targets: tags, tag entries, parts, plural, meta,
// comments with their origin, and adjacent contexts.
#include "vemra/line/detail/unit_sub_blocks.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"

namespace vemra::line::detail {

namespace {

Result<std::vector<NativePart>, LineFormatDiagnostic> decode_parts_block(LineFormatLexer& lexer, std::uint64_t depth) {
    std::vector<NativePart> parts;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "parts");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return parts;
        LineFormatEntry& entry = step.value().entry;
        // Here the line kind and value come before the name.
        auto shape = expect_kind(entry, EntryKind::property);
        if (!shape) return err(std::move(shape).error());
        auto value = expect_value(entry, ValueKind::quoted_string);
        if (!value) return err(std::move(value).error());
        if (entry.name == "text") {
            parts.push_back(NativePart::text_part(std::move(entry.value.text)));
        } else if (entry.name == "code") {
            parts.push_back(NativePart::code_part(std::move(entry.value.text)));
        } else {
            return err(unknown_entry_diagnostic(entry, "parts"));
        }
    }
}

Result<void, LineFormatDiagnostic> read_once_property(LineFormatEntry& entry, NameSet& seen, ValueKind kind) {
    auto fresh = check_new_field(seen, entry);
    if (!fresh) return fresh;
    auto shape = expect_kind(entry, EntryKind::property);
    if (!shape) return shape;
    return expect_value(entry, kind);
}

Result<NativeTie, LineFormatDiagnostic> decode_tag_entry(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTie tie;
    NameSet seen;
    NameSet attribute_names;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "tag");
        if (!step) return err(std::move(step).error());
        if (step.value().end) {
            for (std::string_view required : {"id", "type"}) {
                if (seen.count(required) == 0) {
                    return err(missing_field_diagnostic("tag", required, step.value().brace_span));
                }
            }
            return tie;
        }
        LineFormatEntry& entry = step.value().entry;
        const std::string& name = entry.name;
        Result<void, LineFormatDiagnostic> done{};
        if (name == "id") {
            done = read_string_field(entry, seen, tie.id);
        } else if (name == "type") {
            done = read_once_property(entry, seen, ValueKind::identifier);
            if (done) {
                auto type = parse_tie_type(entry.value.text);
                if (!type) {
                    return err(span_diagnostic(entry.span, DiagnosticKind::invalid_value,
                                               "invalid type value " + quote_for_message(entry.value.text)));
                }
                tie.type = *type;
            }
        } else if (name == "attribute") {
            done = read_map_entry(entry, tie.attributes, attribute_names);
        } else if (name == "attribute_data") {
            done = read_string_field(entry, seen, tie.attribute_data);
        } else if (name == "position" || name == "order") {
            done = read_once_property(entry, seen, ValueKind::integer);
            if (done) (name == "position" ? tie.position : tie.order) = entry.value.integer;
        } else if (name == "pair_id") {
            done = read_optional_string_field(entry, seen, tie.pair_id);
        } else if (name == "original_name") {
            done = read_optional_string_field(entry, seen, tie.original_name);
        } else if (name == "original_text") {
            done = read_optional_string_field(entry, seen, tie.original_text);
        } else {
            return err(unknown_entry_diagnostic(entry, "tag"));
        }
        if (!done) return err(std::move(done).error());
    }
}

// A keyed tag block: named block first, then the key, then the body.
Result<void, LineFormatDiagnostic> read_keyed_tag(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry,
                                                  std::string_view key_word, NativeTagMap& map, NameSet& keys) {
    auto shape = expect_kind(entry, EntryKind::named_block);
    if (!shape) return shape;
    if (keys.count(entry.label) != 0) return err(duplicate_key_diagnostic(key_word, entry.label, entry.span));
    keys.insert(entry.label);
    auto tie = decode_tag_entry(lexer, depth);
    if (!tie) return err(std::move(tie).error());
    map.emplace_back(std::move(entry.label), std::move(tie).value());
    return {};
}

Result<void, LineFormatDiagnostic> read_parts(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry,
                                              NameSet& seen, std::vector<NativePart>& slot) {
    auto fresh = check_new_field(seen, entry);
    if (!fresh) return fresh;
    auto shape = expect_kind(entry, EntryKind::block);
    if (!shape) return shape;
    auto parts = decode_parts_block(lexer, depth);
    if (!parts) return err(std::move(parts).error());
    slot = std::move(parts).value();
    return {};
}

Result<NativeOrigin, LineFormatDiagnostic> decode_origin_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeOrigin origin;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "origin");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return origin;
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "system") {
            done = read_optional_string_field(entry, seen, origin.system);
        } else if (entry.name == "project") {
            done = read_optional_string_field(entry, seen, origin.project);
        } else if (entry.name == "creator_id") {
            done = read_optional_string_field(entry, seen, origin.creator_id);
        } else if (entry.name == "extension") {
            done = read_map_entry(entry, origin.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "origin"));
        }
        if (!done) return err(std::move(done).error());
    }
}

}  // namespace

Result<NativeTags, LineFormatDiagnostic> decode_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTags tags;
    NameSet seen;
    NameSet source_keys;
    NameSet target_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "tags");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return tags;
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "source_tag") {
            done = read_keyed_tag(lexer, depth + 1, entry, "source tag key", tags.source_tag_map, source_keys);
        } else if (entry.name == "target_tag") {
            done = read_keyed_tag(lexer, depth + 1, entry, "target tag key", tags.target_tag_map, target_keys);
        } else if (entry.name == "source_parts") {
            done = read_parts(lexer, depth + 1, entry, seen, tags.source_parts);
        } else if (entry.name == "target_parts") {
            done = read_parts(lexer, depth + 1, entry, seen, tags.target_parts);
        } else {
            return err(unknown_entry_diagnostic(entry, "tags"));
        }
        if (!done) return err(std::move(done).error());
    }
}

Result<NativeTargetTags, LineFormatDiagnostic> decode_target_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTargetTags tags;
    NameSet seen;
    NameSet keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "target tags");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return tags;
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "tag") {
            done = read_keyed_tag(lexer, depth + 1, entry, "tag key", tags.tag_map, keys);
        } else if (entry.name == "parts") {
            done = read_parts(lexer, depth + 1, entry, seen, tags.parts);
        } else {
            return err(unknown_entry_diagnostic(entry, "target tags"));
        }
        if (!done) return err(std::move(done).error());
    }
}

Result<NativePlural, LineFormatDiagnostic> decode_plural_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativePlural plural;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "plural");
        if (!step) return err(std::move(step).error());
        if (step.value().end) {
            if (seen.count("variant") == 0) return err(missing_field_diagnostic("plural", "variant", step.value().brace_span));
            return plural;
        }
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "variant") {
            done = read_string_field(entry, seen, plural.variant);
        } else if (entry.name == "count") {
            done = read_optional_integer_field(entry, seen, plural.count);
        } else if (entry.name == "category") {
            done = read_once_property(entry, seen, ValueKind::identifier);
            if (done) {
                auto category = parse_plural_category(entry.value.text);
                if (!category) {
                    return err(span_diagnostic(entry.span, DiagnosticKind::invalid_value,
                                               "invalid category value " + quote_for_message(entry.value.text)));
                }
                plural.category = *category;
            }
        } else if (entry.name == "extension") {
            done = read_map_entry(entry, plural.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "plural"));
        }
        if (!done) return err(std::move(done).error());
    }
}

Result<NativeMeta, LineFormatDiagnostic> decode_meta_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeMeta meta;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "meta");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return meta;
        LineFormatEntry& entry = step.value().entry;
        const std::string& name = entry.name;
        Result<void, LineFormatDiagnostic> done{};
        if (name == "usage_count") {
            done = read_optional_integer_field(entry, seen, meta.usage_count);
        } else if (name == "last_used") {
            done = read_optional_string_field(entry, seen, meta.last_used);
        } else if (name == "first_used") {
            done = read_optional_string_field(entry, seen, meta.first_used);
        } else if (name == "created") {
            done = read_optional_string_field(entry, seen, meta.created);
        } else if (name == "updated") {
            done = read_optional_string_field(entry, seen, meta.updated);
        } else if (name == "max_length") {
            done = read_optional_integer_field(entry, seen, meta.max_length);
        } else if (name == "min_length") {
            done = read_optional_integer_field(entry, seen, meta.min_length);
        } else if (name == "extension") {
            done = read_map_entry(entry, meta.extensions, extension_keys);
        } else {
            // The meta block has its own wording for unknown names.
            return err(span_diagnostic(entry.span, DiagnosticKind::unknown_field,
                                       "unknown field " + quote_for_message(name) + " in meta"));
        }
        if (!done) return err(std::move(done).error());
    }
}

Result<NativeComment, LineFormatDiagnostic> decode_comment_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeComment comment;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "comment");
        if (!step) return err(std::move(step).error());
        if (step.value().end) {
            if (seen.count("context") == 0) return err(missing_field_diagnostic("comment", "context", step.value().brace_span));
            return comment;
        }
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "context") {
            done = read_string_field(entry, seen, comment.context);
        } else if (entry.name == "timestamp") {
            done = read_optional_string_field(entry, seen, comment.timestamp);
        } else if (entry.name == "context_key") {
            done = read_optional_string_field(entry, seen, comment.context_key);
        } else if (entry.name == "origin") {
            done = check_new_field(seen, entry);
            if (done) done = expect_kind(entry, EntryKind::block);
            if (done) {
                auto origin = decode_origin_block(lexer, depth + 1);
                if (!origin) return err(std::move(origin).error());
                comment.origin = std::move(origin).value();
            }
        } else if (entry.name == "extension") {
            done = read_map_entry(entry, comment.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "comment"));
        }
        if (!done) return err(std::move(done).error());
    }
}

Result<NativeAdjacentContext, LineFormatDiagnostic> decode_context_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeAdjacentContext context;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        auto step = read_block_entry(lexer, depth + 1, "context");
        if (!step) return err(std::move(step).error());
        if (step.value().end) return context;
        LineFormatEntry& entry = step.value().entry;
        Result<void, LineFormatDiagnostic> done{};
        if (entry.name == "unit_id") {
            done = read_optional_string_field(entry, seen, context.unit_id);
        } else if (entry.name == "source") {
            done = read_optional_string_field(entry, seen, context.source);
        } else if (entry.name == "target") {
            done = read_optional_string_field(entry, seen, context.target);
        } else if (entry.name == "extension") {
            done = read_map_entry(entry, context.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "context"));
        }
        if (!done) return err(std::move(done).error());
    }
}

}  // namespace vemra::line::detail
