// The x-po-* vocabulary as it is written: which property or context carries
// which PO field, in which order, and the heads that carry the PO header.
#include "vemra/po/po_interchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "vemra/core/locale.hpp"
#include "vemra/interchange/unit_writer.hpp"
#include "vemra/po/entries_rebuild.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/header_rebuild.hpp"
#include "vemra/po/unit_id_marker.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::po {

using core::err;
using interchange::Format;

namespace {

// Writes a PO header and PO entries as TMX 1.4 or XLIFF 1.2 through an XML event writer.
// write_po_interchange drives a whole run: it builds the header and the entries from a request,
// checks their texts, opens the output with its head, writes each entry and finishes the output.
// The head leaves the body element open, so entries may only be written after opening and before
// finishing. Both formats take their plural forms, texts and shared fields from the same helpers,
// which keeps the two vocabularies aligned.
constexpr std::string_view k_undetermined = "und";
constexpr std::string_view k_xliff_namespace = "urn:oasis:names:tc:xliff:document:1.2";
constexpr std::string_view k_fuzzy = "fuzzy";

constexpr std::string_view k_label_metadata_key = "PO metadata key";
constexpr std::string_view k_label_metadata_value = "PO metadata value";
constexpr std::string_view k_label_header_comment = "PO header comment";
constexpr std::string_view k_label_source_locale = "PO source locale";
constexpr std::string_view k_label_target_locale = "PO target locale";

// Room for the decimal digits of any unsigned 64-bit number.
constexpr std::size_t k_decimal_digits = 20;

// Formats a number into a buffer inside the object, without a heap allocation. text() views that
// buffer, so a temporary Decimal is good only within the full expression that uses it, as in
// id.append(Decimal(n).text()).
class Decimal {
public:
    explicit Decimal(std::uint64_t value) noexcept {
        // The conversion cannot run out of room: the largest 64-bit value, 18446744073709551615,
        // has exactly 20 digits. No terminator is written, so end_ alone marks the length.
        end_ = std::to_chars(digits_.data(), digits_.data() + digits_.size(), value).ptr;
    }
    std::string_view text() const noexcept { return std::string_view(digits_.data(), end_ - digits_.data()); }

private:
    std::array<char, k_decimal_digits> digits_{};
    char* end_ = nullptr;
};

// The separator goes only between pieces: "a" and "b" with ", " give "a, b", one piece stands
// alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text.append(separator);
        text.append(pieces[i]);
    }
    return text;
}

// The unit id of the entry's first decodable marker, and the extracted
// comments that are no marker (every decodable marker is left out).
struct EntryComments {
    std::optional<std::string> unit_id;
    // These view the entry's own strings, so the entry must outlive this struct and keep its
    // extracted comments unchanged meanwhile.
    std::vector<std::string_view> extracted;
};

EntryComments entry_comments(const PoEntry& entry) {
    EntryComments result;
    for (const std::string& comment : entry.extracted_comments) {
        std::optional<std::string> decoded = decode_unit_id_marker(comment);
        if (!decoded) {
            result.extracted.push_back(comment);
        } else if (!result.unit_id) {
            result.unit_id = std::move(decoded);
        }
    }
    return result;
}

// po-N, or po-N[i] for a form of a plural entry.
std::string unit_identifier(const PoEntry& entry, std::uint64_t entry_number, std::uint32_t index) {
    std::string id = "po-";
    id.append(Decimal(entry_number).text());
    // The brackets depend on msgid_plural, not on how many forms exist: entry 3 with a plural and
    // only form 0 is still po-3[0], while a plain entry 3 is po-3.
    if (!entry.msgid_plural.empty()) {
        id.push_back('[');
        id.append(Decimal(index).text());
        id.push_back(']');
    }
    return id;
}

// The fields that TMX writes as properties and XLIFF as contexts, shared by
// every form of an entry.
struct SharedFields {
    std::string flags;
    std::string references;
};

SharedFields shared_fields(const PoEntry& entry) {
    // Built once per entry, ahead of the loop over its forms. Entry flags are joined by a comma
    // and a space, whereas the header's flags are joined by line breaks.
    return SharedFields{joined(entry.flags, ", "), join_po_references(entry.references)};
}

bool is_fuzzy(const PoEntry& entry) {
    // Compares whole flags, so a flag that merely contains the word does not count.
    return std::find(entry.flags.begin(), entry.flags.end(), k_fuzzy) != entry.flags.end();
}

using FieldWriter = core::Status (*)(xml::XmlEventWriter&, std::string_view, std::string_view);

// msgctxt when present, the plural fields, flags and references.
core::Status write_entry_fields(xml::XmlEventWriter& writer, FieldWriter field, const PoEntry& entry,
                          std::uint64_t entry_number, std::uint32_t index, const SharedFields& shared) {
    // The context is tested for presence, not for content: an empty msgctxt is still written,
    // which keeps it distinct from an absent one. The other fields here are left out when empty.
    if (entry.msgctxt) VEMRA_TRY(field(writer, "x-po-msgctxt", *entry.msgctxt));
    if (!entry.msgid_plural.empty()) {
        VEMRA_TRY(field(writer, "x-po-msgid-plural", entry.msgid_plural));
        VEMRA_TRY(field(writer, "x-po-plural-index", Decimal(index).text()));
        // Each form becomes a unit of its own; the entry number, equal across them, shows which
        // units belong to one entry, and the plural index tells them apart.
        VEMRA_TRY(field(writer, "x-po-entry-index", Decimal(entry_number).text()));
    }
    if (!entry.flags.empty()) VEMRA_TRY(field(writer, "x-po-flags", shared.flags));
    if (!entry.references.empty()) VEMRA_TRY(field(writer, "x-po-references", shared.references));
    return {};
}

core::Status write_tmx_note(xml::XmlEventWriter& writer, std::string_view text) {
    return interchange::write_text_element(writer, "note", text);
}

// The header's five texts in head order, each with whether it is written.
struct HeadProperty {
    std::string_view type;
    std::string text;
    bool present;
};

// Positions matter: the XLIFF head writes element 0, the metadata JSON, by itself and leaves
// elements 1 to 4 to write_po_header_props. Presence follows the source list rather than the
// joined text, so a list holding one empty string is still written, as an empty property.
std::array<HeadProperty, 5> head_properties(const PoHeader& po_header) {
    return {{
        {"x-po-metadata-json", po_header.fields.empty() ? std::string() : po_metadata_json(po_header.fields),
         !po_header.fields.empty()},
        {"x-po-header-translator-comments", joined(po_header.translator_comments, "\n"),
         !po_header.translator_comments.empty()},
        {"x-po-header-extracted-comments", joined(po_header.extracted_comments, "\n"),
         !po_header.extracted_comments.empty()},
        {"x-po-header-flags", joined(po_header.flags, "\n"), !po_header.flags.empty()},
        {"x-po-header-previous", joined(po_header.previous, "\n"), !po_header.previous.empty()},
    }};
}

// Falls back to "und", the language code for undetermined. Otherwise the result views the header's
// string, so the header must outlive it.
std::string_view source_language(const core::InterchangeHeader& header) {
    return header.source_locale ? std::string_view(*header.source_locale) : k_undetermined;
}

}  // namespace

// Form 0 comes first even when msgstr_forms lacks it, so an entry yields at least one unit. For a
// plural entry, forms {0, 1, 2} give 0, 1, 2, forms {1} give 0, 1, and no forms give 0.
std::vector<std::uint32_t> po_plural_indexes(const PoEntry& entry) {
    std::vector<std::uint32_t> indexes{0};
    if (entry.msgid_plural.empty()) return indexes;
    // The map is ordered, so only a form 0 can repeat the leading 0.
    for (const auto& [index, text] : entry.msgstr_forms) {
        if (index != 0) indexes.push_back(index);
    }
    return indexes;
}

PoEntryTexts po_entry_texts(const PoEntry& entry, std::uint32_t index, PoMode mode) {
    // Form 0 is paired with msgid and every higher form with msgid_plural, so forms 1 and 2 share
    // one source text.
    const std::string_view base = index == 0 ? std::string_view(entry.msgid) : std::string_view(entry.msgid_plural);
    std::optional<std::string_view> candidate;
    if (entry.msgid_plural.empty()) {
        // An empty translation counts as none, here and for plural forms, so it never becomes a
        // target and never replaces the source text.
        if (!entry.msgstr.empty()) candidate = entry.msgstr;
    } else {
        auto found = entry.msgstr_forms.find(index);
        if (found != entry.msgstr_forms.end() && !found->second.empty()) candidate = found->second;
    }
    // Take msgid "File", msgid_plural "Files" and form 1 "Dateien". For index 1, gettext gives
    // source "Files" with target "Dateien"; target_as_source gives source "Dateien" and no target,
    // or "Files" if the form were empty; the remaining modes give "Files" alone.
    switch (mode) {
        case PoMode::gettext:
            return {base, candidate};
        case PoMode::target_as_source:
            return {candidate.value_or(base), std::nullopt};
        case PoMode::auto_:
        case PoMode::source:
            break;
    }
    return {base, std::nullopt};
}

// Has the same signature as write_tmx_prop, so that write_entry_fields can take either one as its
// FieldWriter and serve both formats.
core::Status write_context(xml::XmlEventWriter& writer, std::string_view context_type, std::string_view text) {
    return writer.element("context", {{"context-type", context_type}}, text);
}

// Writes one tu per plural form and returns how many were written, so an entry with three forms
// adds 3 to the caller's count.
core::Result<std::uint64_t, core::Error> write_po_entry_tmx(InterchangeOutput& output, const PoEntry& entry,
                                                            std::uint64_t entry_number,
                                                            const core::InterchangeHeader& header, PoMode mode) {
    xml::XmlEventWriter& writer = output.writer;
    const EntryComments comments = entry_comments(entry);
    const SharedFields shared = shared_fields(entry);
    const std::vector<std::uint32_t> indexes = po_plural_indexes(entry);
    for (std::uint32_t index : indexes) {
        const std::string tuid = unit_identifier(entry, entry_number, index);
        VEMRA_TRY(writer.start("tu", {{"tuid", tuid}}));
        if (comments.unit_id) VEMRA_TRY(interchange::write_tmx_prop(writer, "x-vemra-unit-id", *comments.unit_id));
        // The msgid is kept as a property because the source tuv may hold something else:
        // msgid_plural for higher forms, or the translation under target_as_source.
        VEMRA_TRY(interchange::write_tmx_prop(writer, "x-po-msgid", entry.msgid));
        VEMRA_TRY(write_entry_fields(writer, interchange::write_tmx_prop, entry, entry_number, index, shared));
        // Comments and previous lines are repeated as properties on every form, so each tu carries
        // the full set by itself.
        for (const std::string& comment : entry.translator_comments) {
            VEMRA_TRY(interchange::write_tmx_prop(writer, "x-po-translator-comment", comment));
        }
        for (std::string_view comment : comments.extracted) {
            VEMRA_TRY(interchange::write_tmx_prop(writer, "x-po-extracted-comment", comment));
        }
        for (const std::string& line : entry.previous) {
            VEMRA_TRY(interchange::write_tmx_prop(writer, "x-po-previous", line));
        }
        // The same comments also go out as notes, but on form 0 only, so a plural entry does not
        // show them once per form.
        if (index == 0) {
            for (const std::string& comment : entry.translator_comments) VEMRA_TRY(write_tmx_note(writer, comment));
            for (std::string_view comment : comments.extracted) VEMRA_TRY(write_tmx_note(writer, comment));
        }
        const PoEntryTexts texts = po_entry_texts(entry, index, mode);
        // TMX wants note and prop elements ahead of the tuv elements, so the variants come last in
        // the tu.
        VEMRA_TRY(interchange::write_tuv(writer, source_language(header), texts.source));
        // A target variant needs both a target locale to label it and a text; without either one
        // the tu holds only its source.
        if (header.target_locale && texts.target) {
            VEMRA_TRY(interchange::write_tuv(writer, *header.target_locale, *texts.target));
        }
        VEMRA_TRY(writer.end("tu"));
    }
    return static_cast<std::uint64_t>(indexes.size());
}

// Takes no InterchangeHeader, unlike the TMX counterpart, because XLIFF states its languages once
// on the file element instead of on each text. The result is again the number of units, not
// counting the enclosing group.
core::Result<std::uint64_t, core::Error> write_po_entry_xliff(InterchangeOutput& output, const PoEntry& entry,
                                                              std::uint64_t entry_number, PoMode mode) {
    xml::XmlEventWriter& writer = output.writer;
    const bool plural = !entry.msgid_plural.empty();
    const EntryComments comments = entry_comments(entry);
    const SharedFields shared = shared_fields(entry);
    const std::vector<std::uint32_t> indexes = po_plural_indexes(entry);
    // A plural entry is wrapped in a group that bears the plain entry id: group po-3 holds
    // trans-units po-3[0], po-3[1] and so on. The same flag closes the group after the loop, so
    // start and end stay paired.
    if (plural) {
        std::string group_id = "po-";
        group_id.append(Decimal(entry_number).text());
        VEMRA_TRY(writer.start("group", {{"id", group_id}, {"restype", "x-gettext-plurals"}}));
    }
    for (std::uint32_t index : indexes) {
        const std::string id = unit_identifier(entry, entry_number, index);
        const PoEntryTexts texts = po_entry_texts(entry, index, mode);
        // The attribute sits on the trans-unit and covers source and target alike, so it is set as
        // soon as either text needs it.
        if (interchange::needs_preserved_space(texts.source) ||
            (texts.target && interchange::needs_preserved_space(*texts.target))) {
            VEMRA_TRY(writer.start("trans-unit", {{"id", id}, {"xml:space", "preserve"}}));
        } else {
            VEMRA_TRY(writer.start("trans-unit", {{"id", id}}));
        }
        VEMRA_TRY(interchange::write_text_element(writer, "source", texts.source));
        if (texts.target) {
            // The fuzzy flag belongs to the entry, so all of its forms get the same state.
            VEMRA_TRY(writer.element("target", {{"state", is_fuzzy(entry) ? "needs-translation" : "translated"}},
                                     *texts.target));
        }
        // XLIFF 1.2 expects source and target first in a trans-unit, so the contexts and notes
        // follow them.
        VEMRA_TRY(writer.start("context-group", {{"name", "vemra-gettext"}, {"purpose", "information"}}));
        VEMRA_TRY(write_context(writer, "x-po-msgid", entry.msgid));
        if (comments.unit_id) VEMRA_TRY(write_context(writer, "x-vemra-unit-id", *comments.unit_id));
        VEMRA_TRY(write_entry_fields(writer, write_context, entry, entry_number, index, shared));
        for (const std::string& line : entry.previous) VEMRA_TRY(write_context(writer, "x-po-previous", line));
        VEMRA_TRY(writer.end("context-group"));
        // Unlike in TMX, comments appear here only as notes on form 0 and are not repeated on the
        // other forms. The two origins, "po-translator" and "developer", keep translator and
        // extracted comments apart.
        if (index == 0) {
            for (const std::string& comment : entry.translator_comments) {
                VEMRA_TRY(interchange::write_xliff_note(writer, "po-translator", comment));
            }
            for (std::string_view comment : comments.extracted) {
                VEMRA_TRY(interchange::write_xliff_note(writer, "developer", comment));
            }
        }
        VEMRA_TRY(writer.end("trans-unit"));
    }
    if (plural) VEMRA_TRY(writer.end("group"));
    return static_cast<std::uint64_t>(indexes.size());
}

// Returns with tmx and body still open, ready for tu elements; only the header element is closed
// here.
core::Status write_po_tmx_head(InterchangeOutput& output, const PoHeader& po_header, const core::InterchangeHeader& header) {
    xml::XmlEventWriter& writer = output.writer;
    // One tag serves both adminlang and srclang; without a source locale it is derived from "und".
    const std::string language = core::language_tag(source_language(header));
    VEMRA_TRY(writer.start("tmx", {{"version", "1.4"}}));
    VEMRA_TRY(writer.start("header", {
                                         {"creationtool", k_po_creation_tool},
                                         {"creationtoolversion", k_po_creation_tool_version},
                                         {"segtype", "sentence"},
                                         {"o-tmf", "vemra-gettext"},
                                         {"adminlang", language},
                                         {"srclang", language},
                                         {"datatype", "text"},
                                     }));
    for (const HeadProperty& property : head_properties(po_header)) {
        if (property.present) VEMRA_TRY(interchange::write_tmx_prop(writer, property.type, property.text));
    }
    VEMRA_TRY(writer.end("header"));
    return writer.start("body");
}

// Must run while the caller's prop-group is open, since it writes bare properties and opens no
// element around them.
core::Status write_po_header_props(InterchangeOutput& output, const PoHeader& po_header) {
    const std::array<HeadProperty, 5> properties = head_properties(po_header);
    // The first of the five is the metadata JSON, which the head writes itself.
    for (std::size_t i = 1; i < properties.size(); ++i) {
        if (properties[i].present) {
            VEMRA_TRY(interchange::write_xliff_prop(output.writer, properties[i].type, properties[i].text));
        }
    }
    return {};
}

core::Status write_po_xliff_head(InterchangeOutput& output, std::string_view original, const PoHeader& po_header,
                           const core::InterchangeHeader& header) {
    xml::XmlEventWriter& writer = output.writer;
    VEMRA_TRY(writer.start("xliff", {{"xmlns", k_xliff_namespace}, {"version", "1.2"}}));
    // Language attributes are BCP 47 tags (de-DE, not de_DE; sr-Latn, not sr@latin).
    const std::string source = core::language_tag(source_language(header));
    const std::string target = header.target_locale ? core::language_tag(*header.target_locale) : std::string();
    // The attributes refer to the local strings above, which must live until the start call below.
    // The target language stands last so that it can be dropped by count: without a target locale
    // only the first 3 of 4 are passed.
    std::array<xml::OutputAttribute, 4> attributes = {{
        {"original", original},
        {"datatype", "gettext"},
        {"source-language", source},
        {"target-language", target},
    }};
    const std::size_t count = header.target_locale ? attributes.size() : attributes.size() - 1;
    VEMRA_TRY(writer.start("file", std::span<const xml::OutputAttribute>(attributes.data(), count)));
    VEMRA_TRY(writer.start("header"));
    const std::array<HeadProperty, 5> properties = head_properties(po_header);
    // The group is opened only if at least one property is present, so a PO file with a bare
    // header gets no empty prop-group.
    const bool any = std::any_of(properties.begin(), properties.end(),
                                 [](const HeadProperty& property) { return property.present; });
    if (any) {
        VEMRA_TRY(writer.start("prop-group", {{"name", "vemra-gettext-header"}}));
        if (properties[0].present) {
            VEMRA_TRY(interchange::write_xliff_prop(writer, properties[0].type, properties[0].text));
        }
        VEMRA_TRY(write_po_header_props(output, po_header));
        VEMRA_TRY(writer.end("prop-group"));
    }
    VEMRA_TRY(writer.end("header"));
    // Leaves xliff, file and body open for the units that follow.
    return writer.start("body");
}

// Both conversions call this before they open the output, so a header text that XML cannot carry
// ends the run before anything is written. The first text that fails ends the check.
core::Status check_po_head_texts(const PoHeader& po_header,
                                                    const std::optional<std::string>& source_locale,
                                                    const std::optional<std::string>& target_locale) {
    for (const auto& [key, value] : po_header.fields) {
        VEMRA_TRY(xml::check_xml_text(key, k_label_metadata_key));
        VEMRA_TRY(xml::check_xml_text(value, k_label_metadata_value));
    }
    // The four lists share one label, so an error in a header flag or previous line is reported as
    // a header comment too.
    for (const auto* list : {&po_header.translator_comments, &po_header.extracted_comments, &po_header.flags,
                             &po_header.previous}) {
        for (const std::string& text : *list) VEMRA_TRY(xml::check_xml_text(text, k_label_header_comment));
    }
    if (source_locale) VEMRA_TRY(xml::check_xml_text(*source_locale, k_label_source_locale));
    if (target_locale) VEMRA_TRY(xml::check_xml_text(*target_locale, k_label_target_locale));
    return {};
}

// Opens the target, then writes the XML declaration and the head of the chosen format. Only the
// XLIFF head uses the original name; for TMX it is ignored.
core::Result<InterchangeOutput, core::Error> open_po_interchange_output(const std::string& path, Format format,
                                                                       std::string_view original,
                                                                       const PoHeader& po_header,
                                                                       const core::InterchangeHeader& header,
                                                                       core::InterruptPolicy* interrupts) {
    VEMRA_TRY_ASSIGN(xml::XmlEventWriter writer, interchange::open_interchange_output(path, interrupts));
    VEMRA_TRY(writer.declaration());
    // The local writer is moved from here on; everything after this must write through
    // output.writer.
    InterchangeOutput output{format, std::move(writer)};
    if (format == Format::tmx) {
        VEMRA_TRY(write_po_tmx_head(output, po_header, header));
    } else {
        VEMRA_TRY(write_po_xliff_head(output, original, po_header, header));
    }
    return output;
}

// Picks the writer by the format fixed when the output was opened, so callers can loop over
// entries without knowing the format. The locales in header matter only to TMX here.
core::Result<std::uint64_t, core::Error> write_po_entry_units(InterchangeOutput& output, const PoEntry& entry,
                                                              std::uint64_t entry_number,
                                                              const core::InterchangeHeader& header, PoMode mode) {
    if (output.format == Format::tmx) return write_po_entry_tmx(output, entry, entry_number, header, mode);
    return write_po_entry_xliff(output, entry, entry_number, mode);
}

core::Result<std::uint64_t, core::Error> write_po_interchange(PoInterchangeRequest request) {
    // The header is built first because its fields supply the plural count that build_po_entries
    // needs.
    VEMRA_TRY_ASSIGN(PoHeader po_header, build_po_header(request.extensions, request.target_locale));
    const std::optional<std::uint32_t> nplurals = nplurals_of_header(po_header.fields);
    VEMRA_TRY_ASSIGN(std::vector<PoEntry> entries,
                     build_po_entries(std::move(request.units), request.target_locale, request.mode, nplurals));
    core::InterchangeHeader header;
    // An empty source locale means none: the optional stays unset, its check is skipped, and the
    // head falls back to "und".
    if (!request.source_locale.empty()) header.source_locale = std::move(request.source_locale);
    header.target_locale = request.target_locale;
    VEMRA_TRY(check_po_head_texts(po_header, header.source_locale, header.target_locale));
    // All entries are checked before the output is opened, so a bad text in the last one fails the
    // call before the first is written.
    for (const PoEntry& entry : entries) VEMRA_TRY(check_po_entry_xml(entry));

    // Without an explicit original the target path stands in. Either way this views a string in
    // request, which lives until the function returns.
    const std::string_view original = request.original ? std::string_view(*request.original)
                                                       : std::string_view(request.target_path);
    VEMRA_TRY_ASSIGN(InterchangeOutput output, open_po_interchange_output(request.target_path, request.format,
                                                                          original, po_header, header));
    std::uint64_t count = 0;
    // Entries are numbered from 0, so the first unit is po-0, or po-0[0] if it is plural. The
    // count adds units rather than entries: one plain entry and one with three forms return 4.
    for (std::uint64_t number = 0; number < entries.size(); ++number) {
        VEMRA_TRY_ASSIGN(std::uint64_t written,
                         write_po_entry_units(output, entries[number], number, header, request.mode));
        count += written;
    }
    VEMRA_TRY(interchange::finish_interchange(std::move(output)));
    return count;
}

}  // namespace vemra::po
