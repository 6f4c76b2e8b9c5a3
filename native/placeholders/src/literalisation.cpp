/*
 * Turns projected placeholders in a unit into ordinary text. Code parts with projection metadata
 * are replaced by their token as text, and their tag-map entries are removed; other code parts and
 * entries stay. The source, the target and each further target are handled as separate slots, and
 * a slot is replaced only after its parts, entries and text have been found to agree.
 */
#include "vemra/placeholders/literalisation.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vemra/placeholders/projection.hpp"
#include "vemra/placeholders/slot.hpp"

namespace vemra::placeholders {
namespace {

using core::NativePart;
using core::NativeTagMap;

// Each id must occur in the map, or the subtraction for reserve would wrap around. The order of
// the kept entries does not change.
NativeTagMap clone_entries_except(const NativeTagMap& tag_map, const std::unordered_set<std::string_view>& ids) {
    NativeTagMap kept;
    kept.reserve(tag_map.size() - ids.size());
    for (const auto& entry : tag_map) {
        if (!ids.contains(entry.first)) kept.push_back(entry);
    }
    return kept;
}

// Literalises one slot in place.
Status literalize_slot(std::string& text, std::vector<NativePart>& parts, NativeTagMap& tag_map) {
    // A slot without projection metadata is left as it is, with none of the checks below.
    if (!has_projection_metadata(tag_map)) return {};
    // Holds views and pointers into tag_map, which must therefore not change until the end.
    std::unordered_map<std::string_view, const core::NativeTie*> entries;
    for (const auto& [id, tie] : tag_map) {
        if (!entries.emplace(id, &tie).second) return core::err(duplicate_tag_map_key(id));
    }
    if (parts.empty()) return core::err(tag_map_entry_without_code_part(tag_map.front().first));
    std::string reconstruction;
    std::vector<NativePart> out;
    std::unordered_set<std::string_view> referenced;
    std::unordered_set<std::string_view> literalised;
    ProjectedSequence sequence;
    for (const NativePart& part : parts) {
        if (part.kind == core::NativePartKind::text) {
            reconstruction.append(part.value);
            push_text_run(out, part.value);
            continue;
        }
        const std::string& id = part.ref();
        // A second reference to the same id is refused, whether or not it is a projected one.
        if (!referenced.insert(id).second) return core::err(duplicate_code_part_reference(id));
        const auto found = entries.find(id);
        if (found == entries.end()) return core::err(code_part_without_tag_map_entry(id));
        VEMRA_TRY_ASSIGN(const std::optional<ProjectionMetadata> metadata,
                         read_projection_metadata(id, found->second->attributes));
        if (!metadata.has_value()) {
            // An ordinary code part adds nothing to the reconstruction, as the plain text has no
            // characters for it.
            out.push_back(part);
            continue;
        }
        // The text already contains the token: parts "Hi ", a placeholder with token T and "!"
        // must give "Hi T!". So text is compared but never written.
        reconstruction.append(metadata->token);
        VEMRA_TRY(sequence.accept(*metadata));
        literalised.insert(id);
        push_text_run(out, metadata->token);
    }
    if (reconstruction != text) return core::err(text_parts_mismatch());
    if (const auto* entry = first_unreferenced_entry(tag_map, referenced)) {
        return core::err(tag_map_entry_without_code_part(entry->first));
    }
    // Built before the assignments because the id set holds views into the old parts. Up to here
    // nothing was changed, so an error leaves the slot untouched.
    NativeTagMap kept = clone_entries_except(tag_map, literalised);
    parts = std::move(out);
    tag_map = std::move(kept);
    return {};
}

}  // namespace

// The unit is taken by value, so after an error no half-converted unit is returned.
Result<core::NativeUnit, Error> literalize_unit_placeholders(core::NativeUnit unit) {
    if (unit.tags.has_value()) {
        core::NativeTags& tags = *unit.tags;
        VEMRA_TRY(literalize_slot(unit.source, tags.source_parts, tags.source_tag_map));
        if (unit.target.has_value()) {
            VEMRA_TRY(literalize_slot(*unit.target, tags.target_parts, tags.target_tag_map));
        }
    }
    for (auto& entry : unit.targets) {
        core::NativeTarget& target = entry.second;
        if (!target.tags.has_value()) continue;
        if (!target.text.has_value()) {
            // Without text only empty tags are consistent.
            if (!target.tags->tag_map.empty() || !target.tags->parts.empty()) return core::err(text_parts_mismatch());
            continue;
        }
        VEMRA_TRY(literalize_slot(*target.text, target.tags->parts, target.tags->tag_map));
    }
    return unit;
}

}  // namespace vemra::placeholders
