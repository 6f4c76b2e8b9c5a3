/*
 * Puts the original text back where a unit holds projected tokens. A slot with parts or a tag map
 * of its own is resolved from that data by normalize_slot. A target that is bare text is resolved
 * by SourceTokenIndex, which looks its tokens up in the tag map of the source. That map has to
 * keep its metadata until the last target is done, so the resolved source is computed first but
 * stored last.
 */
#include "vemra/placeholders/resolution.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vemra/placeholders/projection.hpp"
#include "vemra/placeholders/slot.hpp"

namespace vemra::placeholders {
namespace {

using core::NativePart;
using core::NativeTagMap;

struct ResolvedSlot {
    std::string text;
    NativeTagMap tag_map;
    std::vector<NativePart> parts;
};

// A slot without projection metadata comes back as an unchanged copy, even if its parts do not fit
// its text; only a projected slot is checked and normalized.
Result<ResolvedSlot, Error> resolve_marked_slot(const std::string& text, const std::vector<NativePart>& parts,
                                                const NativeTagMap& tag_map) {
    if (!has_projection_metadata(tag_map)) return ResolvedSlot{text, tag_map, parts};
    VEMRA_TRY_ASSIGN(NormalizedSlot slot, normalize_slot(text, parts, tag_map));
    return ResolvedSlot{std::move(slot.resolved_text), std::move(slot.kept_entries), std::move(slot.runs)};
}

// The tokens the source of one unit handed out, read once per unit and only
// when some text of the unit holds the token start.
class SourceTokenIndex {
public:
    // Keeps a reference to the map, and later pointers to its ties, so the map must not change
    // while the index is in use.
    explicit SourceTokenIndex(const NativeTagMap& source_tag_map) : source_(source_tag_map) {}

    // Call this before resolve_unmarked. Only the first entry with metadata is read here;
    // build_entries checks the others once a text needs them. Without such an entry no token start
    // is set and every text counts as unmarked.
    Status find_token_start() {
        for (const auto& [key, tie] : source_) {
            VEMRA_TRY_ASSIGN(const std::optional<ProjectionMetadata> metadata,
                             read_projection_metadata(key, tie.attributes));
            if (!metadata.has_value()) continue;
            VEMRA_TRY_ASSIGN(const ProjectedToken token, parse_projected_token(metadata->token));
            if (token.number != metadata->sequence) {
                return core::err(projected_sequence_mismatch(metadata->sequence, token.number));
            }
            // The token "{VEMRA_0123456789ABCDEF_P3}" gives the start "{VEMRA_0123456789ABCDEF_P",
            // which all tokens of this source share.
            token_start_ = "{" + std::string(token.prefix) + "_P";
            break;
        }
        return {};
    }

    // Nothing when the text holds no token start.
    Result<std::optional<ResolvedSlot>, Error> resolve_unmarked(const std::string& text) {
        // Text without the token start is left alone, even when the source has tokens. Once a
        // single start is found, the text has to contain every token of the source exactly once.
        if (!token_start_.has_value() || text.find(*token_start_) == std::string::npos) {
            return std::optional<ResolvedSlot>();
        }
        VEMRA_TRY(build_entries());
        std::vector<bool> used(entries_.size(), false);
        // Opening codes not closed yet, innermost last. The pointers hold because entries_ does
        // not grow during the loop.
        std::vector<const Entry*> open;
        ResolvedSlot out;
        std::size_t pos = 0;
        while (true) {
            const std::size_t at = text.find(*token_start_, pos);
            if (at == std::string::npos) {
                append_text(out, std::string_view(text).substr(pos));
                break;
            }
            append_text(out, std::string_view(text).substr(pos, at - pos));
            const std::size_t close = text.find('}', at);
            if (close == std::string::npos) return core::err(invalid_projected_token(first_chars(text, at)));
            // Both braces belong to the token: in "ab{T_P1}c" it starts at 2, closes at 7 and is 6
            // bytes long.
            const std::string_view token = std::string_view(text).substr(at, close + 1 - at);
            // Only the form matters here, so a malformed token is reported as invalid and not as
            // unknown.
            VEMRA_TRY(parse_projected_token(token));
            const auto found = by_token_.find(std::string(token));
            if (found == by_token_.end()) return core::err(unknown_target_token(token));
            if (used[found->second]) return core::err(repeated_target_token(token));
            used[found->second] = true;
            const Entry& entry = entries_[found->second];
            // A runtime placeholder turns back into plain text and leaves neither a code part nor
            // a tag-map entry behind.
            if (entry.kind == ProjectionKind::runtime) {
                if (entry.tie->type != placeholder_type()) return core::err(tag_map_entry_already_projected(entry.id));
                if (!entry.tie->original_text.has_value()) {
                    return core::err(runtime_placeholder_without_original(entry.id));
                }
                append_text(out, *entry.tie->original_text);
            } else {
                // Only codes with a pair id have to nest; others may stand anywhere in the text.
                if (entry.tie->pair_id.has_value()) {
                    const std::string_view type = core::tie_type_text(entry.tie->type);
                    if (type.ends_with(".open")) {
                        open.push_back(&entry);
                    } else if (type.ends_with(".close")) {
                        // A closing code must match the innermost open one. Open 1, open 2, close
                        // 2, close 1 passes, while close 1 straight after open 2 is an error.
                        if (open.empty() || !open.back()->tie->pair_id.has_value() ||
                            *open.back()->tie->pair_id != *entry.tie->pair_id) {
                            return core::err(misplaced_inline_token(token));
                        }
                        open.pop_back();
                    }
                }
                // An inline code lives on in the parts alone: its token is dropped and nothing
                // takes its place in the text.
                out.parts.push_back(NativePart::code_part(entry.id));
            }
            // Goes on after the token in the input, so original text just put back is not searched
            // for tokens.
            pos = close + 1;
        }
        // Runs in source order, so the error names the first missing token as the source has them.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!used[i]) return core::err(missing_target_token(entries_[i].token));
        }
        if (!open.empty()) return core::err(misplaced_inline_token(open.back()->token));
        // Entries keep the order of the source, even where the translation has moved the codes
        // around.
        for (const Entry& entry : entries_) {
            if (entry.kind == ProjectionKind::inline_code) {
                out.tag_map.emplace_back(entry.id, strip_projection_metadata(*entry.tie));
            }
        }
        return std::optional<ResolvedSlot>(std::move(out));
    }

private:
    struct Entry {
        std::string id;
        // Points into the source tag map, which the index does not own.
        const core::NativeTie* tie;
        std::string token;
        ProjectionKind kind;
    };

    static core::NativeTieType placeholder_type() {
        static const core::NativeTieType type = *core::parse_tie_type(k_placeholder_tie_type);
        return type;
    }

    // Text and parts grow together, so that the parts go on describing the same text.
    static void append_text(ResolvedSlot& out, std::string_view text) {
        out.text.append(text);
        push_text_run(out.parts, text);
    }

    // The first characters of an unterminated token, for its error.
    static std::string first_chars(const std::string& text, std::size_t at) {
        std::size_t end = at;
        // Counts UTF-8 characters, not bytes: each step takes a lead byte and the continuation
        // bytes after it, so a character of three bytes counts once and is not cut in half.
        for (std::size_t count = 0; end < text.size() && count < k_max_quoted_token_chars; ++count) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        }
        return text.substr(at, end - at);
    }

    Status build_entries() {
        // Built for the first text that needs it and reused for the other targets of the unit.
        if (built_) return {};
        std::optional<std::string> prefix;
        for (const auto& [key, tie] : source_) {
            VEMRA_TRY_ASSIGN(std::optional<ProjectionMetadata> metadata, read_projection_metadata(key, tie.attributes));
            if (!metadata.has_value()) continue;
            VEMRA_TRY_ASSIGN(const ProjectedToken token, parse_projected_token(metadata->token));
            if (token.number != metadata->sequence) {
                return core::err(projected_sequence_mismatch(metadata->sequence, token.number));
            }
            if (!prefix.has_value()) prefix.emplace(token.prefix);
            // All tokens of a source must share one prefix and differ from one another, as one
            // token start is searched for and each token has to lead to one entry.
            if (*prefix != token.prefix || by_token_.contains(metadata->token)) {
                return core::err(invalid_projected_token(metadata->token));
            }
            entries_.push_back({key, &tie, std::move(metadata->token), metadata->kind});
            // Reads the token from the stored entry, since the line above has moved it out of the
            // metadata. Positions are kept instead of pointers because entries_ may still move as
            // it grows.
            by_token_.emplace(entries_.back().token, entries_.size() - 1);
        }
        built_ = true;
        return {};
    }

    const NativeTagMap& source_;
    std::optional<std::string> token_start_;
    bool built_ = false;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> by_token_;
};

// The index is null when the unit has no tags, and then bare text stays as it is. Tags that are
// present but empty count as bare text too.
Status resolve_target(core::NativeTarget& target, SourceTokenIndex* index) {
    if (!target.text.has_value()) {
        // Parts or tags without a text to belong to are an error; a target with neither is simply
        // skipped.
        if (target.tags.has_value() && (!target.tags->tag_map.empty() || !target.tags->parts.empty())) {
            return core::err(text_parts_mismatch());
        }
        return {};
    }
    const bool had_tags = target.tags.has_value();
    ResolvedSlot result;
    if (had_tags && (!target.tags->tag_map.empty() || !target.tags->parts.empty())) {
        VEMRA_TRY_ASSIGN(result, resolve_marked_slot(*target.text, target.tags->parts, target.tags->tag_map));
    } else {
        std::optional<ResolvedSlot> unmarked;
        if (index != nullptr) {
            VEMRA_TRY_ASSIGN(unmarked, index->resolve_unmarked(*target.text));
        }
        if (!unmarked.has_value()) return {};  // nothing to change
        result = std::move(*unmarked);
    }
    target.text = std::move(result.text);
    // A target that had tags keeps them, even if they end up empty. One without gets them only
    // when there is something to store, so restoring runtime placeholders alone adds none.
    if (had_tags || !result.tag_map.empty() || !result.parts.empty()) {
        target.tags = core::NativeTargetTags{std::move(result.tag_map), std::move(result.parts)};
    }
    return {};
}

}  // namespace

// Takes the unit by value and returns it only on success, so an error never hands back a
// half-resolved unit.
Result<core::NativeUnit, Error> resolve_unit_placeholders(core::NativeUnit unit) {
    if (!unit.tags.has_value()) {
        for (auto& entry : unit.targets) VEMRA_TRY(resolve_target(entry.second, nullptr));
        return unit;
    }
    core::NativeTags& tags = *unit.tags;
    // Held back until the end: storing it now would strip the tag map that the index is about to
    // read.
    VEMRA_TRY_ASSIGN(ResolvedSlot source, resolve_marked_slot(unit.source, tags.source_parts, tags.source_tag_map));
    SourceTokenIndex index(tags.source_tag_map);
    VEMRA_TRY(index.find_token_start());
    if (unit.target.has_value()) {
        ResolvedSlot target;
        // A target with parts or tags of its own is resolved from them alone, and the index is not
        // asked.
        if (!tags.target_parts.empty() || !tags.target_tag_map.empty()) {
            VEMRA_TRY_ASSIGN(target, resolve_marked_slot(*unit.target, tags.target_parts, tags.target_tag_map));
        } else {
            VEMRA_TRY_ASSIGN(std::optional<ResolvedSlot> unmarked, index.resolve_unmarked(*unit.target));
            // A target without tokens keeps its text and gets empty parts and an empty tag map.
            target = unmarked.has_value() ? std::move(*unmarked) : ResolvedSlot{*unit.target, {}, {}};
        }
        unit.target = std::move(target.text);
        tags.target_tag_map = std::move(target.tag_map);
        tags.target_parts = std::move(target.parts);
    }
    for (auto& entry : unit.targets) VEMRA_TRY(resolve_target(entry.second, &index));
    // From here on the metadata in the source tag map is gone, so the index must not be used
    // again.
    unit.source = std::move(source.text);
    tags.source_tag_map = std::move(source.tag_map);
    tags.source_parts = std::move(source.parts);
    return unit;
}

}  // namespace vemra::placeholders
