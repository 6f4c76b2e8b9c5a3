// Status words of TMX status properties and XLIFF state attributes.
#include "vemra/interchange/status.hpp"

#include <initializer_list>

namespace vemra::interchange {

namespace {

struct Mapping {
    std::initializer_list<std::string_view> inputs;
    std::string_view status;
};

std::string_view map_word(std::string_view text, std::initializer_list<Mapping> table) noexcept {
    char lowered[32];
    if (text.empty() || text.size() > sizeof lowered) return "unknown";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view word(lowered, text.size());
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

std::string lowercase_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vemra::interchange
