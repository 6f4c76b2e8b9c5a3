// The metadata of a complex TMX unit, as its XML walked gives it.
#include "vemra/interchange/detail/unit_metadata.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/locale.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/interchange/detail/unit_capture.hpp"
#include "vemra/interchange/status.hpp"

namespace vemra::interchange::detail {

namespace {

// What each prop type feeds, besides the status props (recognised by their shape).
enum class Rule : std::uint8_t {
    property,  // a "property." extension
    project,
    system,
    domain,
    context_key,
    note,
    // The six context rules from here to next_target must stay adjacent and in this order:
    // parse_properties subtracts previous_id to find the slot, so next_source, the eleventh rule,
    // lands in slot 10 - 6 = 4.
    previous_id,
    previous_source,
    previous_target,
    next_id,
    next_source,
    next_target,
};

// Types are matched byte for byte, so "X-Note" misses the "x-note" row. A type without a row falls
// back to Rule::property in parse_properties.
constexpr std::pair<std::string_view, Rule> k_rules[] = {
    {"x-project", Rule::project},
    {"x-system", Rule::system},
    {"x-domain", Rule::domain},
    {"x-context", Rule::context_key},
    {"x-key", Rule::context_key},
    {"note", Rule::note},
    {"x-note", Rule::note},
    {"comment", Rule::note},
    {"x-comment", Rule::note},
    {"x-previous-id", Rule::previous_id},
    {"x-previous-source", Rule::previous_source},
    {"x-previous-source-text", Rule::previous_source},
    {"x-previous-target", Rule::previous_target},
    {"x-previous-target-text", Rule::previous_target},
    {"x-next-id", Rule::next_id},
    {"x-next-source", Rule::next_source},
    {"x-next-source-text", Rule::next_source},
    {"x-next-target", Rule::next_target},
    {"x-next-target-text", Rule::next_target},
};

// The PO fields our TMX writers keep as props, by prop type -> extension key.
constexpr std::pair<std::string_view, std::string_view> k_po_fields[] = {
    {"x-po-msgid", "po_msgid"},
    {"x-po-msgctxt", "po_msgctxt"},
    {"x-po-msgid-plural", "po_msgid_plural"},
    {"x-po-plural-index", "gettext_index"},
    {"x-po-entry-index", "po_entry_index"},
    {"x-po-flags", "flags"},
    {"x-po-references", "references"},
    {"x-po-previous", "po_previous"},
};

// The PO comments kept as props, by prop type -> comment kind.
constexpr std::pair<std::string_view, std::string_view> k_po_comments[] = {
    {"x-po-translator-comment", "translator"},
    {"x-po-extracted-comment", "extracted"},
};

template <class Table>
auto find_in(const Table& table, std::string_view key) -> const decltype(table[0].second)* {
    for (const auto& [known, value] : table) {
        if (known == key) return &value;
    }
    return nullptr;
}

// Gives the value of the first pair with this key, or null. The pointer reaches into the caller's
// pairs, so it must not be used once they are changed or moved.
const std::string* find_pair(const TextPairs& pairs, std::string_view key) noexcept {
    for (const auto& [k, v] : pairs) {
        if (k == key) return &v;
    }
    return nullptr;
}

// An attribute that is present but empty stays an empty string here; non_empty turns empty text
// into nullopt instead.
std::optional<std::string> optional_of(const std::string* value) {
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

std::string stripped(std::string_view text) { return std::string(core::trim_white_space(text)); }

std::optional<std::string> non_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

bool truthy(const std::optional<std::string>& text) noexcept { return text && !text->empty(); }

// One non-empty part is enough to make a context, and the parts are then copied as they came: an
// id of "7" with an empty source keeps that empty source.
std::optional<core::NativeAdjacentContext> context_of(const std::optional<std::string>& unit_id,
                                                      const std::optional<std::string>& source,
                                                      const std::optional<std::string>& target) {
    if (!truthy(unit_id) && !truthy(source) && !truthy(target)) return std::nullopt;
    core::NativeAdjacentContext context;
    context.unit_id = unit_id;
    context.source = source;
    context.target = target;
    return context;
}

// A usage count as the data model holds it: the number its ASCII digits
// give, none for any other text; false when the digits are not ASCII or the
// number may not fit (the walk reads those as the interpreter does).
bool usage_count_of(std::string_view raw, std::optional<std::int64_t>& out) {
    // Eighteen nines stay below the int64 limit of about 9.22e18, while nineteen digits may pass
    // it. The length alone is tested, so leading zeros count too.
    constexpr std::size_t k_max_digits = 18;
    bool digits = !raw.empty();
    // The loop goes on after a non-digit because a later non-ASCII byte must still give false:
    // "12a" returns true with no number, but "12a" followed by an accented letter returns false.
    for (char c : raw) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        digits = digits && c >= '0' && c <= '9';
    }
    if (!digits) return true;
    if (raw.size() > k_max_digits) return false;
    std::int64_t value = 0;
    for (char c : raw) value = value * 10 + (c - '0');
    out = value;
    return true;
}

// Splits at commas and trims a piece before comparing it, so "c-format, fuzzy" matches on its
// second piece and "fuzzy-match" does not. After the last comma, find gives npos and substr takes
// all the rest.
bool has_fuzzy_flag(const TextPairs& extensions) {
    const std::string* flags = find_pair(extensions, "flags");
    if (flags == nullptr) return false;
    std::string_view rest = *flags;
    while (true) {
        const std::size_t comma = rest.find(',');
        if (core::trim_white_space(rest.substr(0, comma)) == "fuzzy") return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// The props and notes read whole: comments, adjacent contexts, status words
// and the extensions of the props that are not ours.
struct ParsedProperties {
    core::NativeMeta meta;
    std::vector<core::NativeComment> comments;
    std::optional<core::NativeAdjacentContext> previous_context;
    std::optional<core::NativeAdjacentContext> next_context;
    std::string_view status = "unknown";
    TextPairs extensions;
};

// One pass sorts the notes and props; origin, context key and status are settled after it, since a
// later prop can still change them. False comes from the usage count alone, and the caller then
// drops the whole result.
bool parse_properties(const OpenUnit& unit, ParsedProperties& out) {
    const TextPairs& attributes = unit.usage_attributes;
    const std::optional<std::string> changedate = optional_of(find_pair(attributes, "changedate"));
    auto text_of = [&](std::string_view name) {
        const std::string* value = find_pair(attributes, name);
        return value != nullptr ? *value : std::string();
    };
    const std::string creation_id = text_of("creationid");
    const std::string usage = text_of("usagecount");
    const std::string change_id = text_of("changeid");
    const std::optional<std::string> last_used = optional_of(find_pair(attributes, "lastusagedate"));
    const std::optional<std::string> created = optional_of(find_pair(attributes, "creationdate"));
    std::string project, system, context_key;
    std::vector<std::string_view> words;
    std::array<std::optional<std::string>, 6> slots;
    bool found = false;
    for (const UnitProperty& property : unit.properties) {
        if (property.note) {
            // An empty note makes no comment and does not count as found, whereas a prop counts
            // even when its text is empty.
            if (property.text.empty()) continue;
            out.comments.push_back({stripped(property.text), changedate, std::nullopt, std::nullopt, {}});
            found = true;
            continue;
        }
        found = true;
        if (is_status_property(property.type)) {
            words.push_back(core::trim_white_space(property.text));
            continue;
        }
        const Rule* found_rule = find_in(k_rules, property.type);
        const Rule rule = found_rule != nullptr ? *found_rule : Rule::property;
        switch (rule) {
            case Rule::property:
                set_extension(out.extensions,
                              "property." + (property.type.empty() ? std::string("unknown")
                                                                   : core::normalize_property_key(property.type)),
                              property.text);
                break;
            // Plain assignment lets the last prop of a kind win, even with empty text. The context
            // key works the same way across x-context and x-key.
            case Rule::project: project = property.text; break;
            case Rule::system: system = property.text; break;
            case Rule::domain: set_extension(out.extensions, "domain", property.text); break;
            case Rule::context_key: context_key = property.text; break;
            case Rule::note:
                out.comments.push_back({stripped(property.text), changedate, std::nullopt, std::nullopt, {}});
                break;
            default:
                slots[static_cast<std::size_t>(rule) - static_cast<std::size_t>(Rule::previous_id)] = property.text;
                break;
        }
    }
    // Without props, non-empty notes or these attributes, out keeps its defaults. The three dates
    // count when present, even if empty; the other attributes count when they hold text.
    if (!found && creation_id.empty() && usage.empty() && change_id.empty() && !last_used && !created &&
        !changedate) {
        return true;
    }
    if (!usage_count_of(usage, out.meta.usage_count)) return false;
    out.meta.last_used = last_used;
    out.meta.created = created && !created->empty() ? created : std::nullopt;
    out.meta.updated = changedate;
    if (!change_id.empty()) out.meta.extensions.emplace_back("change_id", change_id);
    // The raw text is kept even where usage_count_of found no number, so a count such as "many" is
    // not lost. It goes to the meta's own extensions, apart from those of the unit.
    if (!usage.empty()) out.meta.extensions.emplace_back("usage_count_raw", usage);
    // One origin and context key for every comment; an origin or key with no
    // comment to go on gets an empty one.
    if (out.comments.empty() && (!project.empty() || !system.empty() || !creation_id.empty() || !context_key.empty())) {
        out.comments.push_back({std::string(), std::nullopt, std::nullopt, std::nullopt, {}});
    }
    std::optional<core::NativeOrigin> origin;
    if (!system.empty() || !project.empty() || !creation_id.empty()) {
        origin = core::NativeOrigin{non_empty(system), non_empty(project), non_empty(creation_id), {}};
    }
    for (core::NativeComment& comment : out.comments) {
        comment.origin = origin;
        comment.context_key = non_empty(context_key);
        // Comments from the loop already carry the changedate, so this mainly serves the empty
        // comment made above.
        if (!truthy(comment.timestamp)) comment.timestamp = changedate;
    }
    out.previous_context = context_of(slots[0], slots[1], slots[2]);
    out.next_context = context_of(slots[3], slots[4], slots[5]);
    // The last word that names a status decides.
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        const std::string_view status = tmx_status_word(*word);
        // An unrecognised word is passed over and the one before it is tried; if none is
        // recognised, the status stays "unknown".
        if (status != "unknown") {
            out.status = status;
            break;
        }
    }
    return true;
}

}  // namespace

// False means the unit is declined, for its usage count or as a plural form. Nothing is written to
// out before the last such return, so a declined unit leaves it as it was. A tuid is expected in
// out.extensions under "unit_id" beforehand.
bool take_unit_metadata(const OpenUnit& unit, InterchangeUnit& out) {
    ParsedProperties parsed;
    bool has_props = false;
    for (const UnitProperty& property : unit.properties) has_props = has_props || !property.note;
    if ((!unit.usage_attributes.empty() || !unit.properties.empty()) && !parse_properties(unit, parsed)) return false;
    TextPairs extensions = std::move(parsed.extensions);
    const std::string* tuid = find_pair(out.extensions, "unit_id");
    // The id is read before out.extensions is replaced below. Without a tuid it is still set, as
    // an empty string, and write_xliff_unit then uses the record's own id.
    set_extension(extensions, "unit_id", tuid != nullptr ? *tuid : std::string());
    std::vector<core::NativeComment> structured;
    if (has_props) {
        for (const UnitProperty& property : unit.properties) {
            if (property.note) continue;
            if (const std::string_view* key = find_in(k_po_fields, property.type)) {
                // Repeated x-po-previous props are joined by a newline. The joined string is
                // complete before set_extension is called, so the pointer into extensions is not
                // used after a change.
                const std::string* present = *key == "po_previous" ? find_pair(extensions, *key) : nullptr;
                set_extension(extensions, *key, present != nullptr ? *present + "\n" + property.text : property.text);
            } else if (const std::string_view* kind = find_in(k_po_comments, property.type)) {
                structured.push_back(
                    {property.text, std::nullopt, std::nullopt, std::nullopt, {{"po_comment_kind", std::string(*kind)}}});
            }
        }
    }
    // A plural form is grouped with the other forms of its entry, which the walk keeps.
    if (find_pair(extensions, "gettext_index") != nullptr || find_pair(extensions, "po_msgid_plural") != nullptr) {
        return false;
    }
    std::string_view status = parsed.status;
    // The fuzzy flag outranks the status props: a unit marked approved but flagged fuzzy comes out
    // as draft.
    if (has_fuzzy_flag(extensions)) status = "draft";
    // Structured PO comments replace the plain comments of the same text, after the rest.
    std::vector<core::NativeComment> comments;
    for (core::NativeComment& comment : parsed.comments) {
        bool replaced = false;
        // With a note "Check this" and a translator comment of the same text, the structured one
        // alone survives, because it also carries the comment kind.
        for (const core::NativeComment& po : structured) replaced = replaced || po.context == comment.context;
        if (!replaced) comments.push_back(std::move(comment));
    }
    for (core::NativeComment& comment : structured) comments.push_back(std::move(comment));
    out.status.assign(status);
    out.extensions = std::move(extensions);
    UnitMetadata& metadata = out.metadata.emplace();
    metadata.meta = std::move(parsed.meta);
    metadata.comments = std::move(comments);
    metadata.previous_context = std::move(parsed.previous_context);
    metadata.next_context = std::move(parsed.next_context);
    return true;
}

}  // namespace vemra::interchange::detail
