// Sub-blocks of units and targets: tags, tag entries, parts, plural, meta,
// comments with their origin, and adjacent contexts.
#include "vemra/line/detail/unit_sub_blocks.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"

namespace vemra::line::detail {

namespace {

Result<std::vector<NativePart>, Error> decode_parts_block(LineFormatLexer& lexer, std::uint64_t depth) {
    std::vector<NativePart> parts;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "parts"));
        if (step.end) return parts;
        LineFormatEntry& entry = step.entry;
        // Here the line kind and value come before the name.
        VEMRA_TRY(expect_kind(entry, EntryKind::property));
        VEMRA_TRY(expect_value(entry, ValueKind::quoted_string));
        if (entry.name == "text") {
            parts.push_back(NativePart::text_part(std::move(entry.value.text)));
        } else if (entry.name == "code") {
            parts.push_back(NativePart::code_part(std::move(entry.value.text)));
        } else {
            return err(unknown_entry_diagnostic(entry, "parts"));
        }
    }
}

Result<void, Error> read_once_property(LineFormatEntry& entry, NameSet& seen, ValueKind kind) {
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::property));
    return expect_value(entry, kind);
}

Result<NativeTie, Error> decode_tag_entry(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTie tie;
    NameSet seen;
    NameSet attribute_names;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "tag"));
        if (step.end) {
            for (std::string_view required : {"id", "type"}) {
                if (seen.count(required) == 0) {
                    return err(missing_field_diagnostic("tag", required, step.brace_span));
                }
            }
            return tie;
        }
        LineFormatEntry& entry = step.entry;
        const std::string& name = entry.name;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

// A keyed tag block: named block first, then the key, then the body.
Result<void, Error> read_keyed_tag(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry,
                                                  std::string_view key_word, NativeTagMap& map, NameSet& keys) {
    VEMRA_TRY(expect_kind(entry, EntryKind::named_block));
    if (keys.count(entry.label) != 0) return err(duplicate_key_diagnostic(key_word, entry.label, entry.span));
    keys.insert(entry.label);
    VEMRA_TRY_ASSIGN(auto&& tie, decode_tag_entry(lexer, depth));
    map.emplace_back(std::move(entry.label), std::move(tie));
    return {};
}

Result<void, Error> read_parts(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry,
                                              NameSet& seen, std::vector<NativePart>& slot) {
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::block));
    VEMRA_TRY_ASSIGN(auto&& parts, decode_parts_block(lexer, depth));
    slot = std::move(parts);
    return {};
}

Result<NativeOrigin, Error> decode_origin_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeOrigin origin;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "origin"));
        if (step.end) return origin;
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

}  // namespace

Result<NativeTags, Error> decode_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTags tags;
    NameSet seen;
    NameSet source_keys;
    NameSet target_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "tags"));
        if (step.end) return tags;
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

Result<NativeTargetTags, Error> decode_target_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTargetTags tags;
    NameSet seen;
    NameSet keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "target tags"));
        if (step.end) return tags;
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
        if (entry.name == "tag") {
            done = read_keyed_tag(lexer, depth + 1, entry, "tag key", tags.tag_map, keys);
        } else if (entry.name == "parts") {
            done = read_parts(lexer, depth + 1, entry, seen, tags.parts);
        } else {
            return err(unknown_entry_diagnostic(entry, "target tags"));
        }
        VEMRA_TRY(done);
    }
}

Result<NativePlural, Error> decode_plural_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativePlural plural;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "plural"));
        if (step.end) {
            if (seen.count("variant") == 0) return err(missing_field_diagnostic("plural", "variant", step.brace_span));
            return plural;
        }
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

Result<NativeMeta, Error> decode_meta_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeMeta meta;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "meta"));
        if (step.end) return meta;
        LineFormatEntry& entry = step.entry;
        const std::string& name = entry.name;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

Result<NativeComment, Error> decode_comment_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeComment comment;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "comment"));
        if (step.end) {
            if (seen.count("context") == 0) return err(missing_field_diagnostic("comment", "context", step.brace_span));
            return comment;
        }
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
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
                VEMRA_TRY_ASSIGN(auto&& origin, decode_origin_block(lexer, depth + 1));
                comment.origin = std::move(origin);
            }
        } else if (entry.name == "extension") {
            done = read_map_entry(entry, comment.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "comment"));
        }
        VEMRA_TRY(done);
    }
}

Result<NativeAdjacentContext, Error> decode_context_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeAdjacentContext context;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, depth + 1, "context"));
        if (step.end) return context;
        LineFormatEntry& entry = step.entry;
        Result<void, Error> done{};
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
        VEMRA_TRY(done);
    }
}

}  // namespace vemra::line::detail
