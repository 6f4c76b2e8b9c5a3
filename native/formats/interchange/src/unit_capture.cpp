// Unit start, unit-level ends and the finished unit with its fragment.
#include "vemra/interchange/detail/unit_capture.hpp"

#include <bit>
#include <string>

#include "vemra/core/file.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/interchange/detail/attributes.hpp"
#include "vemra/interchange/detail/segment_codes.hpp"
#include "vemra/interchange/detail/unit_metadata.hpp"
#include "vemra/interchange/status.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::interchange::detail {

namespace {

constexpr std::string_view k_wrapper_open = "<vemra-fragment";
constexpr std::string_view k_wrapper_close = "</vemra-fragment>";
// Fragments of a document that was decoded are UTF-8 and say so.
constexpr std::string_view k_utf8_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Exactly `length` bytes at `offset` of file handle 2.
core::Status read_range(int fd, std::uint64_t offset, std::size_t length, char* out) {
    auto read = core::read_exactly_at(fd, out, length, offset);
    if (read) return {};
    if (read.error() == core::k_short_transfer) {
        return core::err(io_error("failed to fill whole buffer"));
    }
    return core::err(io_error(read.error()));
}

// The base id made unique: a, a#2, a#3, ... (a taken candidate is passed over).
core::Result<std::string, core::Error> suffixed(core::UnitIdRegistry& registry, const std::string& base) {
    while (true) {
        VEMRA_TRY_ASSIGN(std::uint64_t n, registry.next_suffix(base));
        std::string candidate = base + "#" + std::to_string(n);
        VEMRA_TRY_ASSIGN(core::Registration registration, registry.register_id(candidate, 2));
        if (registration.inserted) return candidate;
    }
}

core::Result<std::string, core::Error> unique_id(ParserState& state, std::string base, std::uint64_t file_index) {
    VEMRA_TRY_ASSIGN(core::Registration first, state.registry.register_id(base, 2));
    if (first.inserted) return base;
    if (!state.xliff()) return suffixed(state.registry, base);
    std::string qualified = std::to_string(file_index) + ":" + base;
    VEMRA_TRY_ASSIGN(core::Registration second, state.registry.register_id(qualified, 2));
    if (second.inserted) return qualified;
    return suffixed(state.registry, qualified);
}

}  // namespace

void set_extension(TextPairs& extensions, std::string_view key, std::string value) {
    for (auto& [k, v] : extensions) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    extensions.emplace_back(std::string(key), std::move(value));
}

void reserve_as_grown(TextPairs& pairs, std::size_t count) {
    // Appending one at a time doubles from one slot: 1, 2, 4, 8, ...
    if (count > pairs.capacity()) pairs.reserve(std::bit_ceil(count));
}

namespace {

// The attributes of a TMX unit that its metadata reads.
constexpr std::string_view k_usage_attributes[] = {"changedate", "creationid", "creationdate",
                                                   "lastusagedate", "changeid", "usagecount"};

// A TMX unit's usage attributes, by their exact names; its other attributes
// it does not read. One that an XML tree would read otherwise (a prefix, a
// value XML normalises or that does not decode) leaves the unit to its XML.
void read_usage_attributes(const ParserState& state, OpenUnit& unit) {
    if (!plain_attributes(state, false)) return;
    std::string scratch;
    for (std::string_view name : k_usage_attributes) {
        auto value = exact_attribute_view(state, name, scratch);
        if (!value) return;
        if (value.value()) unit.usage_attributes.emplace_back(std::string(name), std::string(*value.value()));
    }
    unit.needs_xml = false;
}

// Whether an XLIFF 1.2 unit's id and space read here as its XML reads them:
// by their plain and "xml:" names only, normalised alike, a space not empty.
// An id with a form index leaves the gettext plural to the XML reading.
bool xliff_unit_read_alike(const ParserState& state) noexcept {
    for (const xml::Attribute& attribute : state.tokenizer.attributes()) {
        const std::string_view name = attribute.name;
        const std::string_view local = xml::local_name(name);
        if (local != "id" && local != "space") continue;
        if (name != "id" && name != "xml:space") return false;
        if (attribute.value.find_first_of("\t\n\r&") != std::string_view::npos) return false;
        if (name == "id" ? attribute.value.ends_with(']') : attribute.value.empty()) return false;
    }
    return true;
}

// The unit's id, extensions and first status, into the unit slot.
core::Status open_unit(ParserState& state, OpenUnit& unit) {
    std::string base;
    std::uint64_t file_index = 0;
    if (!state.xliff()) {
        VEMRA_TRY_ASSIGN(auto tuid, attribute_value(state, "tuid"));
        if (tuid && !tuid->empty()) {
            base = *tuid;
        } else {
            base = "auto_" + std::to_string(state.auto_id_counter++);
        }
        unit.extensions.emplace_back("unit_id", tuid ? std::move(*tuid) : std::string());
    } else {
        const FileContext* context = state.file_context ? &*state.file_context : nullptr;
        file_index = context ? context->index : 0;
        std::string id_scratch;
        VEMRA_TRY_ASSIGN(auto id_attribute, attribute_view(state, "id", id_scratch));
        const std::string_view id = id_attribute.value_or(std::string_view());
        std::string unit_id = state.xliff2_unit_id.value_or(std::string());
        if (!state.xliff2() && !id.empty()) {
            base.assign(id);
        } else if (!state.xliff2()) {
            base = std::to_string(file_index);
        } else if (!unit_id.empty() && !id.empty()) {
            base = unit_id + ":";
            base += id;
        } else if (!unit_id.empty()) {
            base = unit_id;
        } else if (!id.empty()) {
            base.assign(id);
        } else {
            base = std::to_string(file_index);
        }
        // As a view: the value is made a string once, where it stays.
        std::string space_scratch;
        VEMRA_TRY_ASSIGN(auto space, attribute_view(state, "space", space_scratch));
        const bool has_datatype = context && !context->datatype.empty();
        std::size_t count = 3 + (has_datatype ? 1 : 0) + (space ? 1 : 0);
        if (state.xliff2()) count += (id.empty() ? 1 : 2) + state.unit_notes.size();
        reserve_as_grown(unit.extensions, count);
        unit.extensions.emplace_back("resource", context ? context->original : std::string());
        unit.extensions.emplace_back("resource_index", std::to_string(file_index));
        unit.extensions.emplace_back("unit_id", state.xliff2() ? unit_id : std::string(id));
        if (state.xliff2()) {
            if (!id.empty()) unit.extensions.emplace_back("segment_id", std::string(id));
            unit.extensions.emplace_back("xliff_version", state.header.version);
            for (std::size_t i = 0; i < state.unit_notes.size(); ++i) {
                unit.extensions.emplace_back("__vemra_native_xliff_unit_note." + std::to_string(i), state.unit_notes[i]);
            }
        }
        if (has_datatype) unit.extensions.emplace_back("data_type", context->datatype);
        if (space) {
            take_value(*space, space_scratch, unit.extensions.emplace_back("space", std::string()).second);
        }
        if (state.xliff2() && state.mode != ReadMode::text) {
            std::string scratch;
            VEMRA_TRY_ASSIGN(auto segment_state, attribute_view(state, "state", scratch));
            if (segment_state) unit.status = xliff2_state_word(*segment_state);
        }
    }
    bool other;
    if (!state.xliff()) {
        other = has_other_attributes(state, {"tuid"});
    } else if (!state.xliff2()) {
        other = has_other_attributes(state, {"id", "space"});
    } else {
        other = has_other_attributes(state, {"id", "space", "state", "subState", "canResegment"});
    }
    unit.complex = (other || (state.xliff2() && !state.unit_notes.empty())) && state.mode == ReadMode::full;
    unit.needs_xml = unit.complex || (state.xliff() && !state.xliff2() && !xliff_unit_read_alike(state));
    if (!state.xliff() && state.mode == ReadMode::full) read_usage_attributes(state, unit);
    VEMRA_TRY_ASSIGN(std::string unique, unique_id(state, std::move(base), file_index));
    unit.unit_id = std::move(unique);
    if (state.tokenizer.decoded()) state.tokenizer.begin_capture(state.unit_start, k_max_fragment_bytes);
    return {};
}

// Whether a complex unit made here reads its variants as the walk of its
// XML does: that walk takes the languages the options or the header give
// (not the first tuv's), and an empty target for none.
bool reads_as_walked(const ParserState& state) noexcept {
    if (state.source_from_units) return false;
    return !state.requested_target || !state.requested_target->empty();
}

// Whether a TMX unit has a tuid: the walk of a unit without one numbers it
// (a PO plural form's entry is named by that number), so such a unit stays
// with the walk for the numbers to follow the file.
bool has_tuid(const InterchangeUnit& unit) noexcept {
    for (const auto& [key, value] : unit.extensions) {
        if (key == "unit_id") return !value.empty();
    }
    return false;
}

}  // namespace

core::Status start_unit(ParserState& state) {
    // Built where it stays open; a failure leaves the slot empty.
    core::Status opened = open_unit(state, state.unit.emplace());
    if (!opened) state.unit.reset();
    return opened;
}

void end_inside_unit(ParserState& state, std::string_view local) {
    OpenUnit& unit = *state.unit;
    if (!state.xliff()) {
        if (unit.sink != TextSink::none && inline_element_end(unit, unit.sink_text())) return;
        if (local == "tuv") {
            unit.sink = TextSink::none;
            bool target_added = false;
            if (!state.requested_target && unit.tuv_language) {
                if (!unit.tuv_is_source) {
                    unit.targets.emplace_back(*unit.tuv_language, std::move(unit.target_text));
                    unit.target_text.clear();
                    target_added = true;
                }
            }
            end_tuv_codes(unit, target_added);
            // The walk passes over a tuv without a segment; the record has its target.
            if (!unit.tuv_has_segment) unit.needs_xml = true;
            unit.tuv_language.reset();
            unit.tuv_open = false;
        } else if (local == "seg") {
            if (unit.sink != TextSink::none) {
                // A comment between its texts, or a carriage return (which XML turns into a
                // line feed), the walk reads otherwise.
                const std::string& text = unit.sink_text();
                if (unit.segment_node_seen || text.find('\r', unit.segment_start) != std::string::npos) {
                    unit.needs_xml = true;
                }
                end_segment_codes(state, unit, text, unit.sink == TextSink::source);
            }
            unit.sink = TextSink::none;
        } else if (local == "note") {
            unit.property_open = false;
        } else if (local == "prop") {
            unit.property_open = false;
            if (state.mode != ReadMode::text && unit.status_capture) {
                unit.status = tmx_status_word(trimmed_view(unit.status_text));
            }
            unit.status_capture = false;
            unit.status_text.clear();
        }
        return;
    }
    if (state.xliff2()) {
        if (local == "source" || local == "target") unit.sink = TextSink::none;
        return;
    }
    if (unit.sink != TextSink::none && inline_element_end(unit, unit.sink_text())) return;
    if (local == "source" || local == "target") {
        if (unit.sink != TextSink::none) {
            // A comment splits even a text without codes into parts.
            if (unit.segment_node_seen) unit.needs_xml = true;
            end_segment_codes(state, unit, unit.sink_text(), unit.sink == TextSink::source);
        }
        unit.sink = TextSink::none;
    } else if (local == "note") {
        end_xliff_note(unit);
    }
}

core::Status finish_unit(ParserState& state) {
    // The record is built where it waits, from the unit where it lies: no
    // move of either. A failure leaves neither behind.
    OpenUnit& unit = *state.unit;
    InterchangeUnit& out = state.pending.emplace();
    auto failure = [&](core::Error error) -> core::Status {
        state.unit.reset();
        state.pending.reset();
        return core::err(std::move(error));
    };
    if (unit.complex) {
        const std::uint64_t start = state.unit_start;
        const std::uint64_t end = state.event_end;
        if (end < start) return failure(message_error("invalid complex-unit byte range"));
        if (end - start > k_max_fragment_bytes) {
            return failure(message_error("complex translation unit exceeds the " +
                                         std::to_string(k_max_fragment_bytes) + "-byte limit"));
        }
        const auto length = static_cast<std::size_t>(end - start);
        const bool decoded = state.tokenizer.decoded();
        std::size_t declarations = 0;
        for (const auto& [name, value] : state.namespaces) declarations += name.size() + value.size() + 4;
        std::string fragment;
        fragment.reserve((decoded ? k_utf8_declaration.size() : 0) + declarations + length + 35);
        if (decoded) fragment.append(k_utf8_declaration);
        fragment.append(k_wrapper_open);
        for (const auto& [name, value] : state.namespaces) {
            fragment += ' ';
            fragment += name;
            fragment += "=\"";
            fragment += value;
            fragment += '"';
        }
        fragment += '>';
        std::string_view buffered;
        if (decoded) {
            std::string raw;
            if (!state.tokenizer.take_capture(end, raw)) {
                return failure(message_error("complex translation unit exceeds the " +
                                             std::to_string(k_max_fragment_bytes) + "-byte limit"));
            }
            fragment.append(raw);
        } else if (state.tokenizer.buffered(start, end, buffered)) {
            fragment.append(buffered);
        } else {
            std::size_t at = fragment.size();
            fragment.resize(at + length);
            if (auto read = read_range(state.random_access.get(), start, length, fragment.data() + at); !read) {
                return failure(std::move(read).error());
            }
        }
        fragment.append(k_wrapper_close);
        out.fragment = std::move(fragment);
    } else {
        state.tokenizer.end_capture();
    }
    if (!state.xliff()) {
        if (!state.requested_target) {
            out.targets = std::move(unit.targets);
        } else if (unit.target_seen) {
            out.target = std::move(unit.target_text);
        }
    } else if (unit.target_seen) {
        if (state.file_context && state.file_context->target) {
            out.targets.emplace_back(*state.file_context->target, std::move(unit.target_text));
        } else {
            out.target = std::move(unit.target_text);
        }
    }
    out.unit_id = std::move(unit.unit_id);
    out.source = std::move(unit.source);
    out.status = std::move(unit.status);
    out.extensions = std::move(unit.extensions);
    out.complex = unit.complex;
    if (!state.xliff() && has_tuid(out)) {
        if (state.mode != ReadMode::full) {
            take_unit_codes(unit, out);
        } else if (unit.complex && !unit.needs_xml && reads_as_walked(state) && take_unit_metadata(unit, out)) {
            take_unit_codes(unit, out);
            // Codes it has but does not keep (two targets of one locale) leave it to its XML.
            if (unit.codes_seen && !out.codes) out.metadata.reset();
        }
    } else if (state.xliff() && !state.xliff2()) {
        take_xliff_unit_codes(state, unit, out);
    }
    state.unit.reset();
    return {};
}

}  // namespace vemra::interchange::detail
