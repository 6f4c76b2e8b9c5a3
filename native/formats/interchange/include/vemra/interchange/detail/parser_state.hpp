// The state of one open TMX or XLIFF read, shared by the event step and the
// element handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vemra/core/file.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::interchange::detail {

enum class TextSink : std::uint8_t { none, source, target };

// An element open inside a TMX segment whose codes are being read: a
// container (hi, sub) whose content belongs to the segment, a code, or an
// element inside a code, which the code drops with its content.
enum class InlineFrame : std::uint8_t { container, code, inside_code };

// The inline codes of the segment being read, made as its markup comes, as
// the data model holds them: "c" and the code's number, pairs "p" and theirs,
// positions in code points of the segment's text before the code.
struct InlineSegment {
    core::NativeTargetTags codes;
    // (pair key, pair id) in order of first use; a container naming no pair
    // takes a key no attribute can hold.
    std::vector<std::pair<std::string, std::string>> pairs;
    // The open elements, each with the index of its code in the tag map.
    std::vector<std::pair<InlineFrame, std::size_t>> open;
    std::size_t run_start = 0;  // where the segment's text not yet in a part begins, in its sink
    std::int64_t length = 0;    // code points of the segment's text in parts so far
    bool code_text_open = false;  // the innermost code still takes text: no child node met yet
};

// A prop or note child of a TMX unit, as its XML walked reads it: the type
// lower-cased (a prop's), the text as written.
struct UnitProperty {
    bool note = false;
    std::string type;
    std::string text;
};

struct OpenUnit {
    std::string unit_id;
    std::string source;
    std::string target_text;
    TextPairs targets;
    std::string status{"unknown"};
    std::string status_text;
    std::optional<std::string> tuv_language;
    // Whether tuv_language is the source locale. Set with it: the source
    // changes only when a tuv starts, and never once it is known.
    bool tuv_is_source = false;
    std::optional<std::string> source_tuv_language;  // the locale of the unit's last source tuv
    TextPairs extensions;
    bool complex = false;
    bool status_capture = false;
    bool source_seen = false;
    bool target_seen = false;
    TextSink sink = TextSink::none;
    std::size_t text_bytes = 0;  // collected so far, against k_max_unit_text_bytes
    // Inline codes (TMX). A complex unit keeps its XML for whoever needs it;
    // when nothing but its segments' inline codes made it complex and those
    // were all read, the codes go with it too (`needs_xml` stays false).
    std::optional<InlineSegment> segment_codes;  // the open segment's, once it has markup
    std::size_t segment_start = 0;               // where the open segment's text begins in its sink
    bool segment_node_seen = false;              // a comment or processing instruction in the segment's text
    bool needs_xml = false;
    bool codes_seen = false;
    bool tuv_open = false;
    bool segment_in_tuv = false;  // the open tuv has had a segment
    bool tuv_has_segment = false;  // the open tuv has had a segment, read or not
    bool source_segment = false;  // the unit has had a source segment
    bool target_segment = false;  // the unit has had a segment of the requested target
    UnitCodes codes;
    std::optional<core::NativeTargetTags> tuv_codes;  // the open tuv's segment's, until the tuv ends
    // Read in full (TMX): the unit's metadata attributes as written (name,
    // value), its props and notes in document order, and whether one is open
    // (its text is then the last one's).
    TextPairs usage_attributes;
    std::vector<UnitProperty> properties;
    bool property_open = false;
    // XLIFF 1.2: the text of the note being read, and its `from`.
    std::optional<std::string> note_text;
    std::optional<std::string> note_from;

    // The text the sink collects (a segment's, so not TextSink::none).
    std::string& sink_text() noexcept { return sink == TextSink::source ? source : target_text; }
};

// Beyond this many distinct tuv languages the last cache slot is reused.
inline constexpr std::size_t k_max_cached_languages = 8;

struct KnownLanguage {
    std::string raw;
    std::string normalised;
    // Already among the document's targets: offering it again changes nothing.
    bool target_known = false;
};

// A TMX header child whose text becomes a header extension.
struct HeaderCapture {
    std::string element;
    std::string key;
    bool keeps_empty = false;  // a prop: kept with an empty text too
};

// The vocabulary of the document: TMX, or XLIFF, taken for 1.2 until the
// root element's version says otherwise.
enum class Dialect : std::uint8_t { tmx, xliff1, xliff2 };

// Where the read stands in the document.
enum class Phase : std::uint8_t {
    start,          // nothing but white space read: the XML declaration may come
    prolog,         // before the root element; a declaration no longer may come
    after_doctype,  // before the root element, the doctype read
    root,           // inside the root element
    tmx_header,     // inside the root element, in the TMX header
    xliff2_unit,    // inside the root element, in an XLIFF 2 unit (its segments are the units)
    after_root,     // the root element closed
    ended,          // the end of the file, after the root element
};

struct FileContext {
    std::string original;
    std::string datatype;
    std::optional<std::string> target;
    std::uint64_t index = 0;
};

struct ParserState {
    ParserState(xml::Tokenizer tokenizer, core::FileDescriptor random_access, const ReadOptions& options);

    xml::Tokenizer tokenizer;
    core::FileDescriptor random_access;  // file handle 2: complex units are read back through it
    core::InterchangeHeader header;
    std::size_t header_bytes = 0;
    std::unordered_set<std::string> known_targets;
    TextPairs namespaces;
    std::string header_text;
    std::vector<std::string> unit_notes;
    std::size_t unit_note_bytes = 0;
    std::optional<std::string> requested_source;
    std::optional<std::string> requested_target;
    std::optional<FileContext> file_context;
    core::UnitIdRegistry registry;
    std::optional<OpenUnit> unit;
    std::optional<HeaderCapture> header_capture;
    std::optional<std::string> xliff2_unit_id;
    std::optional<std::string> note_collector;
    std::optional<InterchangeUnit> pending;

    std::uint64_t file_counter = 0;
    std::uint64_t auto_id_counter = 0;
    std::uint64_t unit_start = 0;
    std::uint64_t event_start = 0;
    std::uint64_t event_end = 0;
    std::uint64_t depth = 0;

    Dialect dialect = Dialect::tmx;
    Phase phase = Phase::start;
    bool scan_header = false;  // the document header is read from the file (not only from the options)
    bool source_from_units = false;  // the source locale is the first tuv's: neither the options nor the header name it
    bool strict = false;
    ReadMode mode = ReadMode::full;

    // The tuv languages met so far, as written and normalised: a file names
    // the same few again and again, usually alternating.
    std::vector<KnownLanguage> languages;

    bool xliff() const noexcept { return dialect != Dialect::tmx; }
    bool xliff2() const noexcept { return dialect == Dialect::xliff2; }
    std::string_view unit_element() const noexcept {
        switch (dialect) {
            case Dialect::tmx: return "tu";
            case Dialect::xliff1: return "trans-unit";
            case Dialect::xliff2: return "segment";
        }
        return "tu";
    }

    bool before_root() const noexcept { return phase < Phase::root; }
    bool inside_root() const noexcept { return phase >= Phase::root && phase < Phase::after_root; }
    bool after_root() const noexcept { return phase >= Phase::after_root; }
    bool end_reached() const noexcept { return phase == Phase::ended; }
    // Anything but white space before the root element ends the place of the declaration.
    void leave_start() noexcept {
        if (phase == Phase::start) phase = Phase::prolog;
    }
};

}  // namespace vemra::interchange::detail
