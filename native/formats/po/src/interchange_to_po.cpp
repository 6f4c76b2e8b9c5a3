// TMX/XLIFF to PO: the header from the document head (and a header unit),
// then adjacent records gathered into entries, one pending entry at a time.
#include "vemra/po/interchange_to_po.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vemra/core/locale.hpp"
#include "vemra/core/output.hpp"
#include "vemra/core/text.hpp"
#include "vemra/po/entries_rebuild.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/header_rebuild.hpp"
#include "vemra/po/interchange_fields.hpp"
#include "vemra/po/message_keys.hpp"
#include "vemra/po/unit_id_marker.hpp"
#include "vemra/po/writer.hpp"
#include "vemra/po/xliff_header_scan.hpp"

namespace vemra::po {

using core::err;
using interchange::InterchangeUnit;

namespace {

// The names of the four header comment lists; a TMX header property reaches
// the document extensions as "property." + name or "property.x_" + name.
constexpr std::array<std::string_view, 4> k_header_lists = {
    "po_header_translator_comments", "po_header_extracted_comments", "po_header_flags", "po_header_previous"};

// The numbers follow the order of k_header_lists, with 3 falling to the default. Reorder the two
// together, or a list's text lands under another list.
std::vector<std::string>& header_list(PoHeader& header, std::size_t which) {
    switch (which) {
        case 0: return header.translator_comments;
        case 1: return header.extracted_comments;
        case 2: return header.flags;
        default: return header.previous;
    }
}

// Every piece between line feeds, empty ones too: "" is one empty piece.
void append_pieces(std::vector<std::string>& list, std::string_view value) {
    while (true) {
        std::size_t feed = value.find('\n');
        // Unlike append_lines, a final line feed leaves an empty piece behind and carriage returns
        // stay: "a\n" gives "a" and "".
        list.emplace_back(value.substr(0, feed));
        if (feed == std::string_view::npos) return;
        value.remove_prefix(feed + 1);
    }
}

// Gives a pointer into the map, or null for a missing key. It holds as long as that map entry
// does.
const std::string* find_value(const std::map<std::string, std::string>& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The header as the document head carries it: the metadata JSON, then the
// four lists, from the reader's extensions and from the XLIFF scan.
core::Result<PoHeader, core::Error> header_from_head(const std::map<std::string, std::string>& extensions,
                                                     const XliffHeaderProperties& scanned) {
    PoHeader header;
    const std::string* json = find_value(extensions, "property.x_po_metadata_json");
    // The scan is asked only when the reader's extensions hold no metadata, so the two sources are
    // not mixed. Within the scan the name without "x_" comes first.
    if (json == nullptr && !scanned.empty()) {
        json = find_value(scanned, "po_metadata_json");
        if (json == nullptr) json = find_value(scanned, "x_po_metadata_json");
    }
    if (json != nullptr) {
        // Malformed metadata fails the conversion here, before the target file is created.
        VEMRA_TRY_ASSIGN(header.fields, parse_metadata_json(*json));
    }
    for (std::size_t i = 0; i < k_header_lists.size(); ++i) {
        const std::string name(k_header_lists[i]);
        const std::string* value = find_value(extensions, "property." + name);
        // The "x_" form is a fallback: when both names exist, the plain one is used alone.
        if (value == nullptr) value = find_value(extensions, "property.x_" + name);
        if (value != nullptr) append_pieces(header_list(header, i), *value);
    }
    // Lists found by the scan are appended to what the extensions gave. The prefix is cut before
    // comparing, so "x_po_header_flags" and "po_header_flags" both fill the flags.
    for (const auto& [key, value] : scanned) {
        for (std::size_t i = 0; i < k_header_lists.size(); ++i) {
            const std::string_view name = key.starts_with("x_") ? std::string_view(key).substr(2) : std::string_view(key);
            if (name == k_header_lists[i]) {
                append_pieces(header_list(header, i), value);
            }
        }
    }
    return header;
}

void push_unique_all(std::vector<std::string>& list, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) push_unique(list, text);
}

bool has_text(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Where a record falls: the entry it belongs to and its plural form.
struct Placement {
    // Adjacent records with equal keys become forms of one entry.
    std::string key;
    // Which msgstr form the record fills; stays 0 for a record without a form number.
    std::uint32_t index = 0;
    bool plural = false;
};

// Tries the surest sign first: an explicit plural index field, then an "[n]" suffix on the id,
// then the mere presence of a plural msgid, which makes the record form 0.
Placement place(const InterchangeUnit& record, const PoInterchangeFields& fields) {
    if (fields.plural_index) {
        // With an entry index of 7 each form gets the key "po-entry-7", so the forms meet even if
        // their unit ids differ. Without one they must share the unit id.
        return {fields.entry_index ? "po-entry-" + *fields.entry_index : record.unit_id, *fields.plural_index, true};
    }
    std::string_view candidate = record.unit_id;
    for (const auto& [key, value] : record.extensions) {
        // A non-empty "unit_id" extension stands in for the record's own id; with several, the
        // last one counts.
        if (key == "unit_id" && !value.empty()) candidate = value;
    }
    if (std::optional<std::uint32_t> index = plural_index_suffix(candidate)) {
        // The suffix is cut so that sibling forms share a key: "files[0]" and "files[1]" both give
        // "files", with indexes 0 and 1.
        return {std::string(candidate.substr(0, candidate.rfind('['))), *index, true};
    }
    return {record.unit_id, 0, fields.msgid_plural.has_value()};
}

// The entry being gathered. It stays open until a record with another key arrives or the input
// ends, because later forms may still add to it.
struct PendingEntry {
    PoEntry entry;
    std::string key;
    std::string unit_id;  // what the entry's context becomes should its (msgctxt, msgid) be taken
};

// The id of the unit an entry is made of: its PO fields' unit id, else the
// record's, without the plural suffix of a form.
std::string entry_unit_id(const InterchangeUnit& record, const PoInterchangeFields& fields) {
    if (fields.unit_id) return *fields.unit_id;
    std::string_view id = record.unit_id;
    // Mirrors the cut in place(), so "files[1]" gives "files" whichever form starts the entry.
    if (plural_index_suffix(id)) id = id.substr(0, id.rfind('['));
    return std::string(id);
}

// Writes the PO file while records stream in: take() once for each record in input order, then
// finish() once. Memory use stays low because just one entry is held back, so records of one entry
// must be adjacent; a key that returns later starts a new entry.
class Conversion {
public:
    Conversion(PoHeader header, core::OutputFile output, std::optional<std::string> target_locale)
        : header_(std::move(header)), output_(std::move(output)), target_locale_(std::move(target_locale)) {}

    core::Status take(const InterchangeUnit& record) {
        VEMRA_TRY_ASSIGN(PoInterchangeFields fields, read_po_fields_from_fragment(record));
        // A header unit leaves before ensure_header, so the header is still open for its values
        // and no entry is made of it.
        if (fields.domain_header) return take_header_unit(record, fields);
        // Must come before the plural check below, which needs the nplurals_ set there.
        VEMRA_TRY(ensure_header());
        VEMRA_TRY_ASSIGN(std::optional<std::string_view> translation, select_po_translation(record, target_locale_));
        const Placement placement = place(record, fields);
        // With nplurals 2, indexes 0 and 1 pass and index 2 is turned away. If the header gave no
        // count, every index passes.
        if (placement.plural && nplurals_ && placement.index >= *nplurals_) {
            // A form the header's plural count has no room for names the
            // plural msgid at most.
            if (pending_ && pending_->key == placement.key && pending_->entry.msgid_plural.empty()) {
                pending_->entry.msgid_plural = fields.msgid_plural.value_or(record.source);
            }
            // Nothing else of the record is kept: it starts no entry, and its flags and comments
            // are not merged.
            return {};
        }
        if (!pending_ || pending_->key != placement.key) {
            // The old entry goes out first, as emplace below would destroy it unwritten.
            VEMRA_TRY(write_pending());
            pending_.emplace(
                PendingEntry{start_entry(record, fields, placement), placement.key, entry_unit_id(record, fields)});
        }
        PoEntry& entry = pending_->entry;
        const std::string_view text = translation.value_or(std::string_view());
        if (placement.plural) {
            // Form 0 carries the singular, so it sets msgid even if another form started the
            // entry. If "%d files" [1] comes before "%d file" [0], msgid is first "%d files" and
            // is corrected here.
            if (placement.index == 0) {
                entry.msgid = fields.msgid.value_or(record.source);
            } else if (entry.msgid_plural.empty()) {
                entry.msgid_plural = fields.msgid_plural.value_or(record.source);
            }
            // A second record for the same form replaces the text of the first.
            entry.msgstr_forms[placement.index] = std::string(text);
        } else {
            entry.msgstr = std::string(text);
        }
        // A translation not confirmed is written fuzzy: gettext never serves it.
        const std::optional<core::NativeStatus> status = core::parse_status_word(record.status);
        // Flags belong to the entry, so one unconfirmed form marks all its forms fuzzy. A status
        // word that does not parse adds no flag.
        if (status && is_unconfirmed_translation(*status, text) && !has_text(entry.flags, "fuzzy")) {
            entry.flags.emplace_back("fuzzy");
        }
        // Matters from the second record on; for the first, start_entry has already copied these
        // lists.
        merge(entry, fields);
        return {};
    }

    // An input without ordinary records still gets its header. The last entry is written here
    // since no new key follows to push it out, and a failed close is reported because buffered
    // output can fail that late. The count is of entries: three plural forms add 1.
    core::Result<std::uint64_t, core::Error> finish() {
        VEMRA_TRY(ensure_header());
        VEMRA_TRY(write_pending());
        auto closed = output_.close();
        if (!closed) return err(io_error(closed.error()));
        return count_;
    }

private:
    // Folds a header unit into header_. Its values reach the output only if they arrive before
    // ensure_header has written the header, so such a unit belongs ahead of the ordinary records.
    core::Status take_header_unit(const InterchangeUnit& record, const PoInterchangeFields& fields) {
        VEMRA_TRY_ASSIGN(std::optional<std::string_view> translation, select_po_translation(record, target_locale_));
        // An untranslated header unit still counts: its source text is parsed instead.
        for (const auto& [name, value] : parse_header_fields(translation.value_or(record.source))) {
            set_header_field(header_.fields, name, value);
        }
        // Applied after the fields from the text, on top of them.
        if (fields.metadata_json) {
            VEMRA_TRY_ASSIGN(core::NativeExtensions pairs, parse_metadata_json(*fields.metadata_json));
            for (const auto& [name, value] : pairs) set_header_field(header_.fields, name, value);
        }
        push_unique_all(header_.translator_comments, fields.translator_comments);
        push_unique_all(header_.extracted_comments, fields.extracted_comments);
        push_unique_all(header_.flags, fields.flags);
        push_unique_all(header_.previous, fields.previous);
        return {};
    }

    // Writes the header on the first call and does nothing on later ones. Defaults go in before
    // writing, and the plural count is read from the same final fields, so the forms let through
    // agree with the header in the file.
    core::Status ensure_header() {
        if (header_written_) return {};
        apply_default_po_header_fields(header_, target_locale_);
        VEMRA_TRY(write_po_header(output_, header_));
        header_written_ = true;
        nplurals_ = header_nplurals(header_.fields);
        return {};
    }

    core::Status write_pending() {
        if (!pending_) return {};
        // The claim comes before the write because a clash of context and msgid is settled by
        // changing the entry's context, which has to show in the output.
        VEMRA_TRY(messages_.claim(pending_->entry, pending_->unit_id));
        VEMRA_TRY(write_po_entry(output_, pending_->entry));
        pending_.reset();
        // Counted after a successful write, so a failed entry is not included.
        ++count_;
        return {};
    }

    static PoEntry start_entry(const InterchangeUnit& record, const PoInterchangeFields& fields,
                               const Placement& placement) {
        PoEntry entry;
        entry.msgid = fields.msgid.value_or(record.source);
        if (fields.msgid_plural) {
            entry.msgid_plural = *fields.msgid_plural;
        } else if (placement.plural && placement.index != 0) {
            // The entry starts at a later form, whose source is the plural text. Form 0 leaves
            // msgid_plural empty, for a later form to fill.
            entry.msgid_plural = record.source;
        }
        entry.flags = fields.flags;
        entry.references = fields.references;
        entry.previous = fields.previous;
        entry.translator_comments = fields.translator_comments;
        entry.extracted_comments = fields.extracted_comments;
        entry.msgctxt = fields.msgctxt;
        // The unit id travels as a marker among the extracted comments. It is added after the copy
        // above, which would otherwise overwrite it.
        if (fields.unit_id) entry.extracted_comments.push_back(encode_unit_id_marker(*fields.unit_id));
        return entry;
    }

    // Adds a further record's lists without repeats. It leaves msgctxt alone, so the context comes
    // from the record that started the entry.
    static void merge(PoEntry& entry, const PoInterchangeFields& fields) {
        push_unique_all(entry.flags, fields.flags);
        push_unique_all(entry.translator_comments, fields.translator_comments);
        push_unique_all(entry.extracted_comments, fields.extracted_comments);
        // Forms sharing a unit id leave a single marker.
        if (fields.unit_id) push_unique(entry.extracted_comments, encode_unit_id_marker(*fields.unit_id));
        push_unique_all(entry.previous, fields.previous);
        for (const PoReference& reference : fields.references) {
            if (std::find(entry.references.begin(), entry.references.end(), reference) == entry.references.end()) {
                entry.references.push_back(reference);
            }
        }
    }

    PoHeader header_;
    core::OutputFile output_;
    std::optional<std::string> target_locale_;
    bool header_written_ = false;
    // Empty until the header is written, and afterwards too if the header names no plural count.
    std::optional<std::uint32_t> nplurals_;
    std::optional<PendingEntry> pending_;
    MessageKeys messages_;
    std::uint64_t count_ = 0;
};

}  // namespace

// Returns a view into the record, which must outlive it. An empty optional means no translation;
// an error means the choice is ambiguous.
core::Result<std::optional<std::string_view>, core::Error> select_po_translation(
    const InterchangeUnit& record, const std::optional<std::string>& target_locale) {
    using Found = std::optional<std::string_view>;
    // A single target wins outright, without a look at the wanted locale.
    if (record.target) return Found(*record.target);
    if (target_locale) {
        const std::string wanted = core::normalize_locale(*target_locale);
        for (const auto& [locale, text] : record.targets) {
            // Both sides are normalized, so spellings that normalize alike match; the first match
            // is taken.
            if (core::normalize_locale(locale) == wanted) return Found(text);
        }
        // No fallback to another locale, which would put the wrong language into the file.
        return Found();
    }
    if (record.targets.empty()) return Found();
    if (record.targets.size() == 1) return Found(record.targets.front().second);
    return err(message_error("translation unit " + core::quote_for_message(record.unit_id) +
                             " has multiple targets; select a target locale for PO export"));
}

// The two content fields are set whatever the document head said about them. The language is set
// only when a target locale is known; otherwise that field is left as it came.
void apply_default_po_header_fields(PoHeader& header, const std::optional<std::string>& target_locale) {
    set_header_field(header.fields, "Content-Type", "text/plain; charset=UTF-8");
    set_header_field(header.fields, "Content-Transfer-Encoding", "8bit");
    if (target_locale) set_language_field(header.fields, *target_locale);
}

// Opens the reader, builds the header, then streams batches through a Conversion. The order
// matters: an input that cannot be opened or has a bad head fails before the target file is
// touched.
interchange::ConversionResult convert_interchange_to_po(const InterchangeToPoRequest& request) {
    interchange::ReadOptions options;
    options.format = request.input;
    options.source_language = request.source_language;
    options.target_language = request.target_language;
    options.mode = request.mode;
    options.read_size = request.read_size;
    options.interrupts = request.interrupts;
    VEMRA_TRY_ASSIGN(interchange::InterchangeParser parser,
                     interchange::open_interchange_read(request.source_path, options));
    XliffHeaderProperties scanned;
    if (request.input == interchange::Format::xliff) {
        // The scan reads the source file by path, apart from the parser, whose place in the
        // records is not disturbed.
        VEMRA_TRY_ASSIGN(scanned,
                         scan_xliff_header_properties(request.source_path, request.read_size, request.interrupts));
    }
    VEMRA_TRY_ASSIGN(PoHeader header, header_from_head(parser.header().extensions, scanned));

    auto created = core::OutputFile::create(request.target_path, request.interrupts);
    if (!created) return err(io_error(created.error(), request.target_path));
    Conversion conversion(std::move(header), std::move(created).value(), parser.header().target_locale);
    while (true) {
        interchange::RecordBatch batch = interchange::read_interchange_records(parser, request.batch_size);
        for (const InterchangeUnit& record : batch.units) VEMRA_TRY(conversion.take(record));
        // Looked at after the units, so records read ahead of the error are still converted. It
        // must also precede the empty check, or an error in a batch without units would pass for
        // the end of input.
        if (batch.error) return err(std::move(*batch.error));
        if (batch.units.empty()) break;
    }
    VEMRA_TRY_ASSIGN(std::uint64_t count, conversion.finish());
    return std::optional<std::uint64_t>(count);
}

}  // namespace vemra::po
