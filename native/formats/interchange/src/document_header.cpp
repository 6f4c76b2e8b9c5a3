// The root element, the TMX header and the XLIFF file elements.
#include "vemra/interchange/detail/document_header.hpp"

#include <string>

#include "vemra/core/locale.hpp"
#include "vemra/core/text.hpp"
#include "vemra/interchange/detail/attributes.hpp"

namespace vemra::interchange::detail {

namespace {

// Invalid UTF-8 shown with replacement characters, as messages show names.
std::string lossy(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Each round takes the longest valid run and then replaces one bad byte, so the loop moves
        // on even when the run is empty. An "a", two bad bytes and a "b" come out as "a", two
        // replacement characters and "b".
        std::size_t valid = core::valid_utf8_prefix(text.substr(pos));
        out.append(text.substr(pos, valid));
        pos += valid;
        if (pos < text.size()) {
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

core::Status start_tmx_header(ParserState& state) {
    // Set even when the header is not scanned, so the phase still follows the element until its
    // end tag.
    state.phase = Phase::tmx_header;
    if (!state.scan_header) return {};
    // A requested language takes precedence: the file's own attribute is then not even decoded.
    if (!state.requested_source) {
        VEMRA_TRY_ASSIGN(auto srclang, attribute_value(state, "srclang"));
        if (srclang) core::set_source_locale(state.header, *srclang);
    }
    if (!state.requested_target) {
        VEMRA_TRY_ASSIGN(auto tgtlang, attribute_value(state, "tgtlang"));
        if (tgtlang) VEMRA_TRY(add_document_target(state, *tgtlang));
    }
    VEMRA_TRY_ASSIGN(auto tool, attribute_value(state, "creationtool"));
    VEMRA_TRY_ASSIGN(auto tool_version, attribute_value(state, "creationtoolversion"));
    std::string tool_name = tool ? *tool : "unknown_origin";
    std::string version = tool_version ? *tool_version : "";
    // Trimming removes the blank left by a missing version: no attributes give "unknown_origin",
    // while a tool "Editor" with version "2" gives "Editor 2". This must run before both strings
    // are moved into the extensions below.
    state.header.export_origin = trimmed(tool_name + " " + version);
    VEMRA_TRY_ASSIGN(auto created, attribute_value(state, "creationdate"));
    state.header.export_timestamp = created ? *created : "";
    static constexpr std::pair<std::string_view, std::string_view> k_attributes[] = {
        {"adminlang", "admin_locale"},
        {"datatype", "data_type"},
        {"segtype", "segmentation"},
        {"o-tmf", "translation_memory_format"},
    };
    // Attributes that are absent leave no entry; one that is present but empty is stored with an
    // empty value.
    for (const auto& [attribute, key] : k_attributes) {
        VEMRA_TRY_ASSIGN(auto value, attribute_value(state, attribute));
        if (value) VEMRA_TRY(set_header_extension(state, std::string(key), std::move(*value)));
    }
    // Stored even when the tool is unknown, while an empty version leaves no entry at all.
    VEMRA_TRY(set_header_extension(state, "tool_name", std::move(tool_name)));
    if (!version.empty()) VEMRA_TRY(set_header_extension(state, "tool_version", std::move(version)));
    return {};
}

// Begins collecting the text of one header child. While a capture is open, elements nested in it
// are passed over, so they cannot replace its key. The text is gathered in header_text and stored
// by end_outside_unit.
core::Status start_tmx_header_child(ParserState& state, std::string_view local) {
    if (state.phase != Phase::tmx_header || !state.scan_header || state.header_capture) return {};
    std::string key;
    const bool prop = local == "prop";
    if (prop) {
        VEMRA_TRY_ASSIGN(auto type, attribute_value(state, "type"));
        key = "property." + core::normalize_property_key(type ? *type : "unknown");
    } else {
        key = "property." + core::normalize_property_key(local);
    }
    // The last value lets an empty prop still be stored; other header children without text are
    // dropped at their end tag.
    state.header_capture.emplace(HeaderCapture{std::string(local), std::move(key), prop});
    state.header_text.clear();
    return {};
}

core::Status start_xliff_file(ParserState& state) {
    // Taken before any attribute is read, so the files are numbered from the counter's start in
    // document order.
    std::uint64_t index = state.file_counter++;
    VEMRA_TRY_ASSIGN(auto source, attribute_value(state, "source-language"));
    // A file without a source language takes the one the header holds by now, which may come from
    // an earlier file element.
    if (!source && state.header.source_locale) source = *state.header.source_locale;
    if (source) core::set_source_locale(state.header, *source);
    VEMRA_TRY_ASSIGN(auto target, attribute_value(state, "target-language"));
    // The fallbacks go in order: the file's own target, the requested one, then the header's. If
    // none exists, the file context keeps an empty optional.
    if (!target && state.requested_target) target = *state.requested_target;
    if (!target && state.header.target_locale) target = *state.header.target_locale;
    if (target) VEMRA_TRY(add_document_target(state, *target));
    // The units' targets are keyed as the header names the locale, whatever the file's spelling
    // (pt_BR, PT-BR): a reader looking a target up by the header's locale finds it.
    if (target && !target->empty()) target = core::normalize_locale(*target);
    VEMRA_TRY_ASSIGN(auto original, attribute_value(state, "original"));
    if (!original) {
        auto id = attribute_value(state, "id");  // a faulty id counts as absent here
        if (id) original = std::move(id).value();
    }
    VEMRA_TRY_ASSIGN(auto datatype, attribute_value(state, "datatype"));
    // The context serves the units up to the end of this file element, where end_outside_unit
    // drops it. A missing original or datatype becomes an empty string.
    state.file_context = FileContext{original ? std::move(*original) : std::string(),
                                     datatype ? std::move(*datatype) : std::string(), std::move(target), index};
    return {};
}

}  // namespace

// Adds a target locale to the header once, in normalised form; an empty name is ignored without an
// error.
core::Status add_document_target(ParserState& state, std::string_view locale) {
    if (locale.empty()) return {};
    std::string normalised = core::normalize_locale(locale);
    // A known target is in the header already; adding it again would change nothing.
    if (state.known_targets.contains(normalised)) return {};
    // Tested after the lookup of known targets, so a document at the limit can go on repeating the
    // locales it has already named.
    if (state.known_targets.size() == k_max_target_locales) {
        return core::err(message_error("document names more than " + std::to_string(k_max_target_locales) +
                                       " target locales"));
    }
    // Counted twice because the name is kept both in the header and in the set of known targets:
    // "pt-BR" adds 10 bytes. The addition saturates, so the sum cannot wrap round below the limit.
    state.header_bytes = core::sat_add(state.header_bytes, 2 * normalised.size());
    if (state.header_bytes > k_max_header_bytes) return core::err(header_limit_error());
    core::add_target_locale(state.header, normalised);
    state.known_targets.insert(std::move(normalised));
    return {};
}

// Sets or replaces one header entry and keeps header_bytes in step with what is stored.
core::Status set_header_extension(ParserState& state, std::string key, std::string value) {
    auto& extensions = state.header.extensions;
    auto found = extensions.find(key);
    // A replaced entry gives its bytes back first. With 100 bytes counted, changing "tool_name"
    // from a 4-byte value to a 10-byte one takes off 13 and adds 19, which makes 106. The minimum
    // keeps the subtraction from going below zero.
    std::size_t before = found == extensions.end() ? 0 : found->first.size() + found->second.size();
    std::size_t after = key.size() + value.size();
    std::size_t total = core::sat_add(state.header_bytes - std::min(state.header_bytes, before), after);
    // Tested before anything is stored, so a refused value leaves both the header and the count as
    // they were.
    if (total > k_max_header_bytes) return core::err(header_limit_error());
    state.header_bytes = total;
    extensions.insert_or_assign(std::move(key), std::move(value));
    return {};
}

// Checks that the root fits the requested format, then settles the version and, for XLIFF, the
// dialect on which the later element handling depends.
core::Status start_root(ParserState& state, std::string_view local) {
    std::string_view expected = state.xliff() ? "xliff" : "tmx";
    if (local != expected) {
        return core::err(message_error(std::string("expected ") + (state.xliff() ? "XLIFF" : "TMX") +
                                       " XML root, found " + lossy(local)));
    }
    state.phase = Phase::root;
    VEMRA_TRY_ASSIGN(auto version, attribute_value(state, "version"));
    // A missing version gets a default; an attribute that is present but empty stays empty, which
    // matters for the dialect test below.
    std::string v = version ? std::move(*version) : std::string(state.xliff() ? "1.2" : "1.4");
    if (!state.xliff()) {
        state.header.version = v;
        return {};
    }
    // A version that does not begin with "1" selects the XLIFF 2 dialect: "2.0" does, and so does
    // an empty one, while "1.2" does not. This has to come before the xliff2 test that reads the
    // language attributes of the root.
    if (v.empty() || v[0] != '1') state.dialect = Dialect::xliff2;
    state.header.version = v;
    VEMRA_TRY(set_header_extension(state, "xliff_version", v));
    if (state.xliff2()) {
        VEMRA_TRY_ASSIGN(auto source, attribute_value(state, "srcLang"));
        if (source) core::set_source_locale(state.header, *source);
        VEMRA_TRY_ASSIGN(auto target, attribute_value(state, "trgLang"));
        if (target) VEMRA_TRY(add_document_target(state, *target));
    }
    return {};
}

// Routes a start tag met outside a unit's own content. In TMX the header opens the phase and other
// elements are tried as its children; in XLIFF the phase decides between the notes of an XLIFF 2
// unit and file elements.
core::Status outside_unit_element_start(ParserState& state, std::string_view local) {
    if (!state.xliff()) {
        if (local == "header") return start_tmx_header(state);
        return start_tmx_header_child(state, local);
    }
    if (state.phase == Phase::xliff2_unit) {
        // A new note starts with an empty collector, whatever an earlier one held.
        if (local == "note") state.note_collector.emplace();
        return {};
    }
    if (local == "file") return start_xliff_file(state);
    return {};
}

core::Status end_outside_unit(ParserState& state, std::string_view local) {
    if (!state.xliff()) {
        // The capture closes at the end tag with the name that opened it; end tags of other
        // elements nested in it leave it open.
        if (state.phase == Phase::tmx_header && state.header_capture && local == state.header_capture->element) {
            if (state.header_capture->keeps_empty || !state.header_text.empty()) {
                VEMRA_TRY(set_header_extension(state, std::move(state.header_capture->key),
                                               std::move(state.header_text)));
            }
            // The text and the capture are cleared together, whether or not the entry was stored,
            // so the next header child starts from nothing.
            state.header_text.clear();
            state.header_capture.reset();
        }
        // Going back to the root phase stops later elements from being taken for header children.
        if (local == "header") state.phase = Phase::root;
        return {};
    }
    if (state.phase == Phase::xliff2_unit) {
        if (local == "note") {
            if (state.note_collector && !state.note_collector->empty()) {
                state.unit_notes.push_back(trimmed(*state.note_collector));
            }
            state.note_collector.reset();
            return {};
        }
        // Everything kept for one unit is dropped here, the byte count along with its notes, so
        // that the next unit inherits neither an id nor notes.
        if (local == "unit") {
            state.phase = Phase::root;
            state.xliff2_unit_id.reset();
            state.unit_notes.clear();
            state.unit_note_bytes = 0;
            state.note_collector.reset();
            return {};
        }
    }
    if (local == "file") state.file_context.reset();
    return {};
}

}  // namespace vemra::interchange::detail
