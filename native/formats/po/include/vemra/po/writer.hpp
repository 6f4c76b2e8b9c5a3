// The native PO writer: a document's units as a gettext PO file, written in
// one pass through a 64 KiB buffer once the header and every entry are
// built. It creates or truncates the path it is given and never removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/output.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/entry.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

struct PoExportRequest {
    std::string target_path;
    std::string source_locale;  // not written; kept for the caller's symmetry with the reader
    std::vector<core::NativeUnitEntry> units;
    std::optional<std::string> target_locale;
    core::NativeExtensions extensions;
    PoMode mode = PoMode::auto_;
};


// Every comment cut at line feeds (all pieces kept), each piece written as
// `prefix`, a blank, the piece and a line feed.
core::Status write_po_comment_lines(core::OutputFile& output, std::string_view prefix,
                                const std::vector<std::string>& comments);
// The header entry: its comments and flags, the empty msgid and msgstr, one
// quoted line per metadata pair, an empty line.
core::Status write_po_header(core::OutputFile& output, const PoHeader& header);
// One live entry followed by an empty line.
core::Status write_po_entry(core::OutputFile& output, const PoEntry& entry);

// Builds the header and the entries, then creates the file and writes them;
// the number of entries written (the header not counted).
core::Result<std::uint64_t, core::Error> write_po_document(PoExportRequest request);

}  // namespace vemra::po
