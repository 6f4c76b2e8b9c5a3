// Status words of TMX status properties and XLIFF state attributes.
#include "vemra/interchange/status.hpp"

#include <initializer_list>

namespace vemra::interchange {

namespace {

struct Mapping {
    std::initializer_list<std::string_view> inputs;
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

std::string_view map_word(std::string_view text, std::initializer_list<Mapping> table) noexcept {
    char lowered[k_max_word_bytes];
    if (text.empty() || text.size() > sizeof lowered) return "unknown";
    const std::string_view word = lower_into(text, lowered);
    for (const Mapping& mapping : table) {
        for (std::string_view input : mapping.inputs) {
            if (input == word) return mapping.status;
        }
    }
    return "unknown";
}

}  // namespace

std::string_view tmx_status_word(std::string_view text) noexcept {
    return map_word(text, {
                              {{"approved", "final", "signed-off"}, "approved"},
                              {{"reviewed", "review"}, "reviewed"},
                              {{"translated", "complete"}, "translated"},
                              {{"new"}, "new"},
                              {{"draft", "unapproved", "notapproved", "not-approved"}, "draft"},
                              {{"rejected"}, "rejected"},
                          });
}

std::string_view xliff_state_word(std::string_view text) noexcept {
    return map_word(text, {
                              {{"final", "signed-off"}, "approved"},
                              {{"needs-review-l10n", "needs-review-adaptation"}, "reviewed"},
                              {{"translated", "needs-review-translation"}, "translated"},
                              {{"new", "needs-translation"}, "new"},
                          });
}

std::string_view xliff2_state_word(std::string_view text) noexcept {
    return map_word(text, {
                              {{"final"}, "approved"},
                              {{"reviewed"}, "reviewed"},
                              {{"translated"}, "translated"},
                              {{"initial"}, "new"},
                          });
}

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
