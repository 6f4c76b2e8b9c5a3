// Sub-blocks of units and targets: tags, tag entries, parts, plural, meta,
// comments with their origin, and adjacent contexts.
#include "vemra/line/detail/unit_sub_blocks.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"

namespace vemra::line::detail {

namespace {

// Decodes the blocks nested in units and targets, each into its own record. A decoder is called
// after the block's opening line has been consumed and takes that block's depth; it hands
// read_block the depth of the entries, one deeper, and a callback that fills the record through
// captured references. A callback that meets a nested block must decode it completely before
// returning, since all share one lexer. Once-only fields go through `seen`, repeatable keyed
// entries through separate key sets, and a failure anywhere discards the record being built.
Result<std::vector<NativePart>, Error> decode_parts_block(LineFormatLexer& lexer, std::uint64_t depth) {
    std::vector<NativePart> parts;
    // Both line names may repeat, so nothing is ever added to this set; read_block simply takes
    // one.
    NameSet none;
    auto read = read_block(lexer, depth + 1, "parts", {}, none, [&](LineFormatEntry& entry) -> Status {
        // Here the line kind and value come before the name.
        VEMRA_TRY(expect_kind(entry, EntryKind::property));
        VEMRA_TRY(expect_value(entry, ValueKind::quoted_string));
        // Text and code go into one vector in reading order, because their sequence is what
        // rebuilds the string.
        if (entry.name == "text") {
            parts.push_back(NativePart::text_part(std::move(entry.value.text)));
        } else if (entry.name == "code") {
            parts.push_back(NativePart::code_part(std::move(entry.value.text)));
        } else {
            return err(unknown_entry_diagnostic(entry, "parts"));
        }
        return {};
    });
    VEMRA_TRY(read);
    return parts;
}

// A once-only enumeration word; `what` names it in the message of a word outside the set.
template <class Code, class Parse>
Status read_word_field(LineFormatEntry& entry, NameSet& seen, std::string_view what, Parse&& parse, Code& slot) {
    // Checks for a repeat and for a bare word before parsing, so `parse` only sees identifier
    // text.
    VEMRA_TRY(read_once_property(entry, seen, ValueKind::identifier));
    auto code = parse(entry.value.text);
    // A word outside the set fails and leaves the slot as it was; the message quotes the word and
    // points at the entry's line.
    if (!code) {
        return err(span_diagnostic(entry.span, DiagnosticKind::invalid_value,
                                   "invalid " + std::string(what) + " value " + quote_for_message(entry.value.text)));
    }
    slot = *code;
    return {};
}

// Reads the body of one keyed tag. The key stays with read_keyed_tag, and errors say "tag" for
// source, target and plain tags alike.
Result<NativeTie, Error> decode_tag_entry(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTie tie;
    NameSet seen;
    NameSet attribute_names;
    auto read = read_block(lexer, depth + 1, "tag", {"id", "type"}, seen, [&](LineFormatEntry& entry) -> Status {
        const std::string& name = entry.name;
        if (name == "id") return read_string_field(entry, seen, tie.id);
        if (name == "type") return read_word_field(entry, seen, "type", parse_tie_type, tie.type);
        // `attribute` lines may repeat with different keys, so they are tracked by attribute_names
        // rather than by `seen`.
        if (name == "attribute") return read_map_entry(entry, tie.attributes, attribute_names);
        if (name == "attribute_data") return read_string_field(entry, seen, tie.attribute_data);
        // Both integers share the same checks; the conditional below selects which member receives
        // the value. Each name is still tracked separately, so a tag may carry both.
        if (name == "position" || name == "order") {
            VEMRA_TRY(read_once_property(entry, seen, ValueKind::integer));
            (name == "position" ? tie.position : tie.order) = entry.value.integer;
            return {};
        }
        if (name == "pair_id") return read_optional_string_field(entry, seen, tie.pair_id);
        if (name == "original_name") return read_optional_string_field(entry, seen, tie.original_name);
        if (name == "original_text") return read_optional_string_field(entry, seen, tie.original_text);
        return err(unknown_entry_diagnostic(entry, "tag"));
    });
    VEMRA_TRY(read);
    return tie;
}

// A keyed tag block: named block first, then the key, then the body.
Status read_keyed_tag(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry, std::string_view key_word,
                    NativeTagMap& map, NameSet& keys) {
    VEMRA_TRY(expect_kind(entry, EntryKind::named_block));
    // A repeated key is reported at its opening line, before its body is read. Each map has its
    // own set, passed in by the caller.
    if (keys.count(entry.label) != 0) return err(duplicate_key_diagnostic(key_word, entry.label, entry.span));
    keys.insert(entry.label);
    VEMRA_TRY_ASSIGN(auto&& tie, decode_tag_entry(lexer, depth));
    // The label can be moved only now, after the key checks have used it, and a tag whose body
    // fails never reaches the map.
    map.emplace_back(std::move(entry.label), std::move(tie));
    return {};
}

// The target slot is a plain vector, so an empty block and a missing one leave the same result.
// Only `seen` can notice a second block, which is why that check comes first.
Status read_parts(LineFormatLexer& lexer, std::uint64_t depth, LineFormatEntry& entry, NameSet& seen,
                std::vector<NativePart>& slot) {
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::block));
    VEMRA_TRY_ASSIGN(auto&& parts, decode_parts_block(lexer, depth));
    slot = std::move(parts);
    return {};
}

// No field is demanded, so an empty origin block gives an origin with nothing set.
Result<NativeOrigin, Error> decode_origin_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeOrigin origin;
    NameSet seen;
    NameSet extension_keys;
    auto read = read_block(lexer, depth + 1, "origin", {}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "system") return read_optional_string_field(entry, seen, origin.system);
        if (entry.name == "project") return read_optional_string_field(entry, seen, origin.project);
        if (entry.name == "creator_id") return read_optional_string_field(entry, seen, origin.creator_id);
        if (entry.name == "extension") return read_map_entry(entry, origin.extensions, extension_keys);
        return err(unknown_entry_diagnostic(entry, "origin"));
    });
    VEMRA_TRY(read);
    return origin;
}

}  // namespace

// Decodes the unit form of tags, with source and target sides separate. At depth 1 its entries are
// at 2, and the fields inside a `source_tag` block are at 3.
Result<NativeTags, Error> decode_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTags tags;
    NameSet seen;
    // Two sets allow the same key once on each side: `source_tag "a"` and `target_tag "a"` can
    // stand together, while a second `source_tag "a"` is refused.
    NameSet source_keys;
    NameSet target_keys;
    auto read = read_block(lexer, depth + 1, "tags", {}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "source_tag") {
            return read_keyed_tag(lexer, depth + 1, entry, "source tag key", tags.source_tag_map, source_keys);
        }
        if (entry.name == "target_tag") {
            return read_keyed_tag(lexer, depth + 1, entry, "target tag key", tags.target_tag_map, target_keys);
        }
        // The parts blocks may each occur once, whereas the tag entries above repeat and are
        // limited only by their keys.
        if (entry.name == "source_parts") return read_parts(lexer, depth + 1, entry, seen, tags.source_parts);
        if (entry.name == "target_parts") return read_parts(lexer, depth + 1, entry, seen, tags.target_parts);
        return err(unknown_entry_diagnostic(entry, "tags"));
    });
    VEMRA_TRY(read);
    return tags;
}

// The form used inside a locale's target block: one side only, so a single key set and the shorter
// names `tag` and `parts`. A `source_tag` line here is an unknown entry.
Result<NativeTargetTags, Error> decode_target_tags_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeTargetTags tags;
    NameSet seen;
    NameSet keys;
    auto read = read_block(lexer, depth + 1, "target tags", {}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "tag") return read_keyed_tag(lexer, depth + 1, entry, "tag key", tags.tag_map, keys);
        if (entry.name == "parts") return read_parts(lexer, depth + 1, entry, seen, tags.parts);
        return err(unknown_entry_diagnostic(entry, "target tags"));
    });
    VEMRA_TRY(read);
    return tags;
}

Result<NativePlural, Error> decode_plural_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativePlural plural;
    NameSet seen;
    NameSet extension_keys;
    // `variant` is the one name listed for read_block, and it is also the one plural field the
    // serialiser writes unconditionally.
    auto read = read_block(lexer, depth + 1, "plural", {"variant"}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "variant") return read_string_field(entry, seen, plural.variant);
        if (entry.name == "count") return read_optional_integer_field(entry, seen, plural.count);
        if (entry.name == "category") {
            // read_word_field needs a plain slot while plural.category is optional, so the word
            // goes through a local and the optional stays empty if reading fails.
            NativePluralCategory category{};
            VEMRA_TRY(read_word_field(entry, seen, "category", parse_plural_category, category));
            plural.category = category;
            return {};
        }
        if (entry.name == "extension") return read_map_entry(entry, plural.extensions, extension_keys);
        return err(unknown_entry_diagnostic(entry, "plural"));
    });
    VEMRA_TRY(read);
    return plural;
}

// Serves units and targets alike. Every field may be missing, and an empty block gives a default
// record, indistinguishable from having no meta block.
Result<NativeMeta, Error> decode_meta_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeMeta meta;
    NameSet seen;
    NameSet extension_keys;
    auto read = read_block(lexer, depth + 1, "meta", {}, seen, [&](LineFormatEntry& entry) -> Status {
        const std::string& name = entry.name;
        if (name == "usage_count") return read_optional_integer_field(entry, seen, meta.usage_count);
        if (name == "last_used") return read_optional_string_field(entry, seen, meta.last_used);
        if (name == "first_used") return read_optional_string_field(entry, seen, meta.first_used);
        if (name == "created") return read_optional_string_field(entry, seen, meta.created);
        if (name == "updated") return read_optional_string_field(entry, seen, meta.updated);
        if (name == "max_length") return read_optional_integer_field(entry, seen, meta.max_length);
        if (name == "min_length") return read_optional_integer_field(entry, seen, meta.min_length);
        if (name == "extension") return read_map_entry(entry, meta.extensions, extension_keys);
        // The meta block has its own wording for unknown names.
        return err(span_diagnostic(entry.span, DiagnosticKind::unknown_field,
                                   "unknown field " + quote_for_message(name) + " in meta"));
    });
    VEMRA_TRY(read);
    return meta;
}

// Reads one comment; the callers append the result to their lists, so repeats are not checked
// here.
Result<NativeComment, Error> decode_comment_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeComment comment;
    NameSet seen;
    NameSet extension_keys;
    auto read = read_block(lexer, depth + 1, "comment", {"context"}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "context") return read_string_field(entry, seen, comment.context);
        if (entry.name == "timestamp") return read_optional_string_field(entry, seen, comment.timestamp);
        if (entry.name == "context_key") return read_optional_string_field(entry, seen, comment.context_key);
        if (entry.name == "origin") {
            // The repeat and kind checks must precede the decoding, which starts consuming lines
            // from the lexer.
            VEMRA_TRY(check_new_field(seen, entry));
            VEMRA_TRY(expect_kind(entry, EntryKind::block));
            // The origin is a block among the comment's entries, so it gets their depth. For a
            // comment in a unit at depth 1 that is 2, and the origin's fields are read at 3.
            VEMRA_TRY_ASSIGN(auto&& origin, decode_origin_block(lexer, depth + 1));
            // Set even when the origin block was empty, so its presence survives reading and
            // writing.
            comment.origin = std::move(origin);
            return {};
        }
        if (entry.name == "extension") return read_map_entry(entry, comment.extensions, extension_keys);
        return err(unknown_entry_diagnostic(entry, "comment"));
    });
    VEMRA_TRY(read);
    return comment;
}

// Serves both previous_context and next_context, so errors call either one "context". Its `source`
// and `target` are plain optional strings, without the locale blocks a unit allows.
Result<NativeAdjacentContext, Error> decode_context_block(LineFormatLexer& lexer, std::uint64_t depth) {
    NativeAdjacentContext context;
    NameSet seen;
    NameSet extension_keys;
    auto read = read_block(lexer, depth + 1, "context", {}, seen, [&](LineFormatEntry& entry) -> Status {
        if (entry.name == "unit_id") return read_optional_string_field(entry, seen, context.unit_id);
        if (entry.name == "source") return read_optional_string_field(entry, seen, context.source);
        if (entry.name == "target") return read_optional_string_field(entry, seen, context.target);
        if (entry.name == "extension") return read_map_entry(entry, context.extensions, extension_keys);
        return err(unknown_entry_diagnostic(entry, "context"));
    });
    VEMRA_TRY(read);
    return context;
}

}  // namespace vemra::line::detail
