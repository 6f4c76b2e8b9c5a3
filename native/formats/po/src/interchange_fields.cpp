// PO fields out of a complex unit's raw XML, one pull pass over the fragment.
#include "vemra/po/interchange_fields.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vemra/core/input.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/core/xml_chars.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/metadata_json.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/text.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::po {

using core::err;

namespace {

// Element names that open a unit in XLIFF 1.2 ("trans-unit") and XLIFF 2 ("unit", "segment"). The
// name must come without its prefix, and only these elements are asked for a restype in
// begin_po_field_capture.
bool is_unit_element(std::string_view local) noexcept {
    return local == "trans-unit" || local == "unit" || local == "segment";
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Lines ended by a line feed (a carriage return before it goes too); a
// final line feed starts no further line, an empty text is one empty line.
void append_lines(std::vector<std::string>& lines, std::string_view text) {
    // Tells an empty text from the empty rest after a final line feed: "a\r\nb\n" gives "a" and
    // "b", while "\n" and "" each give one empty line.
    bool any = false;
    while (true) {
        std::size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            if (!text.empty() || !any) lines.emplace_back(text);
            return;
        }
        std::string_view line = text.substr(0, feed);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        any = true;
        text.remove_prefix(feed + 1);
    }
}

// Cuts at commas, trims each piece and drops the empty ones: "fuzzy, c-format,," gives "fuzzy" and
// "c-format". A repeated flag is kept here. Without a comma, find gives npos and substr takes the
// whole rest, which is then the last piece.
void append_flags(std::vector<std::string>& flags, std::string_view text) {
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view piece = core::trim_white_space(text.substr(0, comma));
        if (!piece.empty()) flags.emplace_back(piece);
        if (comma == std::string_view::npos) return;
        text.remove_prefix(comma + 1);
    }
}

void append_references(std::vector<PoReference>& references, std::string_view text) {
    // The field holds a "#:" line's text, as the PO writers join references.
    for (PoReference& reference : split_po_reference_list(text, true)) references.push_back(std::move(reference));
}

// Files one finished capture under the PO field its key names. Single-valued fields take the text
// by move, so the capture's text must not be used afterwards; the callers reset the capture right
// away.
void apply_field(PoInterchangeFields& fields, PoFieldCapture& field) {
    std::string& text = field.text;
    const std::string name = normalize_field_name(field.key);
    if (field.kind == PoFieldKind::note) {
        // The TMX writer gives each comment as a property and as a note
        // without an author: the note then finds its text already there.
        if (name == "po_translator") {
            // A text already filed as an extracted comment is not taken out again here, so the
            // check below helps only when the translator comment comes first.
            push_unique(fields.translator_comments, text);
        } else if (!contains(fields.translator_comments, text)) {
            push_unique(fields.extracted_comments, text);
        }
        return;
    }
    // For a single value the last field of a name wins; flags, previous lines, references and
    // comments add up over repeated fields. A name outside this chain is dropped without an error,
    // as a fragment may carry properties of other tools.
    if (name == "x_po_msgid") {
        fields.msgid = std::move(text);
    } else if (name == "x_po_msgctxt" || name == "x_context") {
        fields.msgctxt = std::move(text);
    } else if (name == "x_po_msgid_plural") {
        fields.msgid_plural = std::move(text);
    } else if (name == "x_po_entry_index") {
        fields.entry_index = std::move(text);
    } else if (name == "x_po_metadata_json") {
        fields.metadata_json = std::move(text);
    } else if (name == "x_vemra_unit_id") {
        fields.unit_id = std::move(text);
    } else if (name == "x_po_plural_index") {
        fields.plural_index = parse_u32_decimal(text);
    } else if (name == "x_po_flags") {
        append_flags(fields.flags, text);
    } else if (name == "x_po_previous") {
        append_lines(fields.previous, text);
    } else if (name == "x_po_references") {
        append_references(fields.references, text);
    } else if (name == "x_po_translator_comment" || name == "x_po_trancomment") {
        push_unique(fields.translator_comments, text);
    } else if (name == "x_po_extracted_comment" || name == "x_po_autocomment") {
        push_unique(fields.extracted_comments, text);
    }
}

}  // namespace

std::string normalize_field_name(std::string_view name) {
    return core::normalize_property_key(name);
}

// Turns one reference event into UTF-8 text. A numeric reference gives its code point; a named one
// must be among XML's five predefined entities, so an entity declared in a DTD ends in an error,
// not in lost text.
core::Result<std::string, core::Error> resolve_xml_reference(const xml::Tokenizer& tokenizer, const xml::Event& event) {
    std::string out;
    if (event.kind == xml::EventKind::char_ref) {
        auto code_point = xml::parse_char_reference(event.name);
        if (!code_point) return err(message_error("invalid XML character reference: " + code_point.error()));
        // XML 1.0 bars some characters even when written as a reference, U+0001 for one, so the
        // number is checked before it is encoded.
        if (!core::is_xml_char(code_point.value())) {
            return err(message_error("invalid XML character reference: &" + std::string(event.name) +
                                     "; is not an XML 1.0 character"));
        }
        core::append_utf8(out, code_point.value());
        return out;
    }
    // Checked before the lookup, so that the "unresolved" message below quotes a name of valid
    // UTF-8. The fault's offset counts from the start of the name, hence the sum.
    xml::TextFault fault = xml::check_text(event.name);
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        return err(message_error("cannot decode XML entity: " +
                                 xml::invalid_byte_sequence(tokenizer, tokenizer.offset_of(event.name) + fault.offset)));
    }
    const char replacement = xml::predefined_entity(event.name);
    if (replacement == 0) return err(message_error("unresolved XML entity reference: &" + std::string(event.name) + ";"));
    out.push_back(replacement);
    return out;
}

// Finds an attribute of the current tag by its local name, so any prefix is ignored and the first
// match decides. A missing attribute gives an empty optional, an attribute with an empty value
// gives an empty string; callers rely on the difference.
core::Result<std::optional<std::string>, core::Error> read_xml_attribute(const xml::Tokenizer& tokenizer,
                                                                         std::string_view name) {
    for (const xml::Attribute& attribute : tokenizer.attributes()) {
        if (xml::local_name(attribute.name) != name) continue;
        const std::uint64_t at = tokenizer.offset_of(attribute.value);
        // The raw bytes are checked before unescaping, while an offset in the value still maps to
        // a place in the input.
        xml::TextFault fault = xml::check_text(attribute.value);
        if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
            return err(xml::attribute_value_error("decode", attribute.name, xml::invalid_byte_sequence(tokenizer, at + fault.offset)));
        }
        std::string value;
        auto unescaped = xml::unescape_into(attribute.value, value);
        if (!unescaped) {
            return err(xml::attribute_value_error("unescape", attribute.name, unescaped.error() + tokenizer.where(at)));
        }
        // Checked after unescaping, since a reference can bring in a character that the raw value
        // did not show.
        VEMRA_TRY(xml::check_xml_text(value, "XML attribute value"));
        return std::optional<std::string>(std::move(value));
    }
    return std::optional<std::string>();
}

// Adds the text of one character event to sink, or with a null sink just checks it. Bad UTF-8 and
// unresolvable references are errors in both cases, so damage outside a captured field fails too.
core::Status collect_character_data(const xml::Tokenizer& tokenizer, const xml::Event& event,
                                                       std::string_view what, std::string* sink) {
    if (event.kind == xml::EventKind::char_ref || event.kind == xml::EventKind::entity_ref) {
        VEMRA_TRY_ASSIGN(std::string text, resolve_xml_reference(tokenizer, event));
        if (sink != nullptr) sink->append(text);
        return {};
    }
    const bool cdata = event.kind == xml::EventKind::cdata;
    xml::TextFault fault = xml::check_text(event.content);
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        // CDATA content begins after the "<![CDATA[" marker, so its position is taken from the
        // content and not from the start of the event.
        const std::uint64_t at = cdata ? tokenizer.offset_of(event.content) : event.start;
        return err(message_error("cannot decode " + std::string(what) + (cdata ? " CDATA: " : " text: ") +
                                 xml::invalid_byte_sequence(tokenizer, at + fault.offset)));
    }
    if (sink == nullptr) return {};
    // Characters barred by XML are looked for only in text that is kept; text without a sink has
    // returned above.
    VEMRA_TRY(xml::check_xml_text(event.content, k_po_field_label));
    sink->append(event.content);
    return {};
}

core::Result<core::NativeExtensions, core::Error> parse_metadata_json(std::string_view text) {
    auto pairs = parse_string_object_json(text);
    if (!pairs) return err(message_error("invalid PO metadata JSON: " + pairs.error()));
    return std::move(pairs).value();
}

// Called for each start tag, empty elements included. It refreshes the header mark on a unit
// element and opens a capture on a context, note or prop element. The tokenizer must still stand
// on that tag, as its attributes are read here.
core::Status begin_po_field_capture(bool& domain_header, std::optional<PoFieldCapture>& capture,
                                                       const xml::Tokenizer& tokenizer, std::string_view element_name) {
    const std::string_view local = xml::local_name(element_name);
    if (is_unit_element(local)) {
        VEMRA_TRY_ASSIGN(auto restype, read_xml_attribute(tokenizer, "restype"));
        domain_header = restype && *restype == k_domain_header_restype;
    }
    // Fields do not nest: a tag inside an open field starts no second capture, and its text goes
    // on into the outer one. The unit check stands above this line, so it runs whether or not a
    // field is open.
    if (capture) return {};
    PoFieldKind kind;
    std::optional<std::string> key;
    if (local == "context") {
        kind = PoFieldKind::context;
        VEMRA_TRY_ASSIGN(key, read_xml_attribute(tokenizer, "context-type"));
    } else if (local == "note") {
        kind = PoFieldKind::note;
        VEMRA_TRY_ASSIGN(key, read_xml_attribute(tokenizer, "from"));
    } else if (local == "prop") {
        kind = PoFieldKind::property;
        // Both are read, so a bad value of either fails; "type" wins.
        VEMRA_TRY_ASSIGN(key, read_xml_attribute(tokenizer, "type"));
        VEMRA_TRY_ASSIGN(auto prop_type, read_xml_attribute(tokenizer, "prop-type"));
        if (!key) key = std::move(prop_type);
    } else {
        return {};
    }
    // A missing key becomes an empty one, which is how a note without an author travels on. The
    // local name is kept so that the end tag can be matched whatever its prefix.
    capture.emplace(PoFieldCapture{kind, key.value_or(std::string()), std::string(local), std::string()});
    return {};
}

// Drives the whole extraction: start tags open captures, character data fills them, end tags hand
// them to apply_field. A unit without a fragment gives default fields and no error.
core::Result<PoInterchangeFields, core::Error> read_po_fields_from_fragment(const interchange::InterchangeUnit& unit) {
    PoInterchangeFields fields;
    if (!unit.fragment) return fields;
    const std::string_view fragment = *unit.fragment;
    xml::TokenizerOptions options;
    // The lower bound keeps the read size at 1 for an empty fragment, the upper one caps the
    // buffer for a huge one.
    options.read_size = std::clamp<std::size_t>(fragment.size(), 1, k_max_fragment_read_bytes);
    // Read in place: a unit's raw XML may be tens of megabytes.
    xml::Tokenizer tokenizer(core::make_view_source(fragment), options);
    std::optional<PoFieldCapture> capture;
    auto on_tag = [&](const xml::Event& event) -> core::Result<bool, core::Error> {
        // Taken before the call, to tell a capture opened by this tag from one already open. In
        // <note>a<x/>b</note> the empty x must not close the note, whose text would then end at
        // "a".
        const bool was_open = capture.has_value();
        VEMRA_TRY(begin_po_field_capture(fields.domain_header, capture, tokenizer, event.name));
        // An empty element is a field with an empty text, closed at once:
        // left open it would swallow the next field's text.
        if (event.kind == xml::EventKind::empty && !was_open && capture) {
            apply_field(fields, *capture);
            capture.reset();
        }
        return false;
    };
    auto on_end = [&](const xml::Event& event) {
        if (capture && xml::local_name(event.name) == capture->element) {
            apply_field(fields, *capture);
            capture.reset();
        }
    };
    // Asked anew as the pass goes on, since captures open and close on the way. The pointer is
    // good only until the capture is reset.
    auto sink = [&]() { return capture ? &capture->text : nullptr; };
    VEMRA_TRY(walk_xml_events(tokenizer, "interchange", on_tag, on_end, sink));
    return fields;
}

}  // namespace vemra::po
