// The charset a PO file declares in its header, and the byte source that
// reads the file as UTF-8 by it. The header entry is ASCII in every charset
// gettext reads, so its raw bytes are scanned before anything is decoded;
// a file in another charset is then converted as a whole, before the line
// parser sees it (a second byte of Shift_JIS or Big5 may be a backslash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/entry_parser.hpp"

namespace vemra::po {

inline constexpr std::string_view k_unsupported_charset_message = "unsupported charset in PO header: ";
// Raw bytes read at most while looking for the header's end, leading comment
// blocks included: an entry's limit. A header found no sooner is taken as
// declaring nothing, and the file is read as UTF-8.
inline constexpr std::uint64_t k_max_po_charset_scan_bytes = k_max_po_entry_bytes;

// The charset named by "charset=" (in any letter case) in the first
// Content-Type field of a header msgstr, with its offset in the msgstr; none
// without one. The name ends at ';', a blank or the end of the line. The
// field name is compared exactly, as the writers replace that field: a file
// they write declares UTF-8 whatever other fields it keeps.
struct CharsetField {
    std::string_view name;
    std::size_t offset = 0;
};
std::optional<CharsetField> header_charset(std::string_view msgstr) noexcept;

struct PoText {
    std::unique_ptr<core::InputSource> source;  // the file's text as UTF-8
    std::optional<std::string> charset;         // the charset converted from; none when read as it is
};

// The file behind `raw` as UTF-8 text: as it is when its header declares no
// charset, UTF-8, ASCII or a template's "CHARSET", or starts with a UTF-8
// byte order mark; converted from the declared charset otherwise, one
// `buffer_bytes` read at a time. A charset that cannot be read is refused
// with "unsupported charset in PO header: " + its name, at its line.
Result<PoText, Error> open_po_text(const std::string& display_path, std::unique_ptr<core::InputSource> raw,
                                   std::size_t buffer_bytes = core::k_read_buffer_bytes);

}  // namespace vemra::po
