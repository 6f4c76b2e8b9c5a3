// Records as units: what the module's unit reads and the native conversions share.
#include "vemra/interchange/record_units.hpp"

#include <algorithm>
#include <utility>

namespace vemra::interchange {

using namespace vemra::core;

// Turns a parsed record into a NativeUnit, moving texts, codes and metadata out, so the record
// should not be reused afterwards. record_to_unit fills the common fields first; XLIFF then
// accepts at most one target, while TMX also gets its target list, inline codes and metadata.
// take_codes pairs code sets with targets by index, so the targets must already be in the unit, in
// the record's order.
void take_codes(UnitCodes& codes, NativeUnit& out) {
    if (codes.source || codes.target) {
        NativeTags& tags = out.tags.emplace();
        if (codes.source) {
            tags.source_tag_map = std::move(codes.source->tag_map);
            tags.source_parts = std::move(codes.source->parts);
        }
        if (codes.target) {
            tags.target_tag_map = std::move(codes.target->tag_map);
            tags.target_parts = std::move(codes.target->parts);
        }
    }
    for (std::size_t i = 0; i < codes.targets.size() && i < out.targets.size(); ++i) {
        if (codes.targets[i]) out.targets[i].second.tags = std::move(*codes.targets[i]);
    }
    if (out.target && out.target->empty()) out.target.reset();
}

// Gives false only for an XLIFF record with several targets; its extensions and source have been
// moved out by then.
bool record_to_unit(InterchangeUnit& record, Format format, const std::optional<std::string>& domain, NativeUnit& out) {
    out.extensions = std::move(record.extensions);
    bool has_unit_id = false;
    for (auto& [key, value] : out.extensions) {
        if (key == "unit_id") has_unit_id = true;
        // A given domain replaces the file's own, and is appended below only when there was none
        // to replace.
        if (domain && key == "domain") value = *domain;
    }
    if (!has_unit_id) out.extensions.emplace_back("unit_id", record.unit_id);
    if (domain && !std::any_of(out.extensions.begin(), out.extensions.end(), [](const auto& p) { return p.first == "domain"; })) {
        out.extensions.emplace_back("domain", *domain);
    }
    std::optional<NativeStatus> status = parse_status_word(record.status);
    // A word that does not parse becomes unknown instead of failing the record.
    out.status = status.value_or(NativeStatus::unknown);
    out.source = std::move(record.source);
    if (format == Format::xliff) {
        if (record.targets.size() > 1) return false;
        out.target = record.targets.size() == 1 ? std::optional<std::string>(std::move(record.targets[0].second))
                                                : std::move(record.target);
        return true;
    }
    out.target = std::move(record.target);
    for (auto& [locale, text] : record.targets) {
        NativeTarget target;
        // An empty text leaves the target's text unset, but the entry is still added so that
        // indexes keep matching the code sets.
        if (!text.empty()) target.text = std::move(text);
        out.targets.emplace_back(std::move(locale), std::move(target));
    }
    if (record.codes) take_codes(*record.codes, out);
    if (record.metadata) {
        // A complex unit's, as its XML walked gives it: no requested target but a non-empty one.
        out.meta = std::move(record.metadata->meta);
        out.comments = std::move(record.metadata->comments);
        out.previous_context = std::move(record.metadata->previous_context);
        out.next_context = std::move(record.metadata->next_context);
        if (out.target && out.target->empty()) out.target.reset();
    }
    return true;
}

}  // namespace vemra::interchange
