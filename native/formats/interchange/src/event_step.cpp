// The event step: structure rules and routing.
#include "vemra/interchange/detail/event_step.hpp"

#include <string>

#include "vemra/core/text.hpp"
#include "vemra/core/xml_chars.hpp"
#include "vemra/interchange/detail/attributes.hpp"
#include "vemra/interchange/detail/document_header.hpp"
#include "vemra/interchange/detail/segment_codes.hpp"
#include "vemra/interchange/detail/unit_capture.hpp"
#include "vemra/interchange/detail/unit_elements.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::interchange::detail {

namespace {

core::Status nothing() { return {}; }

core::Status failure(std::string message) { return core::err(message_error(std::move(message))); }

core::Error unit_text_limit() {
    return message_error("translation unit text exceeds the " + std::to_string(k_max_unit_text_bytes) + "-byte limit");
}

// Text of the open prop or note, bounded as the unit's XML is; a carriage
// return (which XML turns into a line feed) leaves the unit to that XML.
void take_property_text(OpenUnit& unit, std::string_view text) {
    std::string& taken = unit.properties.back().text;
    if (taken.size() + text.size() > k_max_fragment_bytes || text.find('\r') != std::string_view::npos) {
        unit.needs_xml = true;
        unit.property_open = false;
        return;
    }
    taken.append(text);
}

// Character data goes to the note collector, the open unit's buffer for its
// current sink, or the TMX header capture; anything else is dropped.
core::Status append_text(ParserState& state, std::string_view text) {
    if (state.note_collector) {
        state.unit_note_bytes = core::sat_add(state.unit_note_bytes, text.size());
        if (state.unit_note_bytes > k_max_unit_text_bytes) {
            return core::err(message_error("XLIFF unit notes exceed the " + std::to_string(k_max_unit_text_bytes) +
                                           "-byte limit"));
        }
        state.note_collector->append(text);
        return {};
    }
    if (state.header_capture) {
        if (state.header_text.size() + text.size() > k_max_header_bytes) {
            return core::err(header_limit_error());
        }
        state.header_text.append(text);
        return {};
    }
    if (!state.unit) return {};
    OpenUnit& unit = *state.unit;
    if (unit.property_open && unit.sink == TextSink::none) take_property_text(unit, text);
    // The unit's XML reading takes a carriage return for a line end, as this reader does not.
    if (state.xliff() && !state.xliff2() && text.find('\r') != std::string_view::npos) unit.needs_xml = true;
    if (unit.note_text && unit.sink == TextSink::none) {
        // Past the bound the note is left to the unit's XML, which meets the fragment's.
        if (unit.note_text->size() + text.size() > k_max_unit_text_bytes) {
            unit.needs_xml = true;
        } else {
            unit.note_text->append(text);
        }
        return {};
    }
    std::string* sink = nullptr;
    switch (unit.sink) {
        case TextSink::source: sink = &unit.source; break;
        case TextSink::target: sink = &unit.target_text; break;
        case TextSink::none: sink = unit.status_capture ? &unit.status_text : nullptr; break;
    }
    if (sink == nullptr) return {};
    unit.text_bytes = core::sat_add(unit.text_bytes, text.size());
    if (unit.text_bytes > k_max_unit_text_bytes) return core::err(unit_text_limit());
    if (unit.sink != TextSink::none && inline_text(unit, text)) return {};
    sink->append(text);
    return {};
}

bool all_blank(std::string_view text) noexcept {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// A comment or processing instruction inside a unit: between a segment's
// texts, or anywhere in an XLIFF 1.2 unit, whose XML reading checks them
// as this reader does not.
void unit_node(const ParserState& state, OpenUnit& unit) {
    if (unit.sink != TextSink::none) inline_node(unit);
    // Inside a prop or note the unit's XML reads the text around the node otherwise.
    if (unit.property_open) unit.needs_xml = true;
    if (state.xliff() && !state.xliff2()) unit.needs_xml = true;
}

// Start and empty-element tags after the structure checks.
core::Status route(ParserState& state, std::string_view local, bool empty) {
    if (!state.unit) record_namespaces(state);
    if (state.before_root()) {
        VEMRA_TRY(start_root(state, local));
        if (empty) state.phase = Phase::after_root;
        return nothing();
    }
    if (!state.unit && state.xliff2() && local == "unit") {
        VEMRA_TRY(open_xliff2_unit(state));
        if (empty) close_xliff2_unit(state);
        return nothing();
    }
    if (state.unit) {
        VEMRA_TRY(unit_element_start(state, local, empty));
        if (empty) end_inside_unit(state, local);
        return nothing();
    }
    if (local == state.unit_element()) {
        state.unit_start = state.event_start;
        VEMRA_TRY(start_unit(state));
        if (empty) return finish_unit(state);
        return nothing();
    }
    VEMRA_TRY(outside_unit_element_start(state, local));
    if (empty) VEMRA_TRY(end_outside_unit(state, local));
    return nothing();
}

core::Status reference(ParserState& state, const xml::Event& event) {
    if (!state.inside_root()) return failure("XML document contains an entity reference outside the root element");
    if (event.kind == xml::EventKind::char_ref) {
        auto code_point = xml::parse_char_reference(event.name);
        if (!code_point) return failure("invalid XML character reference: " + code_point.error());
        if (!core::is_xml_char(code_point.value())) {
            return failure(not_permitted("XML character reference", code_point.value()));
        }
        std::string encoded;
        core::append_utf8(encoded, code_point.value());
        VEMRA_TRY(append_text(state, encoded));
        return nothing();
    }
    xml::TextFault fault = xml::check_text(event.name);
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        return failure("cannot decode XML entity: " +
                       xml::invalid_byte_sequence(state.tokenizer, state.tokenizer.offset_of(event.name) + fault.offset));
    }
    char replacement = xml::predefined_entity(event.name);
    if (replacement == 0) return failure("unresolved XML entity reference: &" + std::string(event.name) + ";");
    VEMRA_TRY(append_text(state, std::string_view(&replacement, 1)));
    return nothing();
}

// Inlined into its one caller: the event is read where the tokenizer keeps it.
[[gnu::always_inline]] inline core::Status step(ParserState& state, const xml::Event& event) {
    switch (event.kind) {
        case xml::EventKind::start:
        case xml::EventKind::empty: {
            if (state.after_root()) return failure("XML document contains an element after the root element");
            if (state.strict) VEMRA_TRY(check_start_tag(state, event.name));
            const bool empty = event.kind == xml::EventKind::empty;
            VEMRA_TRY(route(state, xml::local_name(event.name), empty));
            if (!empty) state.depth += 1;
            return nothing();
        }
        case xml::EventKind::end: {
            if (!event.matched || state.depth == 0 || state.after_root()) {
                return failure("XML document contains an unexpected closing element");
            }
            state.depth -= 1;
            if (state.depth == 0) state.phase = Phase::after_root;
            std::string_view local = xml::local_name(event.name);
            // An inline element's end, whatever its name, is not the unit's.
            const bool inline_end = state.unit && state.unit->segment_codes && !state.unit->segment_codes->open.empty();
            if (state.unit && !inline_end && local == state.unit_element()) return finish_unit(state);
            if (state.unit) {
                end_inside_unit(state, local);
            } else {
                VEMRA_TRY(end_outside_unit(state, local));
            }
            return nothing();
        }
        case xml::EventKind::text:
            if (state.inside_root()) {
                VEMRA_TRY(check_decoded(state, event.content, event.start, "XML text"));
                VEMRA_TRY(append_text(state, event.content));
            } else {
                if (!all_blank(event.content)) return failure("XML document contains text outside the root element");
                state.leave_start();
            }
            return nothing();
        case xml::EventKind::cdata: {
            if (!state.inside_root()) return failure("XML document contains CDATA outside the root element");
            VEMRA_TRY(check_decoded(state, event.content, state.tokenizer.offset_of(event.content), "XML CDATA"));
            VEMRA_TRY(append_text(state, event.content));
            return nothing();
        }
        case xml::EventKind::entity_ref:
        case xml::EventKind::char_ref:
            return reference(state, event);
        case xml::EventKind::comment:
            if (state.unit) unit_node(state, *state.unit);
            if (state.strict) VEMRA_TRY(check_decoded(state, event.content, state.tokenizer.offset_of(event.content), "XML comment"));
            state.leave_start();
            return nothing();
        case xml::EventKind::declaration:
            if (state.phase != Phase::start) return failure("XML declaration must be the first token and appear only once");
            state.phase = Phase::prolog;
            return nothing();
        case xml::EventKind::processing_instruction:
            if (state.unit) unit_node(state, *state.unit);
            if (state.strict) {
                VEMRA_TRY(check_decoded(state, event.content, state.tokenizer.offset_of(event.content),
                                        "XML processing instruction"));
            }
            state.leave_start();
            return nothing();
        case xml::EventKind::doctype:
            if (!state.before_root() || state.phase == Phase::after_doctype) {
                return failure("XML doctype must appear before the root element and only once");
            }
            if (state.strict) VEMRA_TRY(check_decoded(state, event.content, state.tokenizer.offset_of(event.content), "XML doctype"));
            state.phase = Phase::after_doctype;
            return nothing();
        case xml::EventKind::end_of_file:
            if (state.unit) return failure("XML document ended inside a translation unit");
            if (state.inside_root()) return failure("XML document ended before the root element was closed");
            if (state.before_root()) return failure("XML document does not contain the expected root element");
            state.phase = Phase::ended;
            return nothing();
    }
    return nothing();
}

}  // namespace

core::Status parse_step(ParserState& state) {
    VEMRA_TRY(state.tokenizer.advance());
    const xml::Event& event = state.tokenizer.event();
    // Events lie back to back: each starts where the last one ended (but the
    // first, after a byte-order mark, which is never a unit's tag).
    state.event_start = event.start;
    state.event_end = event.end;
    core::Status stepped = step(state, event);
    if (stepped) return stepped;
    // A structure or limit failure whose message names no position is placed
    // at the event that met it.
    core::Error error = std::move(stepped).error();
    if (!error.span && error.message.find(" at line ") == std::string::npos) {
        const core::SourcePosition at = state.tokenizer.position_of(event.start);
        error.span = core::SourceSpan{event.start, event.start, at, at};
    }
    return core::err(std::move(error));
}

}  // namespace vemra::interchange::detail
