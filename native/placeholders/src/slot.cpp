/*
 * Turns a slot whose text may hold projected tokens back into its resolved form. The parts are
 * walked once, building two strings side by side: a reconstruction with the tokens in place, which
 * must equal the given text, and the resolved text, where runtime tokens give way to their
 * original text. Projection metadata is read from tag map attributes, and ProjectedSequence checks
 * that the tokens are numbered in order under one prefix. Entries for runtime placeholders are
 * dropped, and the others are kept without their projection attributes.
 */
#include "vemra/placeholders/slot.hpp"

#include <unordered_map>

#include "vemra/placeholders/projection.hpp"

namespace vemra::placeholders {
namespace {

// An unsigned 64-bit decimal: one optional leading "+", then digits only.
std::optional<std::uint64_t> parse_sequence(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit cannot overflow. With value
        // 1844674407370955161, a final 5 gives exactly UINT64_MAX and passes, while a 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Has three outcomes: an empty optional when no attribute is projection metadata, a filled one
// when sequence, token and kind each appear once with valid values, and an error for anything
// partial, repeated or unreadable.
Result<std::optional<ProjectionMetadata>, Error> read_projection_metadata(std::string_view key,
                                                                           const NativeExtensions& attributes) {
    bool any = false;
    std::optional<std::uint64_t> sequence;
    const std::string* token = nullptr;
    std::optional<ProjectionKind> kind;
    bool valid = true;
    for (const auto& [name, value] : attributes) {
        if (!is_projection_metadata_key(name)) continue;
        any = true;
        if (name == k_sequence_attribute) {
            const std::optional<std::uint64_t> read = parse_sequence(value);
            valid = valid && !sequence.has_value() && read.has_value();
            // An unreadable number is stored as 0 so that the attribute counts as seen; valid is
            // already false, so the 0 is never returned.
            sequence = read.has_value() ? read : std::optional<std::uint64_t>(0);
        } else if (name == k_token_attribute) {
            valid = valid && token == nullptr;
            token = &value;
        } else if (name == k_kind_attribute) {
            const bool known = value == k_runtime_kind || value == k_inline_kind;
            valid = valid && !kind.has_value() && known;
            // An unknown kind lands on inline_code here, but valid is false by then and the result
            // is an error.
            kind = value == k_runtime_kind ? ProjectionKind::runtime : ProjectionKind::inline_code;
        }
    }
    if (!any) return std::optional<ProjectionMetadata>();
    if (!valid || !sequence.has_value() || token == nullptr || !kind.has_value()) {
        return core::err(tag_map_entry_already_projected(key));
    }
    return std::optional<ProjectionMetadata>(ProjectionMetadata{*kind, *sequence, *token});
}

Status ProjectedSequence::accept(const ProjectionMetadata& metadata) {
    VEMRA_TRY_ASSIGN(const ProjectedToken token, parse_projected_token(metadata.token));
    // The number inside the token, the sequence attribute and the running count must all agree.
    // State changes only on success, so a rejected entry leaves expected_ and prefix_ as they
    // were.
    if (metadata.sequence != token.number || token.number != expected_) {
        return core::err(projected_sequence_mismatch(expected_, token.number));
    }
    if (!prefix_.has_value()) {
        // The first accepted token fixes the prefix that later ones must share.
        prefix_.emplace(token.prefix);
    } else if (*prefix_ != token.prefix) {
        return core::err(invalid_projected_token(metadata.token));
    }
    ++expected_;
    return {};
}

bool has_projection_metadata(const NativeTagMap& tag_map) noexcept {
    for (const auto& entry : tag_map) {
        for (const auto& attribute : entry.second.attributes) {
            if (is_projection_metadata_key(attribute.first)) return true;
        }
    }
    return false;
}

void push_text_run(std::vector<NativePart>& runs, std::string_view text) {
    if (text.empty()) return;
    // Joining onto a preceding text run means that runs built through here never hold two text
    // parts in a row, even where a restored placeholder sits between two texts.
    if (!runs.empty() && runs.back().kind == core::NativePartKind::text) {
        runs.back().value.append(text);
    } else {
        runs.push_back(NativePart::text_part(std::string(text)));
    }
}

// Returns a pointer into entries, or null when every key is referenced, so the map must outlive
// the result.
const NativeTagMap::value_type* first_unreferenced_entry(const NativeTagMap& entries,
                                                         const std::unordered_set<std::string_view>& keys) {
    for (const auto& entry : entries) {
        if (!keys.contains(entry.first)) return &entry;
    }
    return nullptr;
}

NativeTie strip_projection_metadata(const NativeTie& entry) {
    NativeTie copy = entry;
    std::erase_if(copy.attributes, [](const auto& attribute) { return is_projection_metadata_key(attribute.first); });
    return copy;
}

Result<NormalizedSlot, Error> normalize_slot(std::string_view text, const std::vector<NativePart>& parts,
                                             const NativeTagMap& tag_map) {
    std::unordered_map<std::string_view, const NativeTie*> entries;
    entries.reserve(tag_map.size());
    for (const auto& [key, tie] : tag_map) {
        // The lookup table borrows keys and entries from tag_map, and a second entry with the same
        // key is an error rather than being ignored.
        if (!entries.emplace(key, &tie).second) return core::err(duplicate_tag_map_key(key));
    }
    NormalizedSlot slot;
    // Without parts the text is taken as already resolved; runs and kept_entries stay empty, and a
    // tag map entry would have nothing to refer to it.
    if (parts.empty()) {
        if (!tag_map.empty()) return core::err(tag_map_entry_without_code_part(tag_map.front().first));
        slot.resolved_text.assign(text);
        return slot;
    }
    static const std::optional<core::NativeTieType> placeholder_type = core::parse_tie_type(k_placeholder_tie_type);
    std::string reconstruction;
    reconstruction.reserve(text.size());
    std::unordered_set<std::string_view> referenced;
    std::unordered_set<std::string_view> removed;
    ProjectedSequence sequence;
    for (const NativePart& part : parts) {
        if (part.kind == core::NativePartKind::text) {
            if (part.value.empty()) continue;
            reconstruction.append(part.value);
            slot.resolved_text.append(part.value);
            push_text_run(slot.runs, part.value);
            continue;
        }
        const std::string& key = part.ref();
        // Each entry may be referenced by one code part only.
        if (!referenced.insert(key).second) return core::err(duplicate_code_part_reference(key));
        const auto found = entries.find(key);
        if (found == entries.end()) return core::err(code_part_without_tag_map_entry(key));
        const NativeTie& tie = *found->second;
        VEMRA_TRY_ASSIGN(const std::optional<ProjectionMetadata> metadata, read_projection_metadata(key, tie.attributes));
        // Code without projection metadata has no token in the text, so it adds a run but nothing
        // to either string.
        if (!metadata.has_value()) {
            slot.runs.push_back(NativePart::code_part(key));
            continue;
        }
        reconstruction.append(metadata->token);
        VEMRA_TRY(sequence.accept(*metadata));
        // Inline code has a token in the text, so it counts in the reconstruction, but it stays a
        // code part and adds nothing to the resolved text.
        if (metadata->kind == ProjectionKind::inline_code) {
            slot.runs.push_back(NativePart::code_part(key));
            continue;
        }
        if (tie.type != placeholder_type) return core::err(tag_map_entry_already_projected(key));
        if (!tie.original_text.has_value()) return core::err(runtime_placeholder_without_original(key));
        // With parts "Hi ", a runtime code whose token is T and original is {name}, and "!", the
        // text must be "Hi T!" and the resolved text becomes "Hi {name}!" in a single text run.
        slot.resolved_text.append(*tie.original_text);
        push_text_run(slot.runs, *tie.original_text);
        removed.insert(key);
    }
    if (reconstruction != text) return core::err(text_parts_mismatch());
    if (const auto* entry = first_unreferenced_entry(tag_map, referenced)) {
        return core::err(tag_map_entry_without_code_part(entry->first));
    }
    // Each removed key was found in tag_map, whose keys are unique by now, so the subtraction
    // cannot go below zero.
    slot.kept_entries.reserve(tag_map.size() - removed.size());
    for (const auto& [key, tie] : tag_map) {
        if (!removed.contains(key)) slot.kept_entries.emplace_back(key, strip_projection_metadata(tie));
    }
    return slot;
}

}  // namespace vemra::placeholders
