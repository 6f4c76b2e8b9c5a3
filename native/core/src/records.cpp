// Text forms of the native enumeration codes and their exact lookups.
#include "vemra/core/records.hpp"

namespace vemra::core {

// Maps small integer codes to fixed words and back. A word's position in its table is its code, so
// "draft" is 1, and the enumerations are cast straight to and from that position. Parsing goes
// through a length check and then an exact, case-sensitive scan; the text functions index the
// table after a range check. Reordering a table therefore changes what stored codes mean, unless
// the enumeration changes with it.
const std::string_view k_status_texts[k_status_count] = {
    "new", "draft", "translated", "reviewed", "approved", "rejected", "unknown",
};

const std::string_view k_plural_category_texts[k_plural_category_count] = {
    "generic", "zero", "one", "two", "few", "many", "other",
};

// Words are a tag name with its role after a dot: an open and close pair for tags that wrap text,
// and "standalone" for those that do not. The 61 words take codes 0 to 60.
const std::string_view k_tie_type_texts[k_tie_type_count] = {
    "a.open",         "a.close",       "abbr.open",     "abbr.close",     "b.open",
    "b.close",        "bdi.open",      "bdi.close",     "bdo.open",       "bdo.close",
    "br.standalone",  "cite.open",     "cite.close",    "code.open",      "code.close",
    "data.open",      "data.close",    "dfn.open",      "dfn.close",      "em.open",
    "em.close",       "i.open",        "i.close",       "img.standalone", "kbd.open",
    "kbd.close",      "mark.open",     "mark.close",    "q.open",         "q.close",
    "rp.open",        "rp.close",      "rt.open",       "rt.close",       "ruby.open",
    "ruby.close",     "s.open",        "s.close",       "samp.open",      "samp.close",
    "small.open",     "small.close",   "span.open",     "span.close",     "strong.open",
    "strong.close",   "sub.open",      "sub.close",     "sup.open",       "sup.close",
    "time.open",      "time.close",    "u.open",        "u.close",        "var.open",
    "var.close",      "wbr.standalone", "custom.open",  "custom.close",   "custom.standalone",
    "placeholder.standalone",
};

namespace {

// Scans from the start and returns the index of the match, or k_no_code when there is none. The
// index is narrowed to a byte, so a table must stay short enough for its codes not to reach
// k_no_code.
template <std::size_t N>
std::uint8_t lookup(const std::string_view (&table)[N], std::string_view word) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == word) return static_cast<std::uint8_t>(i);
    }
    return k_no_code;
}

// Lengths that some word of the table has; others are refused before any comparison.
bool status_length_possible(std::size_t n) noexcept {
    // Must cover the length of each word in the table: a new status of, say, six letters would be
    // refused here and never found.
    return n == 3 || n == 5 || n == 7 || n == 8 || n == 10;
}
bool plural_length_possible(std::size_t n) noexcept { return n == 3 || n == 4 || n == 5 || n == 7; }
// 22 is "placeholder.standalone" and 17 is "custom.standalone"; the other words run from 6
// ("a.open") to 14 ("img.standalone"), with each length between in use.
bool tie_length_possible(std::size_t n) noexcept { return (n >= 6 && n <= 14) || n == 17 || n == 22; }

}  // namespace

// "Draft" has a possible length but matches no entry, so it gives k_no_code; "drafts" is refused
// by its length alone.
std::uint8_t status_code_of(const char* word, std::size_t length) noexcept {
    if (!status_length_possible(length)) return k_no_code;
    return lookup(k_status_texts, std::string_view(word, length));
}

std::uint8_t plural_category_code_of(const char* word, std::size_t length) noexcept {
    if (!plural_length_possible(length)) return k_no_code;
    return lookup(k_plural_category_texts, std::string_view(word, length));
}

std::uint8_t tie_type_code_of(const char* word, std::size_t length) noexcept {
    if (!tie_length_possible(length)) return k_no_code;
    return lookup(k_tie_type_texts, std::string_view(word, length));
}

std::string_view status_text(NativeStatus status) noexcept {
    auto code = static_cast<std::size_t>(status);
    // A value cast from a code outside the table gives an empty view instead of reading past the
    // end.
    return code < k_status_count ? k_status_texts[code] : std::string_view();
}

std::string_view plural_category_text(NativePluralCategory category) noexcept {
    auto code = static_cast<std::size_t>(category);
    return code < k_plural_category_count ? k_plural_category_texts[code] : std::string_view();
}

std::string_view tie_type_text(NativeTieType type) noexcept {
    auto code = static_cast<std::size_t>(type);
    return code < k_tie_type_count ? k_tie_type_texts[code] : std::string_view();
}

std::optional<NativeStatus> parse_status_word(std::string_view word) noexcept {
    std::uint8_t code = status_code_of(word.data(), word.size());
    // Checked before the cast, so k_no_code does not turn into an enumeration value.
    if (code == k_no_code) return std::nullopt;
    return static_cast<NativeStatus>(code);
}

std::optional<NativePluralCategory> parse_plural_category(std::string_view word) noexcept {
    std::uint8_t code = plural_category_code_of(word.data(), word.size());
    if (code == k_no_code) return std::nullopt;
    return static_cast<NativePluralCategory>(code);
}

std::optional<NativeTieType> parse_tie_type(std::string_view word) noexcept {
    std::uint8_t code = tie_type_code_of(word.data(), word.size());
    if (code == k_no_code) return std::nullopt;
    return static_cast<NativeTieType>(code);
}

// True when no field listed here holds anything. A field added to the struct must be added here
// too, or a record holding just that field would pass for a default one.
bool NativeMeta::is_default() const noexcept {
    return !usage_count && !last_used && !first_used && !created && !updated && !max_length &&
           !min_length && extensions.empty();
}

}  // namespace vemra::core
