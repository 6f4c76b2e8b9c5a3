// Locale helpers and the header record of the interchange codecs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::core {

// EN_us -> en-US, zh-hant-tw -> zh-Hant-TW; idempotent; ASCII-only case changes.
std::string normalize_locale(std::string_view locale);
// The locale as a BCP 47 language tag, for the language attributes of written
// files: a gettext locale (ll_CC.charset@modifier) loses its charset, a script
// modifier becomes the script subtag (sr_RS@latin -> sr-Latn-RS), another
// modifier of a variant's shape the variant (ca@valencia -> ca-valencia), any
// other modifier (@euro) is dropped; then normalize_locale. Idempotent.
std::string language_tag(std::string_view locale);
// Text before the first '-' or '_', ASCII-lowercased.
std::string language_of_locale(std::string_view locale);
// Same length and bytewise equal after '_' -> '-' and ASCII lowercasing.
bool locales_equal(std::string_view a, std::string_view b) noexcept;
// Trimmed of White_Space, ASCII-lowercased, then ' ' and '-' become '_'.
std::string normalize_property_key(std::string_view key);
// Copy of text with every `a` and every `b` replaced by '_'.
std::string replace_with_underscore(std::string_view text, char a, char b);

struct InterchangeHeader {
    std::string version;
    std::vector<std::string> target_locales;
    std::vector<std::string> target_languages;
    std::string export_origin;
    std::string export_timestamp;
    std::optional<std::string> source_locale;
    std::optional<std::string> target_locale;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    std::map<std::string, std::string> extensions;
};

// First non-empty source locale other than "*all*" wins.
void set_source_locale(InterchangeHeader& header, std::string_view locale);
void add_target_locale(InterchangeHeader& header, std::string_view locale);

}  // namespace vemra::core
