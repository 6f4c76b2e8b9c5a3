// TMX and XLIFF 1.2 units of the record exports and conversions.
#include "vemra/interchange/unit_writer.hpp"

#include <string>
#include <utility>

#include "vemra/core/text.hpp"
#include "vemra/interchange/errors.hpp"

namespace vemra::interchange {

namespace {


const std::string* find_extension(const TextPairs& extensions, std::string_view key) noexcept {
    for (const auto& [name, value] : extensions) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Writes the tu in a fixed order: status prop, source, the single target, then the locale pairs.
// Any failure on the way is returned at once, and the caller gets the status of the closing tag
// otherwise.
core::Status write_tmx_unit(xml::XmlEventWriter& writer, const InterchangeUnit& record, bool write_empty_targets,
                      const core::InterchangeHeader& header) {
    // The tuid comes from the unit's own "unit_id" extension, never from the record's id.
    const std::string* tuid = find_extension(record.extensions, "unit_id");
    if (tuid != nullptr && !tuid->empty()) {
        VEMRA_TRY(writer.start("tu", {{"tuid", *tuid}}));
    } else {
        VEMRA_TRY(writer.start("tu"));
    }
    if (record.status != "unknown") VEMRA_TRY(write_tmx_prop(writer, "x-status", record.status));
    if (!header.source_locale) return core::err(missing_source_locale_error("TMX"));
    VEMRA_TRY(write_tuv(writer, *header.source_locale, record.source));
    // A single target is written even when it is empty; write_empty_targets governs just the
    // locale pairs in the loop below.
    if (record.target) {
        if (!header.target_locale) {
            return core::err(message_error("TMX export requires a locale for the selected target"));
        }
        VEMRA_TRY(write_tuv(writer, *header.target_locale, *record.target));
    }
    for (const auto& [locale, text] : record.targets) {
        if (text.empty() && !write_empty_targets) continue;
        VEMRA_TRY(write_tuv(writer, locale, text));
    }
    return writer.end("tu");
}

// The target text an XLIFF unit carries: its single target, else the one
// pair whose normalised locale is the header's target locale.
core::Result<std::optional<std::string_view>, core::Error> xliff_target_of(const InterchangeUnit& record,
                                                                           const core::InterchangeHeader& header) {
    if (record.target) return std::optional<std::string_view>(*record.target);
    // Without a target locale in the header no pair can be chosen, so the unit goes out with its
    // source alone, which is not an error.
    if (!header.target_locale) return std::optional<std::string_view>();
    std::optional<std::string_view> chosen;
    for (const auto& [locale, text] : record.targets) {
        // Only the pair's locale is normalised here, so the header's target locale must already be
        // in normalised form or nothing will match.
        if (core::normalize_locale(locale) != *header.target_locale) continue;
        if (chosen) {
            return core::err(message_error("translation unit " + core::quote_for_message(record.unit_id) +
                                           " has duplicate targets for " + *header.target_locale));
        }
        // The view points into the record, so it is good for as long as the record is left
        // unchanged.
        chosen = text;
    }
    return chosen;
}

core::Status write_xliff_unit(xml::XmlEventWriter& writer, const InterchangeUnit& record,
                        const core::InterchangeHeader& header) {
    const std::string* unit_id = find_extension(record.extensions, "unit_id");
    const std::string* space = find_extension(record.extensions, "space");
    // An empty one (a TMX unit without a tuid) would repeat: the id the reader gave stands in.
    const std::string_view id =
        unit_id != nullptr && !unit_id->empty() ? std::string_view(*unit_id) : std::string_view(record.unit_id);
    // The target decides xml:space too; a failure to choose one still comes after the source.
    auto chosen = xliff_target_of(record, header);
    // Three steps, each guarding the next: choosing did not fail, there is a target, and its text
    // needs its spaces kept. A failed choice counts as false here and is reported further down.
    const bool spaced_target = chosen && chosen.value() && needs_preserved_space(*chosen.value());
    // A non-empty "space" extension wins over what the texts suggest, so a unit that carries
    // "default" keeps it even if its source has doubled spaces.
    if (space != nullptr && !space->empty()) {
        VEMRA_TRY(writer.start("trans-unit", {{"id", id}, {"xml:space", *space}}));
    } else if (needs_preserved_space(record.source) || spaced_target) {
        VEMRA_TRY(writer.start("trans-unit", {{"id", id}, {"xml:space", "preserve"}}));
    } else {
        VEMRA_TRY(writer.start("trans-unit", {{"id", id}}));
    }
    VEMRA_TRY(write_segment_element(writer, "source", std::nullopt, record.source));
    // A duplicate-target error held since the choice above is returned at this point, once the
    // source element has been written.
    VEMRA_TRY_ASSIGN(std::optional<std::string_view> target, std::move(chosen));
    if (target) VEMRA_TRY(write_segment_element(writer, "target", xliff_state_of_status(record.status), *target));
    return writer.end("trans-unit");
}

}  // namespace

// True for a space at either end, a tab or line break anywhere, or two spaces in a row: " a" and
// "a  b" need it, "a b" and the empty text do not.
bool needs_preserved_space(std::string_view text) noexcept {
    if (text.empty()) return false;
    if (text.front() == ' ' || text.back() == ' ') return true;
    if (text.find_first_of("\t\n\r") != std::string_view::npos) return true;
    return text.find("  ") != std::string_view::npos;
}

// Draft and rejected share one state, so the two cannot be told apart from the XLIFF afterwards. A
// status without a row, such as "unknown", gives nullopt, and write_segment_element then leaves
// the attribute out.
std::optional<std::string_view> xliff_state_of_status(std::string_view status) noexcept {
    if (status == "new") return "new";
    if (status == "draft" || status == "rejected") return "needs-translation";
    if (status == "translated") return "translated";
    if (status == "reviewed") return "needs-review-l10n";
    if (status == "approved") return "final";
    return std::nullopt;
}

core::Status write_segment_element(xml::XmlEventWriter& writer, std::string_view name,
                             std::optional<std::string_view> state, std::string_view text) {
    if (state) return writer.element(name, {{"state", *state}}, text);
    return writer.element(name, {}, text);
}

core::Status write_interchange_unit(InterchangeOutput& output, const InterchangeUnit& record, bool write_empty_targets,
                              const core::InterchangeHeader& header) {
    // The empty-target switch goes to the TMX writer alone; in XLIFF an empty target that was
    // chosen is still written.
    if (output.format == Format::tmx) return write_tmx_unit(output.writer, record, write_empty_targets, header);
    return write_xliff_unit(output.writer, record, header);
}

}  // namespace vemra::interchange
