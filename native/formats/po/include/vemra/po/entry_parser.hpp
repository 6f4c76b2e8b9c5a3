// Cuts a PO or POT file into entries, one per call, holding at most one
// physical line and one entry in memory. Both are limited, so hostile input
// fails with a message that names the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/entry.hpp"

namespace vemra::po {

using core::Error;
using core::Result;

inline constexpr std::uint64_t k_max_po_line_bytes = 1048576;
inline constexpr std::uint64_t k_max_po_entry_bytes = 16777216;
// The line buffer starts this small and grows with the longest line.
inline constexpr std::size_t k_initial_line_capacity = 256;

// A PO "..." literal decoded and appended to `out`; on failure the message
// without the location prefix. Runs of numeric escapes with values 0x80 to
// 0xFF are bytes of the file's text: where they form UTF-8 they are decoded
// as such ("\303\251" is U+00E9); elsewhere each value is a code point.
Result<void, std::string> decode_po_string(std::string_view literal, std::string& out);

// "<display path>:<line>: <message>" as a message error: how every fault
// found at a line of a PO file reads.
Error located_error(std::string_view display_path, std::uint64_t line, std::string_view message);

class PoEntryParser {
public:
    // `display_path` is used only in messages.
    PoEntryParser(std::string display_path, std::unique_ptr<core::InputSource> source,
                  std::size_t buffer_bytes = core::k_read_buffer_bytes);

    // The next entry, std::nullopt at the end of the input, or the error.
    // After an error the parser answers end of input.
    Result<std::optional<PoEntry>, Error> next_entry();
    // The same into `entry`, which is emptied first but keeps what it has
    // allocated, so that one entry read after another allocates little;
    // false (and `entry` empty) at the end of the input. With
    // `references_extension`, the references go there instead, as the unit
    // extension "references" holds them (po_references_extension), and
    // entry.references stays empty.
    Result<bool, Error> read_entry(PoEntry& entry, std::string* references_extension = nullptr);

    // The input is `charset` text converted to UTF-8: a byte sequence that
    // charset does not allow is reported as such.
    void set_source_charset(std::string charset) { source_charset_ = std::move(charset); }

    bool finished() const noexcept { return finished_; }
    std::uint64_t line_number() const noexcept { return line_number_; }
    const std::string& display_path() const noexcept { return display_path_; }

private:
    enum class Field : std::uint8_t { none, msgctxt, msgid, msgid_plural, msgstr, form };

    struct EntryState {
        PoEntry& entry;
        std::string* references_extension;  // where the references go, if not to the entry
        Field current = Field::none;
        std::uint32_t form = 0;
        // The last plain msgstr line and the first msgstr[N] line (0: none), where
        // a translation of the wrong kind for its entry is reported.
        std::uint64_t msgstr_line = 0;
        std::uint64_t form_line = 0;
    };

    // Reads one physical line into line_view_ (terminators and the first
    // line's byte order mark removed); false at the end of the input. A line
    // ends at LF, CR LF or a CR alone.
    Result<bool, Error> read_physical_line();
    bool fill_input();
    // The offset in the read buffer's unconsumed bytes of the next carriage
    // return, or the number of those bytes when none is left.
    std::size_t carriage_return_offset();
    // The check at the end of each block of lines: a translation that the
    // entry's kind has no place for is refused rather than dropped.
    core::Status check_translation_kind(const EntryState& state) const;
    core::Status classify(EntryState& state, std::string_view line, bool obsolete);
    core::Status decode_into(std::string_view literal, std::string& out) const;
    // The text a field's lines go to (created empty when absent).
    static std::string& field_text(EntryState& state, Field field);
    core::Status replace_field(EntryState& state, Field field, std::string_view literal);
    Error located(std::string_view message) const;

    std::string display_path_;
    core::BufferedInput input_;
    std::string line_;  // a line the read buffer holds only in pieces
    std::string_view line_view_;  // the current line, in line_ or the read buffer
    std::uint64_t line_raw_bytes_ = 0;  // bytes read for the current line, terminators included
    std::uint64_t line_number_ = 0;
    // The next carriage return in the read buffer, found once per buffer (a
    // file of LF line ends has none); null until searched after a refill.
    const char* carriage_return_ = nullptr;
    bool finished_ = false;
    std::optional<std::string> source_charset_;
};

}  // namespace vemra::po
