// Status words of TMX status properties and XLIFF state attributes.
#include "vemra/interchange/status.hpp"

#include <cstddef>

#include "vemra/xml/detail/byte_scan.hpp"

namespace vemra::interchange {

namespace {

// One input word (lowercase) and the status it maps to.
struct Mapping {
    std::string_view input;
    std::string_view status;
};

// The words compared here are short: longer texts are none of them.
constexpr std::size_t k_max_word_bytes = 32;

// `text` ASCII-lowercased into `out` (at least text.size() bytes).
std::string_view lower_into(std::string_view text, char* out) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::string_view(out, text.size());
}

// The tables are constants, not built per call; a word is compared only
// with the inputs of its length, inline.
template <std::size_t N>
std::string_view map_word(std::string_view text, const Mapping (&table)[N]) noexcept {
    char lowered[k_max_word_bytes];
    if (text.empty() || text.size() > sizeof lowered) return "unknown";
    const std::string_view word = lower_into(text, lowered);
    for (const Mapping& mapping : table) {
        if (xml::detail::same_text(mapping.input, word)) return mapping.status;
    }
    return "unknown";
}

constexpr Mapping k_tmx_statuses[] = {
    {"approved", "approved"},       {"final", "approved"},        {"signed-off", "approved"},
    {"reviewed", "reviewed"},       {"review", "reviewed"},       {"translated", "translated"},
    {"complete", "translated"},     {"new", "new"},               {"draft", "draft"},
    {"unapproved", "draft"},        {"notapproved", "draft"},     {"not-approved", "draft"},
    {"rejected", "rejected"},
};

constexpr Mapping k_xliff_states[] = {
    {"final", "approved"},
    {"signed-off", "approved"},
    {"needs-review-l10n", "reviewed"},
    {"needs-review-adaptation", "reviewed"},
    {"translated", "translated"},
    {"needs-review-translation", "translated"},
    {"new", "new"},
    {"needs-translation", "new"},
};

constexpr Mapping k_xliff2_states[] = {
    {"final", "approved"},
    {"reviewed", "reviewed"},
    {"translated", "translated"},
    {"initial", "new"},
};

}  // namespace

std::string_view tmx_status_word(std::string_view text) noexcept { return map_word(text, k_tmx_statuses); }

std::string_view xliff_state_word(std::string_view text) noexcept { return map_word(text, k_xliff_states); }

std::string_view xliff2_state_word(std::string_view text) noexcept { return map_word(text, k_xliff2_states); }

bool is_status_property(std::string_view type) noexcept {
    if (type == "status" || type == "x-status") return true;
    return type.size() >= 2 + 7 && type.starts_with("x-") && type.ends_with("-status");
}

bool is_status_property_any_case(std::string_view type) {
    char lowered[k_max_word_bytes];
    if (type.size() <= sizeof lowered) return is_status_property(lower_into(type, lowered));
    return is_status_property(lowercase_ascii(type));
}

std::string lowercase_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vemra::interchange
