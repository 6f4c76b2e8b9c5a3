// Locale normalisation for the interchange codecs. Case changes touch ASCII only.
#include "vemra/core/locale.hpp"

#include <algorithm>

#include "vemra/core/unicode.hpp"

namespace vemra::core {

namespace {

// Brings locale names and property keys to one spelling, so that differently written forms compare
// equal. normalize_locale does the casing and separators; language_tag builds on it, turning a
// gettext modifier into a script or variant subtag. The last two functions record source and
// target locales in an interchange header, passing names through normalize_locale first so that
// duplicates are found by their normal form.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_ascii_letters(std::string_view subtag) noexcept {
    return std::all_of(subtag.begin(), subtag.end(), is_ascii_letter);
}

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) noexcept { return is_ascii_letter(c) || is_ascii_digit(c); }

// The gettext modifiers that name a script, and its ISO 15924 code.
struct ScriptModifier {
    // Must be lower case, as it is compared with a lowered modifier.
    std::string_view modifier;
    std::string_view script;
};

constexpr ScriptModifier k_script_modifiers[] = {
    {"arabic", "Arab"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"greek", "Grek"},
    {"hebrew", "Hebr"}, {"latin", "Latn"},    {"shaw", "Shaw"},
};

// A variant subtag: five to eight letters or digits, or a digit and three more.
bool is_variant_subtag(std::string_view subtag) noexcept {
    if (!std::all_of(subtag.begin(), subtag.end(), is_ascii_alphanumeric)) return false;
    // "1996" passes, while "euro" fails because its four characters do not start with a digit.
    if (subtag.size() == 4) return is_ascii_digit(subtag[0]);
    return subtag.size() >= 5 && subtag.size() <= 8;
}

}  // namespace

// Cases a subtag by its position and length, without checking that it exists: "ZH_hant_tw" becomes
// "zh-Hant-TW". Empty input gives an empty string.
std::string normalize_locale(std::string_view locale) {
    std::string text(locale);
    std::replace(text.begin(), text.end(), '_', '-');
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t end = text.find('-', start);
        std::string_view subtag = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The first subtag is the language and is lowered whatever its length; otherwise "EN"
        // would be taken for a region and stay in capitals.
        if (first) {
            for (char c : subtag) out += ascii_lower(c);
            first = false;
        } else {
            out += '-';
            if (subtag.size() == 2 && all_ascii_letters(subtag)) {
                for (char c : subtag) out += ascii_upper(c);
            } else if (subtag.size() == 4 && all_ascii_letters(subtag)) {
                out += ascii_upper(subtag[0]);
                for (std::size_t i = 1; i < 4; ++i) out += ascii_lower(subtag[i]);
            } else {
                // Anything else keeps its spelling, such as the region "419" or a longer variant.
                out += subtag;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Splits off the modifier, drops the charset, then adds what the modifier says:
// "sr_RS.UTF-8@latin" becomes "sr-Latn-RS". A modifier that is neither a known script nor shaped
// like a variant is dropped, so "de_DE@euro" gives "de-DE".
std::string language_tag(std::string_view locale) {
    const std::size_t at = locale.find('@');
    std::string_view base = locale.substr(0, at);
    std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
    // The charset (zh_TW.Big5) says how a file was encoded, nothing of the language.
    base = base.substr(0, base.find('.'));
    modifier = modifier.substr(0, modifier.find('.'));
    std::string tag = normalize_locale(base);
    if (modifier.empty() || tag.empty()) return tag;
    std::string lowered;
    lowered.reserve(modifier.size());
    for (char c : modifier) lowered += ascii_lower(c);
    for (const ScriptModifier& entry : k_script_modifiers) {
        if (entry.modifier != lowered) continue;
        // The script follows the language, before any region: sr-Latn-RS.
        const std::size_t first_end = tag.find('-');
        const std::size_t next_end = first_end == std::string::npos ? std::string::npos : tag.find('-', first_end + 1);
        if (first_end != std::string::npos) {
            const std::string_view second = std::string_view(tag).substr(
                first_end + 1, next_end == std::string::npos ? std::string::npos : next_end - first_end - 1);
            // A script in the name wins over the modifier: "uz_Cyrl_UZ@latin" stays "uz-Cyrl-UZ".
            if (second.size() == 4 && all_ascii_letters(second)) return tag;  // a script is there already
        }
        // Without a region `first_end` is npos and the whole tag is taken, so "sr@latin" gives
        // "sr-Latn".
        std::string with_script = tag.substr(0, first_end);
        with_script += '-';
        with_script += entry.script;
        if (first_end != std::string::npos) with_script += std::string_view(tag).substr(first_end);
        return with_script;
    }
    // "ca_ES@valencia" becomes "ca-ES-valencia", the variant going after the region.
    if (is_variant_subtag(lowered)) {
        tag += '-';
        tag += lowered;
    }
    return tag;
}

std::string language_of_locale(std::string_view locale) {
    std::size_t end = locale.find_first_of("-_");
    std::string_view language = locale.substr(0, end);
    std::string out;
    out.reserve(language.size());
    for (char c : language) out += ascii_lower(c);
    return out;
}

// Ignores ASCII case and the choice of separator without building strings: "pt_br" equals "PT-BR".
// The lengths can be compared first because neither folding changes them.
bool locales_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '_' ? '-' : ascii_lower(a[i]);
        char y = b[i] == '_' ? '-' : ascii_lower(b[i]);
        if (x != y) return false;
    }
    return true;
}

std::string replace_with_underscore(std::string_view text, char a, char b) {
    std::string out(text);
    for (char& c : out) {
        if (c == a || c == b) c = '_';
    }
    return out;
}

// " Max-Length " becomes "max_length". Names that differ just in case, or in using a space, hyphen
// or underscore, share one key.
std::string normalize_property_key(std::string_view key) {
    // One reading of property, context and note names wherever they are compared: blanks
    // around a name do not make it another name.
    key = trim_white_space(key);
    std::string lowered;
    lowered.reserve(key.size());
    for (char c : key) lowered += ascii_lower(c);
    return replace_with_underscore(lowered, ' ', '-');
}

void set_source_locale(InterchangeHeader& header, std::string_view locale) {
    // The first locale stored stays; later calls change nothing. An empty name or "*all*" names no
    // single language and is passed over.
    if (locale.empty() || locale == "*all*" || header.source_locale) return;
    header.source_locale = normalize_locale(locale);
    header.source_language = language_of_locale(*header.source_locale);
}

// Keeps the lists of targets and, beside them, the single-target fields, which are set while
// exactly one distinct locale is known. Adding "de_DE" and then "de-de" leaves one entry, "de-DE".
void add_target_locale(InterchangeHeader& header, std::string_view locale) {
    if (locale.empty()) return;
    std::string normalised = normalize_locale(locale);
    bool known = std::find(header.target_locales.begin(), header.target_locales.end(), normalised) !=
                 header.target_locales.end();
    if (!known) {
        // Both lists grow together, so equal positions describe the same target. Languages may
        // repeat: "pt-BR" and "pt-PT" give "pt" twice.
        header.target_languages.push_back(language_of_locale(normalised));
        header.target_locales.push_back(normalised);
    }
    if (header.target_locales.size() == 1) {
        // Must come before the move below, which empties `normalised`.
        header.target_language = language_of_locale(normalised);
        header.target_locale = std::move(normalised);
    } else {
        // A second distinct target makes the single fields ambiguous, so they are cleared.
        header.target_locale.reset();
        header.target_language.reset();
    }
}

}  // namespace vemra::core
