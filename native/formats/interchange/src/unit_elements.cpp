// Elements inside units and the XLIFF 2 unit context.
#include "vemra/interchange/detail/unit_elements.hpp"

#include <string>

#include "vemra/core/locale.hpp"
#include "vemra/interchange/detail/attributes.hpp"
#include "vemra/interchange/detail/document_header.hpp"
#include "vemra/interchange/detail/segment_codes.hpp"
#include "vemra/interchange/status.hpp"
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::interchange::detail {

namespace {

std::string_view effective_source(const ParserState& state) noexcept {
    if (state.requested_source) return *state.requested_source;
    if (state.header.source_locale) return *state.header.source_locale;
    return {};
}

// The cache entry of a tuv language, normalised once.
KnownLanguage& known_language(ParserState& state, std::string_view raw) {
    for (KnownLanguage& known : state.languages) {
        if (xml::detail::same_text(known.raw, raw)) return known;
    }
    if (state.languages.size() == k_max_cached_languages) state.languages.pop_back();
    state.languages.push_back({std::string(raw), core::normalize_locale(raw)});
    return state.languages.back();
}

// Whether the tuv names its language as the unit's XML walked reads it: by
// one non-empty xml:lang or lang attribute.
bool plain_language(const ParserState& state) noexcept {
    std::size_t named = 0;
    bool empty = false;
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (xml::local_name(attribute.name) != "lang") continue;
        ++named;
        empty = attribute.value.empty();
    }
    return named == 1 && !empty && plain_attributes(state, true);
}

core::Status start_tuv(ParserState& state, OpenUnit& unit) {
    if (!plain_language(state)) unit.needs_xml = true;
    std::string scratch;
    VEMRA_TRY_ASSIGN(auto lang, attribute_view(state, "lang", scratch));
    std::optional<std::string> language;
    KnownLanguage* known = nullptr;
    if (lang) {
        known = &known_language(state, *lang);
        language = known->normalised;
    }
    std::string_view offered = language ? std::string_view(*language) : std::string_view();
    const bool had_source = state.header.source_locale.has_value();
    if (!had_source) core::set_source_locale(state.header, offered);
    if (!had_source) state.source_from_units = true;
    // A later variant of the very locale of the unit's source (a file translated into its own
    // language) is that locale's target, not more source.
    const bool repeated = unit.source_tuv_language && language && *unit.source_tuv_language == *language;
    const bool is_source = !repeated && core::locales_equal(offered, effective_source(state));
    if (is_source && language) unit.source_tuv_language = *language;
    if (had_source && !state.requested_target && !is_source) {
        if (known == nullptr || !known->target_known) {
            VEMRA_TRY(add_document_target(state, offered));
            if (known != nullptr) known->target_known = true;
        }
    }
    unit.tuv_is_source = is_source;
    unit.tuv_language = std::move(language);
    unit.tuv_open = true;
    unit.segment_in_tuv = false;
    unit.tuv_has_segment = false;
    if (!unit.tuv_language) {
        unit.complex = true;
        unit.needs_xml = true;
    }
    return {};
}

void start_seg(const ParserState& state, OpenUnit& unit) {
    if (!plain_attributes(state, true)) unit.needs_xml = true;
    unit.tuv_has_segment = true;
    std::string_view language = unit.tuv_language ? std::string_view(*unit.tuv_language) : std::string_view();
    const bool is_source =
        unit.tuv_language ? unit.tuv_is_source : core::locales_equal(language, effective_source(state));
    if (is_source) {
        unit.sink = TextSink::source;
        unit.source_seen = true;
    } else if (state.requested_target) {
        if (core::locales_equal(language, *state.requested_target)) {
            unit.sink = TextSink::target;
            unit.target_seen = true;
        } else {
            unit.sink = TextSink::none;
        }
    } else {
        unit.sink = TextSink::target;
        unit.target_seen = true;
    }
    if (unit.sink == TextSink::none) return;
    // Only a tuv's first segment counts, and the last source or requested
    // target: the texts of several are left to the unit's XML.
    bool& seen = unit.sink == TextSink::source ? unit.source_segment
                 : state.requested_target     ? unit.target_segment
                                              : unit.segment_in_tuv;
    if (!unit.tuv_open || unit.segment_in_tuv || seen) unit.needs_xml = true;
    seen = true;
    unit.segment_in_tuv = true;
    begin_segment_codes(unit, unit.sink_text().size());
}

void other_element(const ParserState& state, OpenUnit& unit) {
    // Inline markup inside a segment always needs the raw XML; anything else
    // only when everything is to be kept.
    if (unit.sink != TextSink::none || state.mode == ReadMode::full) {
        unit.complex = true;
        unit.needs_xml = true;
    }
}

// A prop or note of the unit read in full: its text is taken as the unit's
// XML walked reads it, unless that walk reads it otherwise (one inside a
// tuv, which the walk passes over; a prefix; a type in other than ASCII).
core::Status start_property(ParserState& state, OpenUnit& unit, bool note) {
    if (unit.tuv_open || unit.property_open || !plain_attributes(state, true)) {
        unit.needs_xml = true;
        return {};
    }
    UnitProperty property;
    property.note = note;
    if (!note) {
        std::string scratch;
        auto type = exact_attribute_view(state, "type", scratch);
        if (!type) {
            unit.needs_xml = true;
            return {};
        }
        const std::string_view value = type.value().value_or(std::string_view());
        for (char c : value) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                unit.needs_xml = true;
                return {};
            }
        }
        property.type = lowercase_ascii(value);
    }
    unit.properties.push_back(std::move(property));
    unit.property_open = true;
    return {};
}

// Whether the current tag has an attribute with a prefix, or declares a
// namespace: the unit's XML is read with the prefixed names apart.
bool has_prefixed_attributes(const ParserState& state) noexcept {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (attribute.name == "xmlns" || attribute.name.find(':') != std::string_view::npos) return true;
    }
    return false;
}

// An XLIFF 1.2 source or target starts; `seen` says whether the unit has had one.
void start_xliff_segment(const ParserState& state, OpenUnit& unit, bool& seen) {
    // The XML reading takes the first, the texts here join them all.
    if (seen || has_prefixed_attributes(state)) unit.needs_xml = true;
    seen = true;
    begin_segment_codes(unit, unit.sink_text().size());
}

core::Status start_xliff_note(const ParserState& state, OpenUnit& unit) {
    // A note inside a note is no note of the unit's.
    if (unit.note_text || has_prefixed_attributes(state)) unit.needs_xml = true;
    std::string scratch;
    VEMRA_TRY_ASSIGN(auto from, attribute_view(state, "from", scratch));
    if (from && from->find_first_of("\t\n\r") != std::string_view::npos) unit.needs_xml = true;
    unit.note_from = from ? std::optional<std::string>(std::string(*from)) : std::nullopt;
    unit.note_text.emplace();
    return {};
}

}  // namespace

void record_namespaces(ParserState& state) {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        if (attribute.name != "xmlns" && !attribute.name.starts_with("xmlns:")) continue;
        bool replaced = false;
        for (auto& [name, value] : state.namespaces) {
            if (name == attribute.name) {
                value.assign(attribute.value);
                replaced = true;
                break;
            }
        }
        if (!replaced) state.namespaces.emplace_back(std::string(attribute.name), std::string(attribute.value));
    }
}

core::Status open_xliff2_unit(ParserState& state) {
    state.phase = Phase::xliff2_unit;
    VEMRA_TRY_ASSIGN(auto id, attribute_value(state, "id"));
    state.xliff2_unit_id = std::move(id);
    state.unit_notes.clear();
    state.unit_note_bytes = 0;
    state.note_collector.reset();
    return {};
}

void close_xliff2_unit(ParserState& state) {
    state.phase = Phase::root;
    state.xliff2_unit_id.reset();
    state.unit_notes.clear();
    state.unit_note_bytes = 0;
}

core::Status unit_element_start(ParserState& state, std::string_view local, bool empty) {
    OpenUnit& unit = *state.unit;
    const bool full = state.mode == ReadMode::full;
    if (!state.xliff()) {
        // Markup inside a prop or note, and prefixed names, the unit's XML walked reads otherwise.
        if (unit.property_open || state.tokenizer.event().name.find(':') != std::string_view::npos) {
            unit.needs_xml = true;
        }
        if (unit.sink != TextSink::none) {
            inline_element_start(state, unit, unit.sink_text(), local);
        } else if (local == "note") {
            if (full) {
                unit.complex = true;
                VEMRA_TRY(start_property(state, unit, true));
            } else {
                unit.needs_xml = true;
            }
        } else if (local == "prop") {
            if (full) {
                unit.complex = true;
                VEMRA_TRY(start_property(state, unit, false));
            } else {
                unit.needs_xml = true;
            }
            std::string scratch;
            VEMRA_TRY_ASSIGN(auto type, attribute_view(state, "type", scratch));
            unit.status_capture = is_status_property_any_case(type.value_or(std::string_view()));
            unit.status_text.clear();
        } else if (local == "tuv") {
            return start_tuv(state, unit);
        } else if (local == "seg") {
            start_seg(state, unit);
        } else {
            other_element(state, unit);
        }
        return {};
    }
    // XLIFF 1.2 units read whole: their inline codes and notes are read with their texts.
    const bool codes = full && !state.xliff2();
    // A note's text ends at its first child, and what lies inside it is no part of the unit's.
    if (codes && unit.note_text) unit.needs_xml = true;
    if (codes && unit.sink != TextSink::none) {
        xliff_inline_element_start(state, unit, unit.sink_text(), local, empty);
        return {};
    }
    if (local == "note") {
        if (full) unit.complex = true;
        if (codes) VEMRA_TRY(start_xliff_note(state, unit));
    } else if (local == "source") {
        unit.source_seen = true;
        unit.sink = TextSink::source;
        if (codes) start_xliff_segment(state, unit, unit.source_segment);
    } else if (local == "target") {
        unit.target_seen = true;
        unit.sink = TextSink::target;
        if (!state.xliff2() && state.mode != ReadMode::text) {
            std::string scratch;
            VEMRA_TRY_ASSIGN(auto target_state, attribute_view(state, "state", scratch));
            unit.status = xliff_state_word(target_state.value_or(std::string_view()));
        }
        if (codes) {
            start_xliff_segment(state, unit, unit.target_segment);
            // Without a locale to file it under, the target is the unit's single one.
            if (!state.file_context || !state.file_context->target) unit.needs_xml = true;
        }
    } else {
        other_element(state, unit);
    }
    return {};
}

}  // namespace vemra::interchange::detail

