// The PO header rebuilt from what the PO reader left in a document's
// extensions: the metadata JSON and the four comment lists, with the fields
// that describe the written file forced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

// A document extension under its short key, or under the long key a TMX
// header property of that type reaches the extensions with.
struct ExtensionKey {
    std::string_view short_key;
    std::string_view long_key;
};

inline constexpr ExtensionKey k_metadata_json_key{"po_metadata_json", "property.x_po_metadata_json"};
inline constexpr ExtensionKey k_translator_comments_key{"po_header_translator_comments",
                                                        "property.x_po_header_translator_comments"};
inline constexpr ExtensionKey k_extracted_comments_key{"po_header_extracted_comments",
                                                       "property.x_po_header_extracted_comments"};
inline constexpr ExtensionKey k_flags_key{"po_header_flags", "property.x_po_header_flags"};
inline constexpr ExtensionKey k_previous_key{"po_header_previous", "property.x_po_header_previous"};

// The value under the short key, else under the long key.
std::optional<std::string_view> find_extension(const core::NativeExtensions& extensions, ExtensionKey key);

// The first pair with `key` (byte for byte) takes `value` in its place;
// without one, (key, value) is appended.
void set_header_field(core::NativeExtensions& fields, std::string_view key, std::string_view value);
// Sets "Language" to `locale` unless the field names that locale already
// (locales_equal, or the same language_tag): a header's own spelling, de_DE
// or sr@latin, survives a trip through TMX or XLIFF, whose language
// attributes are BCP 47 tags (de-DE, sr-Latn).
void set_language_field(core::NativeExtensions& fields, std::string_view locale);

// The value cut at every line feed, every piece kept (an empty value is one
// empty line); no lines when the extension is missing.
std::vector<std::string> extension_lines(const core::NativeExtensions& extensions, ExtensionKey key);

// Metadata from the JSON (sorted by key), then Content-Type,
// Content-Transfer-Encoding and, with a target locale, Language; the four
// lists from their extensions. A bad JSON value is the only failure.
core::Result<PoHeader, core::Error> build_po_header(const core::NativeExtensions& extensions,
                                                    const std::optional<std::string>& target_locale);

// The nplurals of the header's first "Plural-Forms" field, if it has one.
std::optional<std::uint32_t> nplurals_of_header(const core::NativeExtensions& fields);

}  // namespace vemra::po
