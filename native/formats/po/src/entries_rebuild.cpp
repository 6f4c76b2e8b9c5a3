// The one place that decides which PO entries a document becomes.
#include "vemra/po/entries_rebuild.hpp"

#include <algorithm>
#include <unordered_map>

#include "vemra/core/unit_id_registry.hpp"
#include "vemra/core/xml_chars.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/message_keys.hpp"
#include "vemra/po/unit_id_marker.hpp"

namespace vemra::po {

namespace {

// Turns a flat list of units back into PO entries: units that share a group key become one entry,
// placed where that key first appears. build_po_entries takes the units in order, works out each
// one's plural index and group key, and looks the key up in a registry that holds entry positions.
// The first unit of a group goes through new_entry, which settles the msgid, context, flags and
// references. Every unit that is kept, the first included, then adds its translation, comments and
// fuzzy state.
constexpr std::string_view k_group_prefix = "po-entry-";

// A linear scan where the first of several equal keys wins. The pointer leads into `pairs` and
// lasts only as long as they do.
const std::string* find_pair(const core::NativeExtensions& pairs, std::string_view key) noexcept {
    for (const auto& [name, value] : pairs) {
        if (name == key) return &value;
    }
    return nullptr;
}

// The unit's extensions by key, built once for a new entry.
class ExtensionIndex {
public:
    explicit ExtensionIndex(const core::NativeExtensions& pairs) {
        map_.reserve(pairs.size());
        // emplace leaves an existing key alone, so a repeated key resolves to its first value, as
        // in find_pair.
        for (const auto& [name, value] : pairs) map_.emplace(name, &value);
    }
    const std::string* find(std::string_view key) const {
        auto found = map_.find(key);
        return found == map_.end() ? nullptr : found->second;
    }

private:
    // Keys and values are borrowed from the extensions given to the constructor, which must
    // outlive the index.
    std::unordered_map<std::string_view, const std::string*> map_;
};

// The plural's own gettext_index comes before the unit's; the id suffix decides when neither
// exists or the one found does not parse, and 0 is the last resort.
std::uint32_t plural_index_of(const core::NativeUnit& unit, std::string_view unit_id) {
    const std::string* value = nullptr;
    if (unit.plural.has_value()) value = find_pair(unit.plural->extensions, "gettext_index");
    if (value == nullptr) value = find_pair(unit.extensions, "gettext_index");
    if (value != nullptr) {
        if (std::optional<std::uint32_t> index = parse_u32_decimal(*value)) return *index;
    }
    return plural_index_suffix(unit_id).value_or(0);
}

// "files[2]" becomes "files"; an id whose end is no plural index comes back whole.
std::string_view without_plural_suffix(std::string_view id) {
    if (!plural_index_suffix(id)) return id;
    return id.substr(0, id.rfind('['));
}

// With a po_entry_index of 7 the key is "po-entry-7"; without one, "files[0]" and "files[1]" meet
// under "files".
std::string group_key_of(const core::NativeUnit& unit, std::string_view unit_id) {
    if (const std::string* index = find_pair(unit.extensions, "po_entry_index")) {
        std::string key(k_group_prefix);
        key += *index;
        return key;
    }
    return std::string(without_plural_suffix(unit_id));
}

// A comment without po_comment_kind, or with another kind, counts as extracted.
bool is_translator(const core::NativeComment& comment) {
    const std::string* kind = find_pair(comment.extensions, "po_comment_kind");
    return kind != nullptr && *kind == "translator";
}

// The "#|" lines of the extension, which the reader joins with line feeds:
// cut at every line feed, every piece kept as it is (an empty value is one
// empty line, a carriage return stays), so they read back the same.
std::vector<std::string> previous_lines(std::string_view value) {
    std::vector<std::string> lines;
    while (true) {
        std::size_t feed = value.find('\n');
        lines.emplace_back(value.substr(0, feed));
        if (feed == std::string_view::npos) return lines;
        value.remove_prefix(feed + 1);
    }
}

core::Result<PoEntry, core::Error> new_entry(const core::NativeUnit& unit, std::string_view unit_id, PoMode mode,
                                             MessageKeys& messages) {
    ExtensionIndex extensions(unit.extensions);
    PoEntry entry;
    // Entries made here have no source line; a non-zero value marks the msgid as present, the test
    // that read_entry applies too.
    entry.msgid_line = 1;
    // gettext's separator between context and msgid: "menu\x04Open" holds the context "menu" and
    // the msgid "Open".
    std::size_t separator = unit_id.find('\x04');
    bool has_context_id = separator != std::string_view::npos;

    const std::string* po_msgid = extensions.find("po_msgid");
    // An explicit po_msgid wins even when it is empty, because the test is for presence, not for
    // text.
    if (po_msgid != nullptr) entry.msgid = *po_msgid;
    else if (has_context_id) entry.msgid = unit_id.substr(separator + 1);
    else if (mode == PoMode::target_as_source) entry.msgid = unit_id;
    else entry.msgid = unit.source;

    // An empty po_msgctxt still sets a context, which PO keeps distinct from having none. The
    // comments are the last resort, and the first context_key among them wins.
    if (const std::string* context = extensions.find("po_msgctxt")) {
        entry.msgctxt = *context;
    } else if (has_context_id) {
        entry.msgctxt = std::string(unit_id.substr(0, separator));
    } else {
        for (const core::NativeComment& comment : unit.comments) {
            if (comment.context_key.has_value()) {
                entry.msgctxt = *comment.context_key;
                break;
            }
        }
    }

    if (const std::string* plural = extensions.find("po_msgid_plural")) entry.msgid_plural = *plural;
    else if (unit.plural.has_value()) entry.msgid_plural = unit.plural->variant;

    if (const std::string* flags = extensions.find("flags")) entry.flags = split_po_flags(*flags);
    if (const std::string* references = extensions.find("references")) {
        entry.references = split_po_reference_list(*references, false);
    }
    if (const std::string* previous = extensions.find("po_previous")) entry.previous = previous_lines(*previous);

    for (const core::NativeComment& comment : unit.comments) {
        (is_translator(comment) ? entry.translator_comments : entry.extracted_comments).push_back(comment.context);
    }

    // The unit-id marker keeps an id that the entry's own texts would not give back.
    const std::string* kept_id = extensions.find("vemra_unit_id");
    // The forms of a plural share one entry, so the id to keep is the one without the form's
    // suffix.
    std::string_view candidate = kept_id != nullptr ? std::string_view(*kept_id)
                                 : unit.plural.has_value() ? without_plural_suffix(unit_id)
                                                           : unit_id;
    // True when the msgid alone gives the id back: no context, not empty, no character XML
    // forbids, and equal to the id.
    bool plain = !entry.msgctxt.has_value() && !entry.msgid.empty() &&
                 !core::first_non_xml_char(entry.msgid).has_value() && candidate == entry.msgid;
    // Without a kept id, a marker is added only if the msgid did not come from po_msgid. Id "k1"
    // with source "Hello" gets one when the msgid is "Hello", but none in target_as_source mode,
    // where the msgid is "k1" itself.
    bool marker = kept_id != nullptr ? !plain : po_msgid == nullptr && !plain;
    if (marker) entry.extracted_comments.push_back(encode_unit_id_marker(candidate));
    // An entry whose (msgctxt, msgid) an earlier one holds takes its id as its
    // context, with the marker.
    VEMRA_TRY(messages.claim(entry, candidate));
    return entry;
}

// unit.target wins even when empty, then the text for the target locale. Failing both, a sole
// target is used whatever its locale, provided it has text; an empty result means untranslated.
std::string translation_of(const core::NativeUnit& unit, const std::optional<std::string>& target_locale) {
    if (unit.target.has_value()) return *unit.target;
    if (target_locale.has_value()) {
        for (const auto& [locale, target] : unit.targets) {
            if (locale == *target_locale && target.text.has_value()) return *target.text;
        }
    }
    if (unit.targets.size() == 1) {
        const std::optional<std::string>& text = unit.targets.front().second.text;
        if (text.has_value() && !text->empty()) return *text;
    }
    return std::string();
}

// "fuzzy" first among the flags, unless they hold it.
void add_fuzzy_flag(PoEntry& entry) {
    if (std::find(entry.flags.begin(), entry.flags.end(), "fuzzy") == entry.flags.end()) {
        entry.flags.insert(entry.flags.begin(), "fuzzy");
    }
}

}  // namespace

// Draft and rejected count even without text, whereas a new unit counts only once it has some, so
// untranslated new units do not turn fuzzy.
bool is_unconfirmed_translation(core::NativeStatus status, std::string_view translation) noexcept {
    switch (status) {
        case core::NativeStatus::draft:
        case core::NativeStatus::rejected:
            return true;
        case core::NativeStatus::new_:
            return !translation.empty();
        default:
            return false;
    }
}

std::optional<std::uint32_t> plural_index_suffix(std::string_view id) noexcept {
    if (id.empty() || id.back() != ']') return std::nullopt;
    std::size_t open = id.rfind('[');
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    // For "files[2]" the size is 8 and `open` is 5, so one character from position 6 is parsed:
    // "2". An id that is only "[2]" was turned away above, as nothing precedes the bracket.
    return parse_u32_decimal(id.substr(open + 1, id.size() - open - 2));
}

core::Result<std::vector<PoEntry>, core::Error> build_po_entries(std::vector<core::NativeUnitEntry> units,
                                                                 const std::optional<std::string>& target_locale,
                                                                 PoMode mode, std::optional<std::uint32_t> nplurals) {
    std::vector<PoEntry> entries;
    core::UnitIdRegistry groups;
    MessageKeys messages;
    for (core::NativeUnitEntry& item : units) {
        // Each unit is released once it has been used.
        core::NativeUnitEntry used = std::move(item);
        const std::string& unit_id = used.first;
        const core::NativeUnit& unit = used.second;
        std::uint32_t index = plural_index_of(unit, unit_id);
        // Runs before the group is registered, so a dropped form cannot create an entry. With
        // nplurals 2, indexes 0 and 1 stay and 2 is skipped.
        if (unit.plural.has_value() && nplurals.has_value() && index >= *nplurals) continue;
        std::string key = group_key_of(unit, unit_id);
        // Offers the position a new entry would take; for a known key, `stored` gives the position
        // registered earlier, so units of one group need not be adjacent.
        VEMRA_TRY_ASSIGN(core::Registration registration, groups.register_id(key, entries.size()));
        std::size_t position = registration.inserted ? entries.size() : static_cast<std::size_t>(registration.stored);
        if (registration.inserted) {
            VEMRA_TRY_ASSIGN(PoEntry created, new_entry(unit, unit_id, mode, messages));
            entries.push_back(std::move(created));
        }
        // Taken after the push_back, which may move the entries, and valid for this pass only.
        PoEntry& entry = entries[position];

        std::string translation = translation_of(unit, target_locale);
        // Must come before the translation is moved into the entry, since the check reads its
        // text.
        const bool unconfirmed = is_unconfirmed_translation(unit.status, translation);
        // A unit without plural data still fills a form when the entry already has a msgid_plural,
        // for instance from po_msgid_plural.
        if (!unit.plural.has_value() && entry.msgid_plural.empty()) {
            entry.msgstr = std::move(translation);
        } else {
            if (entry.msgid_plural.empty()) entry.msgid_plural = unit.plural.has_value() ? unit.plural->variant : unit.source;
            entry.msgstr_forms[index] = std::move(translation);
        }
        for (const core::NativeComment& comment : unit.comments) {
            // For the unit that created the entry, these comments were already added in new_entry;
            // this pass matters for the group's later units.
            push_unique(is_translator(comment) ? entry.translator_comments : entry.extracted_comments, comment.context);
        }
        // PO flags belong to the entry, not to a form, so one unconfirmed form makes the whole
        // entry fuzzy.
        if (unconfirmed) add_fuzzy_flag(entry);
    }
    return entries;
}

}  // namespace vemra::po
