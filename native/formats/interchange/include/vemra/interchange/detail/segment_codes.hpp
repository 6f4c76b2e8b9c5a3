// The inline codes of TMX segments, read with the segment's text: "bpt",
// "ept", "it", "ph", "ut", "x" and any other element become one code each,
// "hi" and "sub" an open and a close code around their content, which stays
// the segment's. A code's own content is its original text up to its first
// child node; its children are dropped. Whatever these cannot hold as the
// data model does (prefixed names, namespaced attributes, comments between
// the texts, a segment of codes alone) leaves the unit to its XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/interchange/detail/parser_state.hpp"

namespace vemra::interchange::detail {

// A segment starts: its text begins at `text_start` in its sink.
void begin_segment_codes(OpenUnit& unit, std::size_t text_start);

// An element starts inside the segment whose text goes to `sink`.
void inline_element_start(const ParserState& state, OpenUnit& unit, std::string& sink, std::string_view local);

// The end of an element inside the segment: true when it was one of its
// inline elements (so not the segment's own end).
bool inline_element_end(OpenUnit& unit, std::string& sink);

// Text inside the segment: true when it is a code's (its original text, or
// dropped), not the segment's.
bool inline_text(OpenUnit& unit, std::string_view text);

// A comment or processing instruction inside the segment.
void inline_node(OpenUnit& unit);

// The segment whose text went to `sink` ends (`source`: the unit's source).
void end_segment_codes(const ParserState& state, OpenUnit& unit, const std::string& sink, bool source);

// A tuv ends whose target was just added to the unit's targets (or not).
void end_tuv_codes(OpenUnit& unit, bool target_added);

// The finished unit's codes, when they are all that made it complex.
void take_unit_codes(OpenUnit& unit, InterchangeUnit& out);

// XLIFF 1.2, read as the package's own reader reads a unit's XML: containers
// ("g", "mrk", "pc", "sub") become an open and a close code around their
// content, typed by their `ctype` or `type`, atomic elements (and any other
// empty element) one code each, pairs named by `rid`, `id`, `xid` or `ctype`.
// An element whose kind its content decides, or that names a namespace, leaves
// the unit to its XML.
void xliff_inline_element_start(const ParserState& state, OpenUnit& unit, std::string& sink, std::string_view local,
                                bool empty);

// A note of an XLIFF 1.2 unit ends: its text, trimmed, becomes a comment.
void end_xliff_note(OpenUnit& unit);

// An XLIFF 1.2 unit whose codes and notes are made here is at most this long (inclusive).
inline constexpr std::uint64_t k_max_made_unit_bytes = 32768;

// The finished XLIFF 1.2 unit's codes and notes, when they are all that made it complex.
void take_xliff_unit_codes(const ParserState& state, OpenUnit& unit, InterchangeUnit& out);

}  // namespace vemra::interchange::detail
