// Opening a PO input: the first entry, the header entry, the mode and the
// document header with the extensions that describe the import.
#include "vemra/po/input.hpp"

#include <algorithm>
#include <cstdio>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/po/charset.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"

namespace vemra::po {

using core::err;

namespace {

// po_mode_name indexes this table with the enumerator's numeric value, so the order must follow
// that of PoMode.
constexpr std::string_view k_mode_names[] = {"auto", "gettext", "source", "target_as_source"};

// The extension of the last path component: after its last '.', unless that
// '.' is the component's first character.
std::optional<std::string_view> file_extension(std::string_view path) noexcept {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    // "a.b.pot" gives "pot" and ".pot" gives no extension, while "a." gives an empty one rather
    // than nullopt.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // With a signed char, bytes from 0x80 up would be negative and pass the `c < 0x20` test
        // below. As unsigned values they are copied through unchanged, so UTF-8 text stays UTF-8.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += k_hex[c >> 4];
                    out += k_hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

const std::string* first_field(const core::NativeExtensions& fields, std::string_view key) noexcept {
    for (const auto& [name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

void take_header_entry(PoHeader& header, PoEntry& entry) {
    // The fields are parsed from the msgstr, while the comment and flag lists are moved out, so
    // `entry` must not be used as a translation entry afterwards.
    header.fields = parse_header_fields(entry.msgstr);
    header.translator_comments = std::move(entry.translator_comments);
    header.extracted_comments = std::move(entry.extracted_comments);
    header.flags = std::move(entry.flags);
    header.previous = std::move(entry.previous);
}

void fill_document_header(PoInput& input, const std::optional<std::string>& source_locale,
                          const std::optional<std::string>& target_locale) {
    const std::string* language_field = first_field(input.header.fields, "Language");
    std::optional<std::string> language;
    // An empty Language field is treated like a missing one, so it never becomes a locale.
    if (language_field != nullptr && !language_field->empty()) language = *language_field;

    std::string source;
    std::optional<std::string> target;
    switch (input.mode) {
        case PoMode::target_as_source:
            // In this mode the file's own Language stands in for a missing source locale, and no
            // target is set even if the caller passed one.
            source = source_locale.has_value() ? *source_locale : language.value_or(std::string());
            break;
        case PoMode::gettext:
            // The header's Language is used only for the target here, and only when the caller
            // names none; a missing source locale stays unknown.
            source = source_locale.value_or(std::string());
            target = target_locale.has_value() ? target_locale : language;
            break;
        case PoMode::source:
        // open_source resolves the automatic mode before it gets here, so this label only
        // completes the switch. As in source mode, the target locale argument has no effect.
        case PoMode::auto_:
            source = source_locale.value_or(std::string());
            break;
    }

    core::InterchangeHeader& document = input.document;
    document.version = std::string(core::k_default_format_version);
    if (!source.empty()) {
        // The language must be derived before `source` is moved from on the next line. An empty
        // source leaves both optional fields unset.
        document.source_language = core::language_of_locale(source);
        document.source_locale = std::move(source);
    }
    if (target.has_value()) {
        std::string target_language = core::language_of_locale(*target);
        // The lists receive copies first, because the moves below leave `target_language` and
        // `target` without their values.
        document.target_locales.push_back(*target);
        document.target_languages.push_back(target_language);
        document.target_language = std::move(target_language);
        document.target_locale = std::move(target);
    }
    if (const std::string* generator = first_field(input.header.fields, "X-Generator")) {
        document.export_origin = *generator;
    }

    auto& extensions = document.extensions;
    extensions["input_format"] = "po";
    extensions["po_import_mode"] = std::string(po_mode_name(input.mode));
    // The key is written only when the header has fields; build_po_header accepts its absence.
    if (!input.header.fields.empty()) extensions["po_metadata_json"] = po_metadata_json(input.header.fields);
    store_header_lines(extensions, "po_header_translator_comments", input.header.translator_comments);
    store_header_lines(extensions, "po_header_extracted_comments", input.header.extracted_comments);
    store_header_lines(extensions, "po_header_flags", input.header.flags);
    store_header_lines(extensions, "po_header_previous", input.header.previous);
}

Result<std::unique_ptr<PoInput>, Error> open_source(std::string display_path,
                                                    std::unique_ptr<core::InputSource> source,
                                                    const std::optional<std::string>& source_locale,
                                                    const std::optional<std::string>& target_locale, PoMode mode,
                                                    const PoReadOptions& options) {
    // The mode is settled first because it depends on `display_path`, which is moved into the
    // parser below.
    const PoMode resolved = resolve_po_mode(mode, display_path);
    VEMRA_TRY_ASSIGN(PoText text, open_po_text(display_path, std::move(source), options.buffer_bytes));
    auto input = std::make_unique<PoInput>(
        PoEntryParser(std::move(display_path), std::move(text.source), options.buffer_bytes), resolved);
    // The charset has to reach the parser before the next_entry call below, which already reads
    // the header entry.
    if (text.charset.has_value()) input->parser.set_source_charset(std::move(*text.charset));
    VEMRA_TRY_ASSIGN(std::optional<PoEntry> first, input->parser.next_entry());
    if (first.has_value()) {
        // An empty msgid marks the header only when there is no msgctxt; with a context it is an
        // ordinary entry. Only the first entry is considered, and a file without one simply keeps
        // an empty header.
        if (first->msgid.empty() && !first->msgctxt.has_value()) {
            take_header_entry(input->header, *first);
        } else {
            // The parser has already moved past this entry, so it is kept here; a reader that went
            // straight to the parser would lose the file's first entry.
            input->stashed = std::move(first);
        }
    }
    // Both this count and the document header are derived from `header.fields`, so they must
    // follow the header entry's parsing. With no fields the count is nullopt.
    input->header_plural_count = header_nplurals(input->header.fields);
    fill_document_header(*input, source_locale, target_locale);
    return input;
}

}  // namespace

// The mask keeps the index within the four names for any value of `mode`.
std::string_view po_mode_name(PoMode mode) noexcept { return k_mode_names[static_cast<std::size_t>(mode) & 3]; }

Result<PoMode, Error> parse_po_mode(std::string_view text) {
    if (text == "auto") return PoMode::auto_;
    // Matching is exact and case-sensitive. The msgid_ spellings are aliases: they select a mode,
    // but po_mode_name gives back the other spelling.
    if (text == "gettext" || text == "msgid_as_source") return PoMode::gettext;
    if (text == "source") return PoMode::source;
    if (text == "target_as_source" || text == "msgid_as_id") return PoMode::target_as_source;
    return err(core::invalid_argument("PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " +
                                      core::quote_for_message(text)));
}

Result<PoMode, Error> parse_optional_po_mode(const std::optional<std::string_view>& text, PoMode fallback) {
    // The fallback is returned as it is, so it may still be the automatic mode that
    // resolve_po_mode has to settle.
    if (!text.has_value()) return fallback;
    return parse_po_mode(*text);
}

PoMode resolve_po_mode(PoMode mode, std::string_view path) noexcept {
    // An explicit mode wins over the path; the extension matters only for the automatic one.
    if (mode != PoMode::auto_) return mode;
    std::optional<std::string_view> extension = file_extension(path);
    // The case of the extension is ignored, so "app.POT" is read as a template. A path without an
    // extension falls to gettext mode.
    const bool template_file = extension.has_value() && core::equals_ignoring_ascii_case(*extension, "pot");
    return template_file ? PoMode::source : PoMode::gettext;
}

core::NativeExtensions parse_header_fields(std::string_view msgstr) {
    core::NativeExtensions fields;
    while (!msgstr.empty()) {
        std::size_t feed = msgstr.find('\n');
        std::string_view line = msgstr.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Dividing at the first colon lets the value hold more of them: "X-Note: a:b" gives name
        // "X-Note" and value "a:b". A line without a colon is skipped.
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Repeated names are all kept, in file order. first_field then finds the first of
            // them, while po_metadata_json writes the last.
            fields.emplace_back(std::string(core::trim_white_space(line.substr(0, colon))),
                                std::string(core::trim_white_space(line.substr(colon + 1))));
        }
        if (feed == std::string_view::npos) break;
        msgstr.remove_prefix(feed + 1);
    }
    return fields;
}

std::string po_metadata_json(const core::NativeExtensions& fields) {
    std::vector<const std::pair<std::string, std::string>*> sorted;
    sorted.reserve(fields.size());
    for (const auto& field : fields) sorted.push_back(&field);
    // The sort must be stable: fields of equal name stay in header order, so the last of each
    // group is the last in the header, which the skip below depends on. With Language "de" and
    // later "fr", only "fr" is written.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{";
    bool first = true;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Of equal keys the one that comes last in the header wins.
        if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
        // The index cannot decide about the comma, since the field at index 0 may itself be
        // skipped as a duplicate.
        if (!first) out += ',';
        first = false;
        append_json_string(out, sorted[i]->first);
        out += ':';
        append_json_string(out, sorted[i]->second);
    }
    out += '}';
    return out;
}

core::NativeDocumentHeader po_document_header(const core::InterchangeHeader& header) {
    core::NativeDocumentHeader out;
    // A missing source locale becomes an empty string here, while a missing target locale stays
    // absent.
    out.source_locale = header.source_locale.value_or(std::string());
    out.target_locale = header.target_locale;
    out.target_locales = header.target_locales;
    // The version is the current default constant, not the one held in `header`.
    out.format_version = std::string(core::k_default_format_version);
    out.export_origin = header.export_origin;
    out.export_timestamp = header.export_timestamp;
    out.target_languages = header.target_languages;
    out.extensions.assign(header.extensions.begin(), header.extensions.end());
    out.source_language = header.source_language;
    out.target_language = header.target_language;
    return out;
}

Result<std::unique_ptr<PoInput>, Error> open_po_input(const std::string& path,
                                                      const std::optional<std::string>& source_locale,
                                                      const std::optional<std::string>& target_locale, PoMode mode,
                                                      const PoReadOptions& options) {
    auto source = core::open_file_source(path, options.interrupts);
    // Only a failure to open is turned into a PO io error with the path here; errors from
    // open_source are passed on as they come.
    if (!source) return err(io_error(source.error(), path));
    return open_source(path, std::move(source).value(), source_locale, target_locale, mode, options);
}

Result<std::unique_ptr<PoInput>, Error> open_po_bytes(std::string display_path, std::string bytes,
                                                      const std::optional<std::string>& source_locale,
                                                      const std::optional<std::string>& target_locale, PoMode mode,
                                                      const PoReadOptions& options) {
    // Nothing is opened under `display_path`, but its extension still counts: in automatic mode a
    // name ending in ".pot" selects source mode for these bytes.
    return open_source(std::move(display_path), core::make_memory_source(std::move(bytes)), source_locale,
                       target_locale, mode, options);
}

}  // namespace vemra::po
