// The PO fields that a TMX or XLIFF unit written from a PO entry carries in
// its properties, contexts and notes, read back out of the unit's raw XML;
// and the small XML helpers this reading shares with the XLIFF header scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/po/entry.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::po {

// The label of the XML 1.0 check of every text that goes into a PO field.
inline constexpr std::string_view k_po_field_label = "interchange PO field";
// The restype of the unit that carries a PO header.
inline constexpr std::string_view k_domain_header_restype = "x-gettext-domain-header";
// Fragments are read through a buffer of at most this many bytes.
inline constexpr std::size_t k_max_fragment_read_bytes = 65536;

struct PoInterchangeFields {
    std::vector<std::string> flags;
    std::vector<PoReference> references;
    std::vector<std::string> previous;
    std::vector<std::string> translator_comments;  // no repeats
    std::vector<std::string> extracted_comments;   // no repeats
    std::optional<std::string> msgid;
    std::optional<std::string> msgctxt;
    std::optional<std::string> msgid_plural;
    std::optional<std::string> entry_index;
    std::optional<std::string> metadata_json;
    std::optional<std::string> unit_id;
    std::optional<std::uint32_t> plural_index;
    bool domain_header = false;
};

// Trimmed of White_Space at both ends, ASCII lower case, '-' and ' ' to '_':
// "X-PO-MsgId" and " x po msgid " both give "x_po_msgid".
std::string normalize_field_name(std::string_view name);

// The text a character reference or general entity reference event stands
// for: a permitted character, or one of the five predefined entities.
core::Result<std::string, core::Error> resolve_xml_reference(const xml::Tokenizer& tokenizer, const xml::Event& event);

// The value of the current tag's first attribute whose local name is
// `name`, references resolved and characters checked; none when absent.
core::Result<std::optional<std::string>, core::Error> read_xml_attribute(const xml::Tokenizer& tokenizer,
                                                                         std::string_view name);

// Character data of one text, CDATA or reference event: checked to decode
// ("cannot decode " + `what` + " text: ", or " CDATA: "), then, when `sink`
// is given, checked for XML 1.0 characters and appended to it.
core::Status collect_character_data(const xml::Tokenizer& tokenizer, const xml::Event& event,
                                                       std::string_view what, std::string* sink);

// Pulls events to the end of the document or until `on_tag` asks to stop:
// start and empty tags go to on_tag(event) -> Result<bool> (true: stop), end
// tags to on_end(event), character data through collect_character_data to
// the text that sink() names (nullptr: checked, then dropped); comments,
// processing instructions, declarations and doctypes are ignored.
template <class OnTag, class OnEnd, class Sink>
core::Status walk_xml_events(xml::Tokenizer& tokenizer, std::string_view what, OnTag&& on_tag,
                                                OnEnd&& on_end, Sink&& sink) {
    while (true) {
        VEMRA_TRY_ASSIGN(xml::Event event, tokenizer.next());
        switch (event.kind) {
            case xml::EventKind::start:
            case xml::EventKind::empty: {
                VEMRA_TRY_ASSIGN(bool stop, on_tag(event));
                if (stop) return {};
                break;
            }
            case xml::EventKind::end:
                on_end(event);
                break;
            case xml::EventKind::text:
            case xml::EventKind::cdata:
            case xml::EventKind::char_ref:
            case xml::EventKind::entity_ref:
                VEMRA_TRY(collect_character_data(tokenizer, event, what, sink()));
                break;
            case xml::EventKind::end_of_file:
                return {};
            case xml::EventKind::comment:
            case xml::EventKind::declaration:
            case xml::EventKind::processing_instruction:
            case xml::EventKind::doctype:
                break;
        }
    }
}

// The pairs of a JSON object of strings, sorted by key; the message error
// "invalid PO metadata JSON: " + the fault otherwise.
core::Result<core::NativeExtensions, core::Error> parse_metadata_json(std::string_view text);

enum class PoFieldKind : std::uint8_t { context, note, property };

// The one field open while a unit's XML is read.
struct PoFieldCapture {
    PoFieldKind kind = PoFieldKind::property;
    std::string key;      // context-type, from, or the property type; empty when missing
    std::string element;  // the local name that closes it
    std::string text;
};

// The start-element step: a unit element sets `domain_header` by its
// restype; with no capture open, a prop, note or context opens one.
core::Status begin_po_field_capture(bool& domain_header, std::optional<PoFieldCapture>& capture,
                                                       const xml::Tokenizer& tokenizer, std::string_view element_name);

// The PO fields of a unit's fragment; empty fields when it has none.
core::Result<PoInterchangeFields, core::Error> read_po_fields_from_fragment(const interchange::InterchangeUnit& unit);

}  // namespace vemra::po
