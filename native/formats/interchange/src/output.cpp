// Document heads and tails of the TMX and XLIFF record writers.
#include "vemra/interchange/output.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "vemra/core/locale.hpp"
#include "vemra/interchange/errors.hpp"

namespace vemra::interchange {

namespace {

// Writes what surrounds the records of a TMX or XLIFF 1.2 document, along with small elements used
// inside them. A writer on a new file comes from open_interchange_output, passes by move through
// write_interchange_head, which leaves the body element open, and ends in finish_interchange,
// which closes what the head opened. The format travels with the writer, so the tail matches the
// head. Errors are passed straight up, and the first failure stops the sequence.
constexpr std::string_view k_xliff_namespace = "urn:oasis:names:tc:xliff:document:1.2";
constexpr std::string_view k_property_prefix = "property.";


// The extension under `key` when the header has it (an empty value included), else `fallback`.
std::string_view extension_or(const core::InterchangeHeader& header, const std::string& key,
                              std::string_view fallback) {
    // The view points into the header's map or at the caller's fallback, so it must not outlive
    // either.
    auto found = header.extensions.find(key);
    return found == header.extensions.end() ? fallback : std::string_view(found->second);
}

core::Status write_tmx_head(xml::XmlEventWriter& writer, const core::InterchangeHeader& header) {
    VEMRA_TRY(writer.start("tmx", {{"version", "1.4"}}));
    if (!header.source_locale) return core::err(missing_source_locale_error("TMX"));
    // Language attributes are BCP 47 tags (de-DE, not de_DE; sr-Latn, not sr@latin).
    const std::string source = core::language_tag(*header.source_locale);
    // Without an admin_locale extension this falls back to the source tag. Both tags are named
    // locals so that their text lives until the header element is written.
    const std::string admin = core::language_tag(extension_or(header, "admin_locale", source));
    std::array<xml::OutputAttribute, 8> attributes = {{
        {"creationtool", extension_or(header, "tool_name", "vemra")},
        {"creationtoolversion", extension_or(header, "tool_version", "0.1")},
        {"segtype", extension_or(header, "segmentation", "sentence")},
        {"o-tmf", extension_or(header, "translation_memory_format", "vemra")},
        {"adminlang", admin},
        {"srclang", source},
        {"datatype", extension_or(header, "data_type", "text")},
        {"creationdate", header.export_timestamp},
    }};
    // The creation date sits last in the array so that an empty timestamp can drop it by length
    // alone: 8 attributes become 7, ending at datatype.
    const std::size_t count = header.export_timestamp.empty() ? attributes.size() - 1 : attributes.size();
    VEMRA_TRY(writer.start("header", std::span<const xml::OutputAttribute>(attributes.data(), count)));
    // The map is ordered by key bytes, so the properties come out sorted by type.
    for (auto it = header.extensions.lower_bound(std::string(k_property_prefix)); it != header.extensions.end(); ++it) {
        const std::string& key = it->first;
        // Keys with the prefix lie side by side in the ordered map, so the first one without it
        // ends the walk.
        if (key.compare(0, k_property_prefix.size(), k_property_prefix) != 0) break;
        // The prefix is cut off: a key property.client is written as a prop of type client.
        VEMRA_TRY(write_tmx_prop(writer, std::string_view(key).substr(k_property_prefix.size()), it->second));
    }
    VEMRA_TRY(writer.end("header"));
    return writer.start("body");
}

core::Status write_xliff_head(xml::XmlEventWriter& writer, const core::InterchangeHeader& header, std::string_view datatype) {
    // Checked before the first start tag, so a header without a source locale produces no xliff
    // element.
    if (!header.source_locale) return core::err(missing_source_locale_error("XLIFF"));
    VEMRA_TRY(writer.start("xliff", {{"xmlns", k_xliff_namespace}, {"version", "1.2"}}));
    const std::string source = core::language_tag(*header.source_locale);
    const std::string target = header.target_locale ? core::language_tag(*header.target_locale) : std::string();
    std::array<xml::OutputAttribute, 4> attributes = {{
        {"original", "vemra"},
        {"datatype", datatype},
        {"source-language", source},
        {"target-language", target},
    }};
    // Same scheme as the TMX creation date: with no target locale 4 attributes become 3, and the
    // empty target string above is never written.
    const std::size_t count = header.target_locale ? attributes.size() : attributes.size() - 1;
    VEMRA_TRY(writer.start("file", std::span<const xml::OutputAttribute>(attributes.data(), count)));
    VEMRA_TRY(writer.empty("header"));
    return writer.start("body");
}

core::Status write_one_attribute_element(xml::XmlEventWriter& writer, std::string_view name, std::string_view attribute,
                                   std::string_view value, std::string_view text) {
    return writer.element(name, {{attribute, value}}, text);
}

}  // namespace

core::Result<xml::XmlEventWriter, core::Error> open_interchange_output(const std::string& path,
                                                                       core::InterruptPolicy* interrupts) {
    auto file = core::OutputFile::create(path, interrupts);
    if (!file) return core::err(io_error(file.error(), path));
    return xml::XmlEventWriter(std::move(file).value());
}

// Takes the writer by value: on success it moves on into the result, on failure it is destroyed
// here and the caller gets only the error. The datatype argument matters for XLIFF alone, since
// TMX reads its own from the header's data_type extension.
core::Result<InterchangeOutput, core::Error> write_interchange_head(xml::XmlEventWriter writer, Format format,
                                                                    const core::InterchangeHeader& header,
                                                                    std::string_view datatype) {
    VEMRA_TRY(writer.declaration());
    if (format == Format::tmx) {
        VEMRA_TRY(write_tmx_head(writer, header));
    } else {
        VEMRA_TRY(write_xliff_head(writer, header, datatype));
    }
    return InterchangeOutput{format, std::move(writer)};
}

core::Status finish_interchange(InterchangeOutput output) {
    xml::XmlEventWriter& writer = output.writer;
    // Elements close innermost first, so the caller must already have ended every element it
    // started inside the body.
    VEMRA_TRY(writer.end("body"));
    if (output.format == Format::xliff) {
        VEMRA_TRY(writer.end("file"));
        VEMRA_TRY(writer.end("xliff"));
    } else {
        VEMRA_TRY(writer.end("tmx"));
    }
    VEMRA_TRY(writer.raw("\n"));
    return writer.finish();
}

core::Status write_text_element(xml::XmlEventWriter& writer, std::string_view name, std::string_view text) {
    return writer.element(name, {}, text);
}

core::Status write_tuv(xml::XmlEventWriter& writer, std::string_view language, std::string_view text) {
    // The language goes through the same tag conversion as srclang in the head, so a locale such
    // as de_DE gives de-DE in both places.
    VEMRA_TRY(writer.start("tuv", {{"xml:lang", core::language_tag(language)}}));
    VEMRA_TRY(writer.element("seg", {}, text));
    return writer.end("tuv");
}

core::Status write_tmx_prop(xml::XmlEventWriter& writer, std::string_view type, std::string_view text) {
    return write_one_attribute_element(writer, "prop", "type", type, text);
}

core::Status write_xliff_note(xml::XmlEventWriter& writer, std::string_view from, std::string_view text) {
    return write_one_attribute_element(writer, "note", "from", from, text);
}

core::Status write_xliff_prop(xml::XmlEventWriter& writer, std::string_view prop_type, std::string_view text) {
    return write_one_attribute_element(writer, "prop", "prop-type", prop_type, text);
}

}  // namespace vemra::interchange
