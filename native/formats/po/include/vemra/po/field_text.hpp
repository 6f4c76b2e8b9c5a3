// Text helpers that the PO reader and the PO writers share: references,
// flags, escaping, the header's comment lines, the plural count of a header
// and the XML 1.0 check of an entry's texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/entry.hpp"

namespace vemra::po {

// The references of a "#:" text: tokens split at runs of White_Space; a
// token whose text after its last ':' is one or more ASCII digits gives
// (before that ':', the digits), any other token (token, "") (so "x:" keeps
// its colon, as gettext's tools read it).
std::vector<PoReference> split_po_references(std::string_view text);
// The same references appended to `out`.
void append_po_references(std::string_view text, std::vector<PoReference>& out);

// The references of a reference list as the unit extension "references" and
// the x-po-references field hold it: a ',' directly followed by White_Space
// separates like a blank (other commas belong to a path), and a token whose
// text after its last ':' is ASCII digits or nothing gives (before that ':',
// the digits). With `line_required` a line needs one digit at least, as on
// a "#:" line.
std::vector<PoReference> split_po_reference_list(std::string_view text, bool line_required);

// The references as the unit extension "references": path, or path ':'
// line, joined with ", "; a path with no line whose text after its last ':'
// is digits or nothing takes one more ':', so the list splits back to it.
std::string po_references_extension(const std::vector<PoReference>& references);
// The references of a "#:" text added to `out` in that form, as
// po_references_extension gives them for all the texts so added.
void append_po_references_extension(std::string_view text, std::string& out);

// The flags of a flags text: pieces between ',' trimmed of White_Space,
// without empty pieces and without "fuzzy" (compared exactly).
std::vector<std::string> split_po_flags(std::string_view text);

// The text to put between the quotes of a PO line: \a \b \t \n \v \f \r,
// \" and \\ escaped, everything else unchanged.
std::string escape_po_string(std::string_view text);
// The same into `out`, which it replaces (its capacity is kept for the next).
void escape_po_string_into(std::string_view text, std::string& out);

// Stores `lines` joined with '\n' under `key`, replacing an earlier value;
// an empty list stores nothing.
void store_header_lines(std::map<std::string, std::string>& extensions, const std::string& key,
                        const std::vector<std::string>& lines);

// The count of the first "nplurals=N" piece of the first "Plural-Forms"
// field, if any.
std::optional<std::uint32_t> header_nplurals(const core::NativeExtensions& fields);

// An unsigned 32-bit decimal number: an optional '+', then one or more ASCII
// digits and nothing else, without overflow.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) noexcept;

// Appends `text` unless an equal text (byte for byte) is already in `list`.
void push_unique(std::vector<std::string>& list, std::string_view text);

// Each reference as its path, or path ':' line; joined with one blank.
std::string join_po_references(const std::vector<PoReference>& references);

// The kind names of check_po_entry_xml's messages.
inline constexpr std::string_view k_field_msgid = "PO msgid";
inline constexpr std::string_view k_field_msgid_plural = "PO msgid_plural";
inline constexpr std::string_view k_field_msgstr = "PO msgstr";
inline constexpr std::string_view k_field_msgctxt = "PO msgctxt";
inline constexpr std::string_view k_field_reference_path = "PO reference path";
inline constexpr std::string_view k_field_reference_line = "PO reference line";
inline constexpr std::string_view k_field_other = "PO entry field";

// Every text of `entry` through the writers' XML 1.0 check (`kind` + " contains
// U+XXXX"): msgid, msgid_plural, msgstr,
// msgctxt; the plural forms, comments, flags and previous lines; then each
// reference's path and line. The first failure is returned.
core::Status check_po_entry_xml(const PoEntry& entry);

}  // namespace vemra::po
