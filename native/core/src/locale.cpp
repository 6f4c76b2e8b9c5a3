// Locale normalisation for the interchange codecs. Case changes touch ASCII only.
#include "vemra/core/locale.hpp"

#include <algorithm>

#include "vemra/core/unicode.hpp"

namespace vemra::core {

namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_ascii_letters(std::string_view subtag) noexcept {
    return std::all_of(subtag.begin(), subtag.end(), is_ascii_letter);
}

}  // namespace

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
                out += subtag;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string language_of_locale(std::string_view locale) {
    std::size_t end = locale.find_first_of("-_");
    std::string_view language = locale.substr(0, end);
    std::string out;
    out.reserve(language.size());
    for (char c : language) out += ascii_lower(c);
    return out;
}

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
    if (locale.empty() || locale == "*all*" || header.source_locale) return;
    header.source_locale = normalize_locale(locale);
    header.source_language = language_of_locale(*header.source_locale);
}

void add_target_locale(InterchangeHeader& header, std::string_view locale) {
    if (locale.empty()) return;
    std::string normalised = normalize_locale(locale);
    bool known = std::find(header.target_locales.begin(), header.target_locales.end(), normalised) !=
                 header.target_locales.end();
    if (!known) {
        header.target_languages.push_back(language_of_locale(normalised));
        header.target_locales.push_back(normalised);
    }
    if (header.target_locales.size() == 1) {
        header.target_language = language_of_locale(normalised);
        header.target_locale = std::move(normalised);
    } else {
        header.target_locale.reset();
        header.target_language.reset();
    }
}

}  // namespace vemra::core
