// Units of the document exports as plain records.
#include "vemra/interchange/export_units.hpp"

#include <algorithm>

#include "vemra/xml/writer.hpp"

namespace vemra::interchange {

namespace {

// Flattens native translation units into plain export records, and declines a unit whose content
// such a record cannot hold. The build step first runs the decline checks, then moves texts,
// status and extensions into the record, choosing the target by format and header locale. Whether
// the strings are legal XML text is not part of building; separate predicates answer that for a
// header or a finished record.
constexpr std::string_view k_property_prefix = "property.";

bool all_xml(const core::NativeExtensions& pairs) noexcept {
    return std::all_of(pairs.begin(), pairs.end(),
                       [](const auto& pair) { return xml::is_xml_text(pair.first) && xml::is_xml_text(pair.second); });
}

// True when the parts are empty, or all text parts whose texts joined are `text`.
bool parts_are_plain_text(const std::vector<core::NativePart>& parts, std::string_view text) noexcept {
    // For the text "Hello world", parts "Hello " and "world" move this from 0 to 6 to 11, the full
    // length. "Hello " alone stops at 6 and fails the last check.
    std::size_t at = 0;
    for (const core::NativePart& part : parts) {
        if (part.kind != core::NativePartKind::text) return false;
        // A part that matched lies inside the text, so the offset never passes its end and substr
        // cannot throw.
        if (text.substr(at, part.value.size()) != part.value) return false;
        at += part.value.size();
    }
    return parts.empty() || at == text.size();
}

// Any tags at all decline a TMX unit. Other formats accept them only when both tag maps are empty
// and the parts merely repeat the plain text.
bool tags_decline(const core::NativeUnit& unit, Format format) noexcept {
    if (!unit.tags) return false;
    const core::NativeTags& tags = *unit.tags;
    if (format == Format::tmx || !tags.source_tag_map.empty() || !tags.target_tag_map.empty()) return true;
    if (!parts_are_plain_text(tags.source_parts, unit.source)) return true;
    if (tags.target_parts.empty()) return false;
    // Target parts without a legacy target have no text to be compared with, so they decline.
    return !unit.target || !parts_are_plain_text(tags.target_parts, *unit.target);
}

// Only a target's text and status can reach a record, so anything else set on it declines the
// whole unit.
bool target_declines(const core::NativeTarget& target) noexcept {
    return target.tags || target.plural || !target.meta.is_default() || !target.comments.empty() ||
           !target.extensions.empty();
}

bool declines(const core::NativeUnit& unit, const core::InterchangeHeader& header, Format format) noexcept {
    if (tags_decline(unit, format) || unit.plural || !unit.meta.is_default() || !unit.comments.empty()) return true;
    if (format == Format::tmx && (unit.previous_context || unit.next_context)) return true;
    // Without a header locale nothing tells which per-locale target an XLIFF export should use, so
    // even a single one declines.
    if (format == Format::xliff && !header.target_locale && !unit.targets.empty()) return true;
    for (const auto& [key, value] : unit.extensions) {
        // The bare prefix, nine characters long, declines too; "property" without the dot does
        // not.
        if (key.size() > k_property_prefix.size() - 1 && key.starts_with(k_property_prefix)) return true;
    }
    return std::any_of(unit.targets.begin(), unit.targets.end(),
                       [](const auto& pair) { return target_declines(pair.second); });
}

}  // namespace

bool is_office_document(const core::InterchangeHeader& header) noexcept {
    auto found = header.extensions.find("input_format");
    return found != header.extensions.end() && (found->second == "docx" || found->second == "pptx");
}

bool header_is_xml_safe(const core::InterchangeHeader& header) noexcept {
    auto safe_optional = [](const std::optional<std::string>& text) { return !text || xml::is_xml_text(*text); };
    return safe_optional(header.source_locale) && safe_optional(header.target_locale) &&
           xml::is_xml_text(header.version) && xml::is_xml_text(header.export_origin) &&
           xml::is_xml_text(header.export_timestamp) &&
           std::all_of(header.target_locales.begin(), header.target_locales.end(),
                       [](const std::string& locale) { return xml::is_xml_text(locale); }) &&
           std::all_of(header.extensions.begin(), header.extensions.end(), [](const auto& pair) {
               return xml::is_xml_text(pair.first) && xml::is_xml_text(pair.second);
           });
}

bool unit_is_xml_safe(const InterchangeUnit& record) noexcept {
    return xml::is_xml_text(record.unit_id) && xml::is_xml_text(record.source) &&
           (!record.target || xml::is_xml_text(*record.target)) && all_xml(record.targets) &&
           xml::is_xml_text(record.status) && all_xml(record.extensions);
}

// Takes the unit by value so its strings can be moved out; an empty result means the unit was
// declined before anything was moved.
std::optional<InterchangeUnit> build_export_unit(std::string unit_id, core::NativeUnit unit,
                                                 const core::InterchangeHeader& header, Format format) {
    if (declines(unit, header, format)) return std::nullopt;
    InterchangeUnit record;
    record.source = std::move(unit.source);
    core::NativeStatus status = unit.status;
    if (format == Format::tmx) {
        record.target = std::move(unit.target);
        for (auto& [locale, target] : unit.targets) {
            // Locales without text are dropped, and a target's own status is not read: the record
            // keeps the unit's.
            if (target.text) record.targets.emplace_back(std::move(locale), std::move(*target.text));
        }
    } else {
        // The target of the header's locale, else the only target of a unit
        // without a legacy target, else the legacy target and unit status.
        const core::NativeTarget* chosen = nullptr;
        if (header.target_locale) {
            auto found = std::find_if(unit.targets.begin(), unit.targets.end(),
                                      [&](const auto& pair) { return pair.first == *header.target_locale; });
            if (found != unit.targets.end()) chosen = &found->second;
        }
        // With header locale "de" and a lone "fr" target, the "fr" text is exported, provided
        // there is no legacy target.
        if (chosen == nullptr && !unit.target && unit.targets.size() == 1) chosen = &unit.targets.front().second;
        if (chosen != nullptr) {
            // A chosen target without text leaves the record without a target; the legacy one is
            // not tried again.
            record.target = chosen->text;
            if (chosen->status != core::NativeStatus::unknown) status = chosen->status;
        } else {
            record.target = std::move(unit.target);
        }
    }
    record.status = std::string(core::status_text(status));
    record.extensions = std::move(unit.extensions);
    const bool has_unit_id = std::any_of(record.extensions.begin(), record.extensions.end(),
                                         [](const auto& pair) { return pair.first == "unit_id"; });
    // An existing "unit_id" extension keeps its value, even if it differs from the argument. The
    // id is copied here because the next line moves it away.
    if (!has_unit_id) record.extensions.emplace_back("unit_id", unit_id);
    record.unit_id = std::move(unit_id);
    return record;
}

}  // namespace vemra::interchange
