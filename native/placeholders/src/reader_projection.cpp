#include "vemra/placeholders/reader_projection.hpp"

#include <optional>

#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/projection.hpp"
#include "vemra/placeholders/unit_projection.hpp"

namespace vemra::placeholders {
namespace {

bool slot_may_project(std::string_view text, const PlaceholderLimits& limits) noexcept {
    return text.size() > limits.max_input_bytes || may_open_placeholder(text);
}

// The value the unit's extensions give its gettext flags: the last one, as a
// dict made from them keeps.
std::string_view flags_of(const core::NativeUnit& unit) noexcept {
    std::string_view flags;
    for (const auto& [key, value] : unit.extensions) {
        if (key == k_flags_extension) flags = value;
    }
    return flags;
}

// A copy of what the engine reads and writes of `unit` (its texts and tags,
// the targets in their order), so that the rest of the unit is neither
// copied nor lost when the projection fails.
core::NativeUnit text_slots(const core::NativeUnit& unit) {
    core::NativeUnit slots;
    slots.source = unit.source;
    slots.target = unit.target;
    slots.tags = unit.tags;
    slots.targets.reserve(unit.targets.size());
    for (const auto& [locale, target] : unit.targets) {
        core::NativeTarget copy;
        copy.text = target.text;
        copy.tags = target.tags;
        slots.targets.emplace_back(std::string(), std::move(copy));
    }
    return slots;
}

bool has_no_tags(const core::NativeUnit& unit) noexcept {
    if (unit.tags.has_value()) return false;
    for (const auto& [locale, target] : unit.targets) {
        if (target.tags.has_value()) return false;
    }
    return true;
}

// What projecting a unit without tags gives: each slot is projected where it
// lies and the results are only moved into the unit once every slot has
// succeeded, so that a failure leaves the unit as it came, and a slot that
// gains no tag-map entry stays as it was, as `project_unit_placeholders` does.
Status project_untagged(core::NativeUnit& unit, const PlaceholderOptions& options) {
    auto project = [&options](const std::string& text) -> Result<std::optional<SlotProjection>, Error> {
        VEMRA_TRY_ASSIGN(SlotProjection projected, project_slot_placeholders(text, {}, {}, options));
        if (projected.tag_map.empty()) return std::optional<SlotProjection>();
        return std::optional<SlotProjection>(std::move(projected));
    };
    VEMRA_TRY_ASSIGN(std::optional<SlotProjection> source, project(unit.source));
    std::optional<SlotProjection> target;
    std::vector<std::optional<SlotProjection>> targets;
    if (options.project_targets) {
        if (unit.target.has_value()) {
            VEMRA_TRY_ASSIGN(target, project(*unit.target));
        }
        targets.reserve(unit.targets.size());
        for (const auto& [locale, each] : unit.targets) {
            if (!each.text.has_value()) {
                targets.emplace_back();
                continue;
            }
            VEMRA_TRY_ASSIGN(std::optional<SlotProjection> projected, project(*each.text));
            targets.push_back(std::move(projected));
        }
    }
    if (source.has_value() || target.has_value()) {
        core::NativeTags& tags = unit.tags.emplace();
        if (source.has_value()) {
            unit.source = std::move(source->text);
            tags.source_parts = std::move(source->parts);
            tags.source_tag_map = std::move(source->tag_map);
        }
        if (target.has_value()) {
            *unit.target = std::move(target->text);
            tags.target_parts = std::move(target->parts);
            tags.target_tag_map = std::move(target->tag_map);
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].has_value()) continue;
        core::NativeTarget& each = unit.targets[i].second;
        each.text = std::move(targets[i]->text);
        each.tags.emplace(core::NativeTargetTags{std::move(targets[i]->tag_map), std::move(targets[i]->parts)});
    }
    return {};
}

}  // namespace

bool unit_may_project(const core::NativeUnit& unit, const PlaceholderLimits& limits) noexcept {
    if (unit.tags.has_value() || slot_may_project(unit.source, limits)) return true;
    if (unit.target.has_value() && slot_may_project(*unit.target, limits)) return true;
    for (const auto& [locale, target] : unit.targets) {
        if (target.tags.has_value()) return true;
        if (target.text.has_value() && slot_may_project(*target.text, limits)) return true;
    }
    return false;
}

ReaderProjection::ReaderProjection(std::vector<std::string> syntaxes, bool runtime_placeholders,
                                   bool inline_placeholders)
    : syntaxes_(std::move(syntaxes)),
      runtime_placeholders_(runtime_placeholders),
      inline_placeholders_(inline_placeholders) {}

Result<const PlaceholderOptions*, Error> ReaderProjection::options_for(std::string_view flags) {
    for (const auto& [known, options] : options_) {
        if (known == flags) return &options;
    }
    std::vector<std::string> gettext_flags;
    if (!flags.empty()) gettext_flags.emplace_back(flags);
    VEMRA_TRY_ASSIGN(PlaceholderOptions options, parse_placeholder_options(syntaxes_, gettext_flags, true, {}));
    options.runtime_placeholders = runtime_placeholders_;
    options.inline_placeholders = inline_placeholders_;
    options.project_targets = true;
    if (options_.size() == k_max_cached_flag_sets) options_.erase(options_.begin());
    options_.emplace_back(std::string(flags), std::move(options));
    return &options_.back().second;
}

Status ReaderProjection::project(core::NativeUnit& unit) {
    // The limits do not depend on the flags: the defaults, as the options of
    // every flag set hold them.
    if (!unit_may_project(unit, PlaceholderLimits{})) return {};
    VEMRA_TRY_ASSIGN(const PlaceholderOptions* options, options_for(flags_of(unit)));
    if (has_no_tags(unit)) return project_untagged(unit, *options);
    VEMRA_TRY_ASSIGN(core::NativeUnit projected, project_unit_placeholders(text_slots(unit), *options));
    unit.source = std::move(projected.source);
    unit.target = std::move(projected.target);
    unit.tags = std::move(projected.tags);
    for (std::size_t i = 0; i < unit.targets.size(); ++i) {
        core::NativeTarget& target = unit.targets[i].second;
        target.text = std::move(projected.targets[i].second.text);
        target.tags = std::move(projected.targets[i].second.tags);
    }
    return {};
}

}  // namespace vemra::placeholders
