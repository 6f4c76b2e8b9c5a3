// The canonical layout of the document block and of unit blocks: fixed
// order, default and empty values left out.
#include "vemra/line/detail/unit_serialiser.hpp"

namespace vemra::line::detail {

namespace {

// Writes the document header and each unit as lines through a LineSink, in one fixed order
// whatever order the input had. The two public functions write whole top-level blocks and call the
// helpers for nested ones, passing depths that grow by one per level. Absent optionals and certain
// default values produce no line, while an optional holding an empty string is still written. The
// sink is the only shared state, and the first failing write ends the rendering, with earlier
// lines already handed over.
Status optional_string(LineSink& sink, std::uint64_t depth, std::string_view name, const std::optional<std::string>& text) {
    if (!text) return {};
    return sink.string_field(depth, name, *text);
}

// Tests for presence, not for zero: a count of 0 that was set is written, unlike the plain
// integers in render_tag_entry.
Status optional_integer(LineSink& sink, std::uint64_t depth, std::string_view name, const std::optional<std::int64_t>& value) {
    if (!value) return {};
    return sink.integer_field(depth, name, *value);
}

// `unknown` stands for no status and gives no line.
Status render_status(LineSink& sink, std::uint64_t depth, NativeStatus status) {
    if (status == NativeStatus::unknown) return {};
    return sink.word_field(depth, "status", status_text(status));
}

Status render_tag_entry(LineSink& sink, std::uint64_t depth, std::string_view name, const std::string& key,
                        const NativeTie& tie) {
    // The same layout serves `tag`, `source_tag` and `target_tag`; only the opening name differs.
    VEMRA_TRY(sink.open_named_block(depth, name, key));
    // `id` and `type` are written unconditionally, matching the names decode_tag_entry lists for
    // its block.
    VEMRA_TRY(sink.string_field(depth + 1, "id", tie.id));
    VEMRA_TRY(sink.word_field(depth + 1, "type", tie_type_text(tie.type)));
    VEMRA_TRY(sink.map_lines(depth + 1, "attribute", tie.attributes));
    // VEMRA_TRY stands unbraced under `if` and `for` throughout this code, so the macro has to
    // remain a single statement.
    if (!tie.attribute_data.empty()) VEMRA_TRY(sink.string_field(depth + 1, "attribute_data", tie.attribute_data));
    // Zero means the default for position and order, so an explicit `position = 0` in the input is
    // not written back.
    if (tie.position != 0) VEMRA_TRY(sink.integer_field(depth + 1, "position", tie.position));
    if (tie.order != 0) VEMRA_TRY(sink.integer_field(depth + 1, "order", tie.order));
    VEMRA_TRY(optional_string(sink, depth + 1, "pair_id", tie.pair_id));
    VEMRA_TRY(optional_string(sink, depth + 1, "original_name", tie.original_name));
    VEMRA_TRY(optional_string(sink, depth + 1, "original_text", tie.original_text));
    return sink.close_block(depth);
}

Status render_tag_map(LineSink& sink, std::uint64_t depth, std::string_view name, const NativeTagMap& map) {
    // Follows the map's own order without sorting; the decoder appends entries as it reads them,
    // so tags come out in the order they came in.
    for (const auto& [key, tie] : map) VEMRA_TRY(render_tag_entry(sink, depth, name, key, tie));
    return {};
}

Status render_parts_block(LineSink& sink, std::uint64_t depth, std::string_view name, const std::vector<NativePart>& parts) {
    // An empty list gives no block at all, so an empty `parts {` block in the input disappears
    // when written back.
    if (parts.empty()) return {};
    VEMRA_TRY(sink.open_block(depth, name));
    for (const NativePart& part : parts) {
        // Parts share two line names and their order carries the content, so text "Hi " followed
        // by code "x" must come out as exactly those two lines in that order. Any kind other than
        // text is written as `code`.
        VEMRA_TRY(sink.string_field(depth + 1, part.kind == NativePartKind::text ? "text" : "code", part.value));
    }
    return sink.close_block(depth);
}

// The depth is a parameter because a plural sits at 1 in a unit and at 2 in a target.
Status render_plural_block(LineSink& sink, std::uint64_t depth, const NativePlural& plural) {
    VEMRA_TRY(sink.open_block(depth, "plural"));
    VEMRA_TRY(sink.string_field(depth + 1, "variant", plural.variant));
    VEMRA_TRY(optional_integer(sink, depth + 1, "count", plural.count));
    if (plural.category) VEMRA_TRY(sink.word_field(depth + 1, "category", plural_category_text(*plural.category)));
    VEMRA_TRY(sink.map_lines(depth + 1, "extension", plural.extensions));
    return sink.close_block(depth);
}

Status render_meta_block(LineSink& sink, std::uint64_t depth, const NativeMeta& meta) {
    // is_default() alone decides whether the block appears, so a new NativeMeta field must count
    // there too, or a meta holding only that field would vanish.
    if (meta.is_default()) return {};
    VEMRA_TRY(sink.open_block(depth, "meta"));
    VEMRA_TRY(optional_integer(sink, depth + 1, "usage_count", meta.usage_count));
    VEMRA_TRY(optional_string(sink, depth + 1, "last_used", meta.last_used));
    VEMRA_TRY(optional_string(sink, depth + 1, "first_used", meta.first_used));
    VEMRA_TRY(optional_string(sink, depth + 1, "created", meta.created));
    VEMRA_TRY(optional_string(sink, depth + 1, "updated", meta.updated));
    VEMRA_TRY(optional_integer(sink, depth + 1, "max_length", meta.max_length));
    VEMRA_TRY(optional_integer(sink, depth + 1, "min_length", meta.min_length));
    VEMRA_TRY(sink.map_lines(depth + 1, "extension", meta.extensions));
    return sink.close_block(depth);
}

// Comments occur in units at depth 1 and in targets at depth 2, so an origin's fields land at 3 or
// 4.
Status render_comment_block(LineSink& sink, std::uint64_t depth, const NativeComment& comment) {
    VEMRA_TRY(sink.open_block(depth, "comment"));
    VEMRA_TRY(sink.string_field(depth + 1, "context", comment.context));
    VEMRA_TRY(optional_string(sink, depth + 1, "timestamp", comment.timestamp));
    // Depends on the origin being present, not on its content: one without fields is written as an
    // empty block, which decode_origin_block accepts.
    if (comment.origin) {
        const NativeOrigin& origin = *comment.origin;
        VEMRA_TRY(sink.open_block(depth + 1, "origin"));
        VEMRA_TRY(optional_string(sink, depth + 2, "system", origin.system));
        VEMRA_TRY(optional_string(sink, depth + 2, "project", origin.project));
        VEMRA_TRY(optional_string(sink, depth + 2, "creator_id", origin.creator_id));
        VEMRA_TRY(sink.map_lines(depth + 2, "extension", origin.extensions));
        VEMRA_TRY(sink.close_block(depth + 1));
    }
    VEMRA_TRY(optional_string(sink, depth + 1, "context_key", comment.context_key));
    VEMRA_TRY(sink.map_lines(depth + 1, "extension", comment.extensions));
    return sink.close_block(depth);
}

Status render_comments(LineSink& sink, std::uint64_t depth, const std::vector<NativeComment>& comments) {
    for (const NativeComment& comment : comments) VEMRA_TRY(render_comment_block(sink, depth, comment));
    return {};
}

// The depths are fixed because contexts occur only directly inside a unit: the block at 1, its
// fields at 2.
Status render_context_block(LineSink& sink, std::string_view name, const NativeAdjacentContext& context) {
    VEMRA_TRY(sink.open_block(1, name));
    VEMRA_TRY(optional_string(sink, 2, "unit_id", context.unit_id));
    VEMRA_TRY(optional_string(sink, 2, "source", context.source));
    VEMRA_TRY(optional_string(sink, 2, "target", context.target));
    VEMRA_TRY(sink.map_lines(2, "extension", context.extensions));
    return sink.close_block(1);
}

// Targets also sit only directly inside a unit, hence fixed depths. Status follows the text here,
// whereas in a unit it comes after the meta block.
Status render_target_block(LineSink& sink, const std::string& locale, const NativeTarget& target) {
    VEMRA_TRY(sink.open_named_block(1, "target", locale));
    VEMRA_TRY(optional_string(sink, 2, "text", target.text));
    VEMRA_TRY(render_status(sink, 2, target.status));
    // A tags record that is present but empty still gets its block, which keeps it distinct from
    // an absent one when read back.
    if (target.tags) {
        VEMRA_TRY(sink.open_block(2, "tags"));
        VEMRA_TRY(render_tag_map(sink, 3, "tag", target.tags->tag_map));
        VEMRA_TRY(render_parts_block(sink, 3, "parts", target.tags->parts));
        VEMRA_TRY(sink.close_block(2));
    }
    if (target.plural) VEMRA_TRY(render_plural_block(sink, 2, *target.plural));
    VEMRA_TRY(render_meta_block(sink, 2, target.meta));
    VEMRA_TRY(render_comments(sink, 2, target.comments));
    VEMRA_TRY(sink.map_lines(2, "extension", target.extensions));
    return sink.close_block(1);
}

// The unit form keeps source and target tags apart under their own line names; a target's own tags
// use plain `tag` and `parts` instead.
Status render_tags_block(LineSink& sink, const NativeTags& tags) {
    VEMRA_TRY(sink.open_block(1, "tags"));
    VEMRA_TRY(render_tag_map(sink, 2, "source_tag", tags.source_tag_map));
    VEMRA_TRY(render_tag_map(sink, 2, "target_tag", tags.target_tag_map));
    VEMRA_TRY(render_parts_block(sink, 2, "source_parts", tags.source_parts));
    VEMRA_TRY(render_parts_block(sink, 2, "target_parts", tags.target_parts));
    return sink.close_block(1);
}

}  // namespace

// Writes the format marker and the document block, which come before any unit in the layout.
Status render_document_block(LineSink& sink, const NativeDocumentHeader& header) {
    VEMRA_TRY(sink.raw_line("@vemra 1"));
    // The block is opened with a raw line, and close_block(0) at the end supplies the matching
    // brace.
    VEMRA_TRY(sink.raw_line("document {"));
    VEMRA_TRY(sink.string_field(1, "source_locale", header.source_locale));
    VEMRA_TRY(optional_string(sink, 1, "target_locale", header.target_locale));
    VEMRA_TRY(sink.string_list_field("target_locales", header.target_locales));
    // The version is left out when it equals k_default_format_version, so changing that constant
    // changes which documents carry the line.
    if (header.format_version != k_default_format_version) {
        VEMRA_TRY(sink.string_field(1, "format_version", header.format_version));
    }
    // These two are plain strings, so empty counts as absent; the optional fields around them
    // would write an empty string.
    if (!header.export_origin.empty()) VEMRA_TRY(sink.string_field(1, "export_origin", header.export_origin));
    if (!header.export_timestamp.empty()) VEMRA_TRY(sink.string_field(1, "export_timestamp", header.export_timestamp));
    VEMRA_TRY(optional_string(sink, 1, "source_language", header.source_language));
    VEMRA_TRY(optional_string(sink, 1, "target_language", header.target_language));
    VEMRA_TRY(sink.string_list_field("target_languages", header.target_languages));
    VEMRA_TRY(sink.map_lines(1, "extension", header.extensions));
    return sink.close_block(0);
}

Status render_unit_block(LineSink& sink, std::string_view unit_id, const NativeUnit& unit) {
    // The separator goes before the unit, so the first unit is also set off from whatever precedes
    // it.
    VEMRA_TRY(sink.blank_line());
    VEMRA_TRY(sink.open_named_block(0, "unit", unit_id));
    // Written even when empty, because decode_unit_block refuses a unit without a `source` line.
    VEMRA_TRY(sink.string_field(1, "source", unit.source));
    VEMRA_TRY(optional_string(sink, 1, "target", unit.target));
    // These blocks share the name `target` with the property above; the reader tells them apart by
    // the form of the line.
    for (const auto& [locale, target] : unit.targets) VEMRA_TRY(render_target_block(sink, locale, target));
    if (unit.plural) VEMRA_TRY(render_plural_block(sink, 1, *unit.plural));
    if (unit.tags) VEMRA_TRY(render_tags_block(sink, *unit.tags));
    VEMRA_TRY(render_meta_block(sink, 1, unit.meta));
    VEMRA_TRY(render_status(sink, 1, unit.status));
    VEMRA_TRY(render_comments(sink, 1, unit.comments));
    if (unit.previous_context) VEMRA_TRY(render_context_block(sink, "previous_context", *unit.previous_context));
    if (unit.next_context) VEMRA_TRY(render_context_block(sink, "next_context", *unit.next_context));
    VEMRA_TRY(sink.map_lines(1, "extension", unit.extensions));
    return sink.close_block(0);
}

}  // namespace vemra::line::detail
