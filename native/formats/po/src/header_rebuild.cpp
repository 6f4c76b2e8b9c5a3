// The PO header of a written file, from the document's extensions.
#include "vemra/po/header_rebuild.hpp"

#include "vemra/core/locale.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/metadata_json.hpp"

namespace vemra::po {

using core::err;

namespace {

const std::string* lookup(const core::NativeExtensions& extensions, std::string_view key) noexcept {
    for (const auto& [name, value] : extensions) {
        // The pointer leads into `extensions`, so it is valid only until that container changes.
        if (name == key) return &value;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> find_extension(const core::NativeExtensions& extensions, ExtensionKey key) {
    // Presence decides, not content: a short key with an empty value still hides the long key. The
    // returned view borrows from `extensions`.
    if (const std::string* value = lookup(extensions, key.short_key)) return std::string_view(*value);
    if (const std::string* value = lookup(extensions, key.long_key)) return std::string_view(*value);
    return std::nullopt;
}

void set_header_field(core::NativeExtensions& fields, std::string_view key, std::string_view value) {
    for (auto& [name, text] : fields) {
        if (name == key) {
            // The value is replaced in place, so the field keeps its position in the header; a new
            // name goes to the end.
            text.assign(value);
            return;
        }
    }
    fields.emplace_back(std::string(key), std::string(value));
}

void set_language_field(core::NativeExtensions& fields, std::string_view locale) {
    for (const auto& [name, text] : fields) {
        if (name != "Language") continue;
        // A Language value that names the same locale, or shares its language tag, is left as it
        // was written. Otherwise the search goes on, and if no Language field fits, the first one
        // is overwritten or a new one is added.
        if (core::locales_equal(text, locale) || core::language_tag(text) == core::language_tag(locale)) return;
    }
    set_header_field(fields, "Language", locale);
}

std::vector<std::string> extension_lines(const core::NativeExtensions& extensions, ExtensionKey key) {
    std::vector<std::string> lines;
    std::optional<std::string_view> value = find_extension(extensions, key);
    if (!value) return lines;
    std::string_view rest = *value;
    while (true) {
        std::size_t feed = rest.find('\n');
        // The inverse of store_header_lines: "a\nb" gives two lines and a present but empty value
        // gives one empty line. Only a missing key gives none.
        lines.emplace_back(rest.substr(0, feed));
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return lines;
}

core::Result<PoHeader, core::Error> build_po_header(const core::NativeExtensions& extensions,
                                                    const std::optional<std::string>& target_locale) {
    PoHeader header;
    // Without this extension the header starts with no fields and receives just those set below.
    if (std::optional<std::string_view> json = find_extension(extensions, k_metadata_json_key)) {
        auto pairs = parse_string_object_json(*json);
        if (!pairs) {
            return err(message_error("invalid po_metadata_json extension: " + pairs.error()));
        }
        header.fields = std::move(pairs).value();
    }
    // Set after the stored fields are loaded, so that these two values replace whatever charset
    // and transfer encoding the imported header declared.
    set_header_field(header.fields, "Content-Type", "text/plain; charset=UTF-8");
    set_header_field(header.fields, "Content-Transfer-Encoding", "8bit");
    // Without a target locale, a Language field from the stored metadata stays unchanged.
    if (target_locale.has_value()) set_language_field(header.fields, *target_locale);
    header.translator_comments = extension_lines(extensions, k_translator_comments_key);
    header.extracted_comments = extension_lines(extensions, k_extracted_comments_key);
    header.flags = extension_lines(extensions, k_flags_key);
    header.previous = extension_lines(extensions, k_previous_key);
    return header;
}

std::optional<std::uint32_t> nplurals_of_header(const core::NativeExtensions& fields) {
    return header_nplurals(fields);
}

}  // namespace vemra::po
