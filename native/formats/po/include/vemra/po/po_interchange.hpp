// PO entries and PO headers written as TMX 1.4 or XLIFF 1.2 so that the PO
// file can be rebuilt from the output: every entry becomes one unit per
// plural form with its PO fields as x-po-* properties or contexts, and the
// header travels in the document head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/output.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/po/entry.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

using interchange::InterchangeOutput;

// The creation tool of a PO-derived TMX head: the module's backend version.
inline constexpr std::string_view k_po_creation_tool = "vemra";
inline constexpr std::string_view k_po_creation_tool_version = "0.5.3";

// [0] for a singular entry; for a plural entry the indexes of its msgstr
// forms and 0, ascending, without repeats.
std::vector<std::uint32_t> po_plural_indexes(const PoEntry& entry);

struct PoEntryTexts {
    std::string_view source;
    std::optional<std::string_view> target;
};

// The source and target of plural form `index` as `mode` reads the entry
// (views into the entry).
PoEntryTexts po_entry_texts(const PoEntry& entry, std::uint32_t index, PoMode mode);

// <context context-type="type">text</context>
core::Status write_context(xml::XmlEventWriter& writer, std::string_view context_type, std::string_view text);

// One `tu` per plural form; the number written. `header` names the languages.
core::Result<std::uint64_t, core::Error> write_po_entry_tmx(InterchangeOutput& output, const PoEntry& entry,
                                                            std::uint64_t entry_number,
                                                            const core::InterchangeHeader& header, PoMode mode);
// One `trans-unit` per plural form (a plural entry inside its group); the
// number of units written.
core::Result<std::uint64_t, core::Error> write_po_entry_xliff(InterchangeOutput& output, const PoEntry& entry,
                                                              std::uint64_t entry_number, PoMode mode);

// The head after the declaration, up to the `body` start tag.
core::Status write_po_tmx_head(InterchangeOutput& output, const PoHeader& po_header, const core::InterchangeHeader& header);
// `original` is the path text the `file` element names.
core::Status write_po_xliff_head(InterchangeOutput& output, std::string_view original, const PoHeader& po_header,
                           const core::InterchangeHeader& header);
// The four x-po-header-* properties (prop-type) of the XLIFF head.
core::Status write_po_header_props(InterchangeOutput& output, const PoHeader& po_header);

// The XML 1.0 check of what a PO-derived head carries, before the output
// exists: metadata keys and values, the header's comment lists, the locales.
core::Status check_po_head_texts(const PoHeader& po_header,
                                                    const std::optional<std::string>& source_locale,
                                                    const std::optional<std::string>& target_locale);

// Creates the output and writes the declaration; then the head of `format`.
// `interrupts` decides on the output's blocking calls (see open_interchange_output).
core::Result<InterchangeOutput, core::Error> open_po_interchange_output(const std::string& path,
                                                                       interchange::Format format,
                                                                       std::string_view original,
                                                                       const PoHeader& po_header,
                                                                       const core::InterchangeHeader& header,
                                                                       core::InterruptPolicy* interrupts = nullptr);
// One entry in the output's format; the number of units written.
core::Result<std::uint64_t, core::Error> write_po_entry_units(InterchangeOutput& output, const PoEntry& entry,
                                                              std::uint64_t entry_number,
                                                              const core::InterchangeHeader& header, PoMode mode);

struct PoInterchangeRequest {
    std::vector<core::NativeUnitEntry> units;  // document order
    std::string source_locale;                 // empty: none
    std::string target_path;
    // The XLIFF `file` element's `original`: the target as the caller names it,
    // when `target_path` is a temporary file that will be moved there; the
    // target path when absent.
    std::optional<std::string> original;
    std::optional<std::string> target_locale;
    core::NativeExtensions extensions;  // the document's, holding its PO header data
    interchange::Format format = interchange::Format::tmx;
    PoMode mode = PoMode::gettext;
};

// Rebuilds the PO header and entries, checks every text, and only then
// creates the file and writes it; the number of units written.
core::Result<std::uint64_t, core::Error> write_po_interchange(PoInterchangeRequest request);

}  // namespace vemra::po
