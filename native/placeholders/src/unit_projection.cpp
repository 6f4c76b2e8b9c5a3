/*
 * Runs the placeholder projection over the text slots of one unit: the source, and if the options
 * ask for it the target and each locale's target. A slot's text is rewritten together with its
 * parts and tag map; those of the source and the single target sit in the unit's tags, those of a
 * locale in its own. The first error ends the work, and the partly changed unit, held by value,
 * goes with it.
 */
#include "vemra/placeholders/unit_projection.hpp"

#include "vemra/placeholders/projection.hpp"

namespace vemra::placeholders {
namespace {

// Projects one slot in place. A slot without parts and tag-map entries that
// gains no entry stays as it was: plain text is never rewritten.
Result<bool, Error> project_slot_in_place(std::string& text, std::vector<core::NativePart>& parts,
                                          core::NativeTagMap& tag_map, const PlaceholderOptions& options) {
    VEMRA_TRY_ASSIGN(SlotProjection projected, project_slot_placeholders(text, parts, tag_map, options));
    if (parts.empty() && tag_map.empty() && projected.tag_map.empty()) return false;
    text = std::move(projected.text);
    parts = std::move(projected.parts);
    tag_map = std::move(projected.tag_map);
    return true;
}

}  // namespace

Result<core::NativeUnit, Error> project_unit_placeholders(core::NativeUnit unit, const PlaceholderOptions& options) {
    const bool had_tags = unit.tags.has_value();
    // The tags are moved into a local, so a unit without tags has empty lists to project into.
    // They must be put back before the unit is returned.
    core::NativeTags tags = had_tags ? std::move(*unit.tags) : core::NativeTags{};
    VEMRA_TRY(project_slot_in_place(unit.source, tags.source_parts, tags.source_tag_map, options));
    if (options.project_targets) {
        if (unit.target.has_value()) {
            VEMRA_TRY(project_slot_in_place(*unit.target, tags.target_parts, tags.target_tag_map, options));
        }
        for (auto& [locale, target] : unit.targets) {
            if (!target.text.has_value()) {
                // A locale without text has nothing its parts or tag map could refer to, so filled
                // ones are an error. Absent or empty tags are passed over unchanged.
                if (target.tags.has_value() && (!target.tags->tag_map.empty() || !target.tags->parts.empty())) {
                    return core::err(text_parts_mismatch());
                }
                continue;
            }
            core::NativeTargetTags own = target.tags.has_value() ? std::move(*target.tags) : core::NativeTargetTags{};
            // Still true after the move above: moving the contents out does not disengage the
            // optional.
            const bool had_own = target.tags.has_value();
            VEMRA_TRY_ASSIGN(const bool rewritten,
                             project_slot_in_place(*target.text, own.parts, own.tag_map, options));
            // Tags that were moved out go back even if nothing was rewritten; a target that had
            // none gains them only through a rewrite.
            if (rewritten || had_own) {
                target.tags = std::move(own);
            }
        }
    }
    const bool empty = tags.source_tag_map.empty() && tags.target_tag_map.empty() && tags.source_parts.empty() &&
                       tags.target_parts.empty();
    // A unit that came with tags keeps them even when all four lists are empty. One that came
    // without gets them only if a list was filled.
    if (had_tags || !empty) {
        unit.tags = std::move(tags);
    } else {
        unit.tags.reset();
    }
    return unit;
}

}  // namespace vemra::placeholders
