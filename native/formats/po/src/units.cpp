// Entries -> units: ids, extensions, comments, singular and plural forms.
#include "vemra/po/units.hpp"

#include <algorithm>
#include <array>

#include "vemra/core/xml_chars.hpp"
#include "vemra/core/text.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/unit_id_marker.hpp"

namespace vemra::po {

using core::err;
using core::NativeComment;
using core::NativeExtensions;
using core::NativePluralCategory;
using core::NativeStatus;
using core::NativeUnit;
using core::NativeUnitEntry;

namespace {

// At most this many item slots are reserved before any unit exists: a batch
// of the size a streaming import reads grows no more.
constexpr std::size_t k_max_reserved_items = 2048;

using Category = NativePluralCategory;

// One plural layout and the languages that share it. language_count and form_count say how much of
// each array is in use; the slots past them hold default values and must not be taken for data.
struct PluralRow {
    std::array<char, 2> languages[28];
    std::size_t language_count;
    Category categories[6];
    std::uint32_t form_count;
};

// A category's position in its row is the form index it belongs to, and a category may repeat, as
// other does in the four-form row. The counts are written by hand and must match the lists beside
// them. No language stands in two rows, since plural_row_of stops at the first match.
constexpr PluralRow k_plural_rows[] = {
    {{{'a', 'r'}, {'c', 'y'}}, 2, {Category::zero, Category::one, Category::two, Category::few, Category::many, Category::other}, 6},
    {{{'g', 'a'}}, 1, {Category::one, Category::two, Category::few, Category::many, Category::other}, 5},
    {{{'h', 'e'}}, 1, {Category::one, Category::two, Category::other, Category::other}, 4},
    {{{'s', 'l'}}, 1, {Category::one, Category::two, Category::few, Category::other}, 4},
    {{{'b', 'e'}, {'p', 'l'}, {'r', 'u'}, {'u', 'k'}}, 4, {Category::one, Category::few, Category::many}, 3},
    {{{'c', 's'}, {'l', 't'}, {'r', 'o'}, {'s', 'k'}}, 4, {Category::one, Category::few, Category::other}, 3},
    {{{'l', 'v'}}, 1, {Category::zero, Category::one, Category::other}, 3},
    {{{'c', 'a'}, {'e', 's'}, {'f', 'r'}, {'i', 't'}, {'p', 't'}}, 5, {Category::one, Category::many, Category::other}, 3},
    {{{'a', 'f'}, {'b', 'g'}, {'b', 'n'}, {'d', 'a'}, {'d', 'e'}, {'e', 'l'}, {'e', 'n'}, {'e', 't'}, {'e', 'u'},
      {'f', 'i'}, {'f', 'o'}, {'g', 'l'}, {'g', 'u'}, {'h', 'i'}, {'h', 'u'}, {'i', 's'}, {'k', 'n'}, {'m', 'r'},
      {'n', 'b'}, {'n', 'l'}, {'n', 'n'}, {'n', 'o'}, {'p', 'a'}, {'s', 'v'}, {'s', 'w'}, {'t', 'a'}, {'t', 'e'},
      {'t', 'r'}},
     28, {Category::one, Category::other}, 2},
    {{{'j', 'a'}, {'k', 'o'}, {'l', 'o'}, {'m', 'y'}, {'t', 'h'}, {'v', 'i'}, {'z', 'h'}}, 7, {Category::other}, 1},
};

// Only the language part counts: "pt_BR" and "PT-br" both find the row of "pt", and a locale
// without a separator is taken whole. A missing locale, a code that is not two characters long or
// an unlisted one gives null. The pointer refers to the constant table, so it stays valid.
const PluralRow* plural_row_of(const std::optional<std::string>& locale) noexcept {
    if (!locale.has_value()) return nullptr;
    std::string_view code = std::string_view(*locale).substr(0, locale->find_first_of("_-"));
    if (code.size() != 2) return nullptr;
    std::array<char, 2> lower{};
    for (std::size_t i = 0; i < 2; ++i) {
        char c = code[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const PluralRow& row : k_plural_rows) {
        for (std::size_t i = 0; i < row.language_count; ++i) {
            if (row.languages[i] == lower) return &row;
        }
    }
    return nullptr;
}

bool all_xml_chars(std::string_view text) noexcept { return !core::first_non_xml_char(text).has_value(); }

bool has_fuzzy_flag(const PoEntry& entry) noexcept {
    return std::find(entry.flags.begin(), entry.flags.end(), "fuzzy") != entry.flags.end();
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

// A comment of `kind` built in place at the end of `comments`.
void add_comment(std::vector<NativeComment>& comments, std::string&& text,
                 const std::optional<std::string>& context_key, std::string_view kind) {
    NativeComment& comment = comments.emplace_back();
    comment.context = std::move(text);
    comment.context_key = context_key;
    comment.extensions.emplace_back("po_comment_kind", kind);
}

// The flag is tested first, so a fuzzy entry is a draft even when its translation is empty. For
// plural entries this runs once per form, so a filled form can be translated while its empty
// neighbour is new.
NativeStatus gettext_status(const PoEntry& entry, std::string_view translation) noexcept {
    if (has_fuzzy_flag(entry)) return NativeStatus::draft;
    return translation.empty() ? NativeStatus::new_ : NativeStatus::translated;
}

// Builds every unit of one numbered entry; `references` is the text of its
// "references" extension.
core::Status build_entry_units(PoInput& input, PoEntry& entry, const std::string& references,
                               std::uint64_t index, std::vector<NativeUnitEntry>& out) {
    // 1. The candidate id.
    std::optional<std::string> marker_id;
    // Holds the position of every comment that decodes as a marker, in rising order. Only the
    // first one gives the id, but step 4 needs them all to keep them out of the comments.
    std::vector<std::size_t> marker_positions;
    for (std::size_t i = 0; i < entry.extracted_comments.size(); ++i) {
        std::optional<std::string> decoded = decode_unit_id_marker(entry.extracted_comments[i]);
        if (!decoded.has_value()) continue;
        marker_positions.push_back(i);
        if (!marker_id.has_value()) marker_id = std::move(decoded);
    }
    std::string candidate;
    // A marker id comes first, then the msgid, and last a numbered name such as "po-7". The msgid
    // is passed over when there is a msgctxt, because gettext allows the same msgid under several
    // contexts, and when it holds characters that XML does not allow.
    if (marker_id.has_value()) {
        candidate = *marker_id;
    } else if (!entry.msgctxt.has_value() && all_xml_chars(entry.msgid)) {
        candidate = entry.msgid;
    } else {
        candidate = "po-" + std::to_string(index);
    }
    // 2. Unique within the file.
    VEMRA_TRY_ASSIGN(std::string unit_id, unique_unit_id(input, std::move(candidate)));

    // 3. Extensions, in a list of the size they need.
    bool any_kept = false;
    // "fuzzy" does not count as a kept flag; in gettext mode it shows as the draft status instead.
    // An entry whose only flag is "fuzzy" therefore gets no "flags" extension.
    for (const std::string& flag : entry.flags) any_kept = any_kept || flag != "fuzzy";
    NativeExtensions extensions;
    // The 2 stands for the msgid and the entry index; each further term repeats the condition of
    // one optional extension below. A new extension needs its term here too, or the list may have
    // to grow.
    extensions.reserve(2 + std::size_t{entry.msgctxt.has_value()} + std::size_t{!entry.msgid_plural.empty()} +
                       std::size_t{any_kept} + std::size_t{!references.empty()} +
                       std::size_t{!entry.previous.empty()} + std::size_t{marker_id.has_value()});
    // The extensions have to be filled before the singular path moves msgid out of the entry, or
    // they would be given a moved-from text.
    extensions.emplace_back("po_msgid", entry.msgid);
    extensions.emplace_back("po_entry_index", std::to_string(index));
    if (entry.msgctxt.has_value()) extensions.emplace_back("po_msgctxt", *entry.msgctxt);
    if (!entry.msgid_plural.empty()) extensions.emplace_back("po_msgid_plural", entry.msgid_plural);
    if (any_kept) {
        std::string kept_flags;
        bool first = true;
        for (const std::string& flag : entry.flags) {
            if (flag == "fuzzy") continue;
            if (!first) kept_flags += ", ";
            kept_flags += flag;
            first = false;
        }
        extensions.emplace_back("flags", std::move(kept_flags));
    }
    if (!references.empty()) extensions.emplace_back("references", references);
    if (!entry.previous.empty()) extensions.emplace_back("po_previous", join(entry.previous, "\n"));
    // This is the id as the marker gave it. The unit's own id can differ, since unique_unit_id
    // adds a suffix to one that is already taken.
    if (marker_id.has_value()) extensions.emplace_back("vemra_unit_id", *marker_id);

    // 4. Comments; every marker stays out of them.
    std::vector<NativeComment> comments;
    comments.reserve(entry.translator_comments.size() + entry.extracted_comments.size());
    // Translator comments get no context key, while the extracted ones below carry the entry's
    // msgctxt.
    for (std::string& text : entry.translator_comments) add_comment(comments, std::move(text), std::nullopt, "translator");
    // The positions rise, so one cursor is enough: with four comments and markers at 1 and 3,
    // comments 0 and 2 are kept.
    std::size_t next_marker = 0;
    for (std::size_t i = 0; i < entry.extracted_comments.size(); ++i) {
        if (next_marker < marker_positions.size() && marker_positions[next_marker] == i) {
            ++next_marker;
            continue;
        }
        add_comment(comments, std::move(entry.extracted_comments[i]), entry.msgctxt, "extracted");
    }

    // A non-empty msgid_plural alone makes an entry plural. Without it the forms in msgstr_forms
    // are not looked at.
    if (!entry.msgid_plural.empty()) {
        // 6. One unit per plural index: those of the msgstr forms, and 0.
        std::vector<std::uint32_t> indexes;
        indexes.reserve(entry.msgstr_forms.size() + 1);
        // Form 0 is needed even without a msgstr[0], because its unit carries the plain id and the
        // comments. Forms 1 and 2 alone give the indexes 0, 1, 2.
        if (!entry.msgstr_forms.contains(0)) indexes.push_back(0);
        for (const auto& [form, text] : entry.msgstr_forms) indexes.push_back(form);
        return expand_po_plural_entry(input, entry, indexes, extensions, std::move(comments), unit_id, out);
    }

    // 5. A singular entry, built in its slot of the batch.
    auto& [slot_id, unit] = out.emplace_back();
    // slot_id and unit refer into out, so nothing may be added to out until the unit is complete;
    // growth could move the slot away.
    slot_id = std::move(unit_id);
    switch (input.mode) {
        case PoMode::gettext:
            // The status has to be taken before msgstr is moved into the target, as it depends on
            // whether msgstr is empty.
            unit.status = gettext_status(entry, entry.msgstr);
            unit.source = std::move(entry.msgid);
            // An untranslated entry leaves the target unset instead of giving it an empty text.
            if (!entry.msgstr.empty()) unit.target = std::move(entry.msgstr);
            break;
        // The translation serves as source text, and the msgid takes its place when there is none.
        // The fuzzy flag has no say in this mode.
        case PoMode::target_as_source:
            unit.status = NativeStatus::new_;
            unit.source = entry.msgstr.empty() ? std::move(entry.msgid) : std::move(entry.msgstr);
            break;
        case PoMode::source:
        case PoMode::auto_:
            unit.status = NativeStatus::new_;
            unit.source = std::move(entry.msgid);
            break;
    }
    unit.comments = std::move(comments);
    unit.extensions = std::move(extensions);
    return {};
}

}  // namespace

// Returns the candidate itself when it is new, otherwise the candidate with "#" and a number. One
// try is not enough, as a file can hold such a name itself: if the registry offers 2 for a
// repeated "a" and "a#2" is taken, the loop asks for the next suffix. Whatever is returned has
// been registered, so later calls with the same input cannot get it again.
Result<std::string, Error> unique_unit_id(PoInput& input, std::string candidate) {
    VEMRA_TRY_ASSIGN(core::Registration first, input.registry.register_id(candidate, 2));
    if (first.inserted) return candidate;
    while (true) {
        VEMRA_TRY_ASSIGN(std::uint64_t suffix, input.registry.next_suffix(candidate));
        std::string form = candidate + "#" + std::to_string(suffix);
        VEMRA_TRY_ASSIGN(core::Registration registered, input.registry.register_id(form, 2));
        if (registered.inserted) return form;
    }
}

std::optional<NativePluralCategory> po_plural_category(const std::optional<std::string>& locale, std::uint32_t index,
                                                       std::optional<std::uint32_t> header_count) {
    const PluralRow* row = plural_row_of(locale);
    if (row == nullptr) return std::nullopt;
    // A header that declares another number of forms leaves only form 0 known.
    if (header_count.has_value() && *header_count != row->form_count) {
        // For "pl", which has 3 forms here, a header that declares 4 gives one for index 0 and no
        // category for indexes 1 to 3.
        if (index == 0) return row->categories[0];
        return std::nullopt;
    }
    // A file can hold more forms than its language has, such as msgstr[5] for "de". Without this
    // test, indexes up to 5 would give an unused slot as a category and higher ones would read
    // past the array.
    if (index >= row->form_count) return std::nullopt;
    return row->categories[index];
}

// Adds one unit to out for each index. The caller has already registered unit_id, which goes to
// index 0; other forms register names such as "file[1]". The entry and the extensions serve every
// unit, so nothing is moved out of them. If an id fails, the units already added stay in out, and
// build_po_units cuts them off.
core::Status expand_po_plural_entry(PoInput& input, const PoEntry& entry,
                                    const std::vector<std::uint32_t>& indexes,
                                    const NativeExtensions& extensions, std::vector<NativeComment> comments,
                                    const std::string& unit_id, std::vector<NativeUnitEntry>& out) {
    // The categories follow the language of the forms: the target locale in gettext mode, and the
    // source locale in the modes that make source units.
    const std::optional<std::string>& locale =
        input.mode == PoMode::gettext ? input.document.target_locale : input.document.source_locale;
    // Lets translation refer to an empty text when the form is missing, without a copy in either
    // case.
    static const std::string k_empty;
    for (std::uint32_t index : indexes) {
        auto found = entry.msgstr_forms.find(index);
        const std::string& translation = found == entry.msgstr_forms.end() ? k_empty : found->second;
        // In gettext the msgid is the text of form 0 and msgid_plural that of the other forms.
        const std::string& fallback = index == 0 ? entry.msgid : entry.msgid_plural;
        std::string id;
        if (index == 0) {
            // Registering unit_id again would find it taken and put a suffix on it.
            id = unit_id;
        } else {
            VEMRA_TRY_ASSIGN(id, unique_unit_id(input, unit_id + "[" + std::to_string(index) + "]"));
        }
        const std::string index_text = std::to_string(index);
        NativeUnit unit;
        switch (input.mode) {
            case PoMode::gettext:
                unit.source = fallback;
                if (!translation.empty()) unit.target = translation;
                unit.status = gettext_status(entry, translation);
                break;
            case PoMode::target_as_source:
                unit.source = translation.empty() ? fallback : translation;
                unit.status = NativeStatus::new_;
                break;
            case PoMode::source:
            case PoMode::auto_:
                unit.source = fallback;
                unit.status = NativeStatus::new_;
                break;
        }
        core::NativePlural plural;
        plural.variant = entry.msgid_plural;
        plural.category = po_plural_category(locale, index, input.header_plural_count);
        plural.extensions.emplace_back("gettext_index", index_text);
        unit.plural = std::move(plural);
        // The comments are moved, so just one unit gets them. The indexes must hold 0 exactly
        // once: without it the comments are lost.
        if (index == 0) unit.comments = std::move(comments);
        unit.extensions = extensions;
        unit.extensions.emplace_back("gettext_index", index_text);
        out.emplace_back(std::move(id), std::move(unit));
    }
    return {};
}

// Makes up to count units, taking them from the pending queue, the stashed entry and the parser,
// in that order. What is left over stays in input for the next call. The storage is emptied but
// keeps its capacity, so a vector can serve batch after batch. A failure is returned beside the
// units made before it, so callers have to look at both.
PoBatch build_po_units(PoInput& input, std::size_t count, std::vector<core::NativeUnitEntry> storage) {
    PoBatch batch;
    batch.items = std::move(storage);
    batch.items.clear();
    batch.items.reserve(std::min(count, k_max_reserved_items));
    while (batch.items.size() < count) {
        // Units left from an earlier entry go out before anything new is read, which keeps the
        // order of the file.
        if (!input.pending.empty()) {
            batch.items.push_back(std::move(input.pending.front()));
            input.pending.pop_front();
            continue;
        }
        // One entry object is refilled for each read. build_entry_units may move its texts away,
        // so it must not be used after that until it is filled again.
        PoEntry& entry = input.current;
        if (input.stashed.has_value()) {
            entry = std::move(*input.stashed);
            input.stashed.reset();
            // The parser fills current_references only for entries it reads itself. Without this
            // line a stashed entry would get the references of another one.
            input.current_references = po_references_extension(entry.references);
        } else {
            auto next = input.parser.read_entry(entry, &input.current_references);
            if (!next) {
                batch.error = std::move(next).error();
                break;
            }
            // A false value is the end of the input, not a fault.
            if (!next.value()) break;
        }
        // Skipped entries take no number, so the entry index and the "po-" ids count message
        // entries only.
        if (!is_message_entry(entry)) continue;
        const std::uint64_t index = input.entry_counter++;
        // The units go straight into the batch; those of a failed entry are
        // dropped again.
        const std::size_t before = batch.items.size();
        auto made = build_entry_units(input, entry, input.current_references, index, batch.items);
        if (!made) {
            batch.items.resize(before);
            batch.error = std::move(made).error();
            break;
        }
        // Units beyond the batch wait in the queue (which is empty here).
        if (batch.items.size() > count) {
            // With count 4, three units held and an entry of three forms, the batch grows to 6:
            // the units at 4 and 5 are queued in order, and the resize drops their emptied slots.
            for (std::size_t i = count; i < batch.items.size(); ++i) input.pending.push_back(std::move(batch.items[i]));
            batch.items.resize(count);
        }
    }
    batch.exhausted = input.exhausted();
    return batch;
}

}  // namespace vemra::po
