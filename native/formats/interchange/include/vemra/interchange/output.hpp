// How every TMX 1.4 and XLIFF 1.2 file of the native module is written: the
// output file, the document head and tail of the record exports and
// conversions, and the small element writers the unit writers share.
#pragma once

#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::interchange {

// An export in progress, positioned inside the `body` element.
struct InterchangeOutput {
    Format format;
    xml::XmlEventWriter writer;
};

// Creates or truncates `path` behind a 64 KiB buffer; an I/O error when the
// file cannot be created. `interrupts` (kept, may be null) decides on an open
// or write that blocks on a FIFO; one that it ends fails with EINTR.
core::Result<xml::XmlEventWriter, core::Error> open_interchange_output(const std::string& path,
                                                                       core::InterruptPolicy* interrupts = nullptr);

// The declaration and the head up to the `body` start tag. `datatype` is the
// XLIFF `file` element's datatype (TMX ignores it). Without a source locale
// the head fails: XLIFF before its root element, TMX after the `tmx` start
// tag; what was written stays in the file.
core::Result<InterchangeOutput, core::Error> write_interchange_head(xml::XmlEventWriter writer, Format format,
                                                                    const core::InterchangeHeader& header,
                                                                    std::string_view datatype);

// The end tags from `body` to the root, one line feed, the final flush.
core::Status finish_interchange(InterchangeOutput output);

// Start tag without attributes, the text when not empty, end tag (never the
// empty-element form).
core::Status write_text_element(xml::XmlEventWriter& writer, std::string_view name, std::string_view text);
// <tuv xml:lang="language"><seg>text</seg></tuv>, the language as a BCP 47 tag
// (language_tag: de_DE is written de-DE, sr@latin sr-Latn).
core::Status write_tuv(xml::XmlEventWriter& writer, std::string_view language, std::string_view text);
// <prop type="type">text</prop>
core::Status write_tmx_prop(xml::XmlEventWriter& writer, std::string_view type, std::string_view text);
// <note from="from">text</note>
core::Status write_xliff_note(xml::XmlEventWriter& writer, std::string_view from, std::string_view text);
// <prop prop-type="type">text</prop>
core::Status write_xliff_prop(xml::XmlEventWriter& writer, std::string_view prop_type, std::string_view text);

}  // namespace vemra::interchange
