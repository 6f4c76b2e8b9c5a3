// One open read of a PO or POT file: the entry parser, the reading mode, the
// header entry taken apart into document metadata, and what the unit builder
// keeps between batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/po/entry.hpp"
#include "vemra/po/entry_parser.hpp"

namespace vemra::po {

enum class PoMode : std::uint8_t {
    auto_ = 0,            // Source for a ".pot" file, Gettext otherwise
    gettext = 1,          // source = msgid, target = msgstr
    source = 2,           // source = msgid, no target
    target_as_source = 3, // source = msgstr when not empty, else msgid; no target
};

// "auto", "gettext", "source", "target_as_source".
std::string_view po_mode_name(PoMode mode) noexcept;

// Exact, case-sensitive: "auto", "gettext", "msgid_as_source", "source",
// "target_as_source", "msgid_as_id"; anything else is an invalid argument.
Result<PoMode, Error> parse_po_mode(std::string_view text);
Result<PoMode, Error> parse_optional_po_mode(const std::optional<std::string_view>& text, PoMode fallback);

// Auto as the file name decides: Source when its extension is "pot" in any
// letter case, Gettext otherwise; other modes unchanged.
PoMode resolve_po_mode(PoMode mode, std::string_view path) noexcept;

// What is kept of the header entry.
struct PoHeader {
    core::NativeExtensions fields;  // metadata pairs in file order
    std::vector<std::string> translator_comments;
    std::vector<std::string> extracted_comments;
    std::vector<std::string> flags;
    std::vector<std::string> previous;
};

// The metadata pairs of a header msgstr: one per line holding a ':', key and
// value trimmed of White_Space.
core::NativeExtensions parse_header_fields(std::string_view msgstr);

// Compact JSON of the pairs sorted by key (the last of equal keys wins).
std::string po_metadata_json(const core::NativeExtensions& fields);

// The document header as a document of the data model carries it.
core::NativeDocumentHeader po_document_header(const core::InterchangeHeader& header);

struct PoReadOptions {
    std::size_t buffer_bytes = core::k_read_buffer_bytes;  // tests move read boundaries with it
    // Decides on a blocking open or read of the file (a FIFO) that a signal
    // interrupts (kept, not owned: it must outlive the input); none retries.
    core::InterruptPolicy* interrupts = nullptr;
};

struct PoInput {
    PoInput(PoEntryParser parser_in, PoMode mode_in) : parser(std::move(parser_in)), mode(mode_in) {}

    PoEntryParser parser;
    PoMode mode;  // never Auto once open
    std::deque<core::NativeUnitEntry> pending;
    std::optional<PoEntry> stashed;  // the first entry when it is no header
    PoEntry current;  // the entry being turned into units, refilled for each
    std::string current_references;  // its references as their unit extension
    PoHeader header;
    core::InterchangeHeader document;
    core::UnitIdRegistry registry;
    std::uint64_t entry_counter = 0;
    std::optional<std::uint32_t> header_plural_count;  // nplurals of the header, if declared

    bool exhausted() const noexcept { return !stashed.has_value() && parser.finished() && pending.empty(); }
};

// Opens `path` (also the name in messages), reads the first entry and fills
// the document header. An open failure is an I/O error with the path.
Result<std::unique_ptr<PoInput>, Error> open_po_input(const std::string& path,
                                                      const std::optional<std::string>& source_locale,
                                                      const std::optional<std::string>& target_locale, PoMode mode,
                                                      const PoReadOptions& options = {});
// The same over bytes in memory; `display_path` names them and decides Auto.
Result<std::unique_ptr<PoInput>, Error> open_po_bytes(std::string display_path, std::string bytes,
                                                      const std::optional<std::string>& source_locale,
                                                      const std::optional<std::string>& target_locale, PoMode mode,
                                                      const PoReadOptions& options = {});

}  // namespace vemra::po
