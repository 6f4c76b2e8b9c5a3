// What the document exports may write natively: a unit becomes a plain
// record only when nothing of it would be lost, and the header and every
// record must hold XML 1.0 characters only.
#pragma once

#include <optional>
#include <string>

#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::interchange {

// The header's extensions hold "input_format" exactly "docx" or "pptx".
bool is_office_document(const core::InterchangeHeader& header) noexcept;

// The source and target locales, version, export origin and timestamp, the
// target locales and every extension key and value (the languages are not
// written, so they are not checked).
bool header_is_xml_safe(const core::InterchangeHeader& header) noexcept;

// The unit id, source, target, every target locale and text, the status
// word and every extension key and value.
bool unit_is_xml_safe(const InterchangeUnit& record) noexcept;

// The record of one unit, or nothing when the unit holds what a plain
// record cannot carry: inline tags (TMX at all, XLIFF unless its parts are
// its plain text), a plural, metadata, comments, adjacent context (TMX),
// targets without a header target locale (XLIFF), a "property." extension,
// or a target with more than its text and status.
std::optional<InterchangeUnit> build_export_unit(std::string unit_id, core::NativeUnit unit,
                                                 const core::InterchangeHeader& header, Format format);

}  // namespace vemra::interchange
