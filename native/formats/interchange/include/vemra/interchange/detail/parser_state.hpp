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

struct OpenUnit {
    std::string unit_id;
    std::string source;
    std::string target_text;
    TextPairs targets;
    std::string status{"unknown"};
    std::string status_text;
    std::optional<std::string> tuv_language;
    TextPairs extensions;
    bool complex = false;
    bool status_capture = false;
    bool source_seen = false;
    bool target_seen = false;
    TextSink sink = TextSink::none;
    std::size_t text_bytes = 0;  // collected so far, against k_max_unit_text_bytes
};

// Beyond this many distinct tuv languages the last cache slot is reused.
inline constexpr std::size_t k_max_cached_languages = 8;

struct KnownLanguage {
    std::string raw;
    std::string normalised;
    // Already among the document's targets: offering it again changes nothing.
    bool target_known = false;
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
    std::optional<std::pair<std::string, std::string>> header_capture;  // (element, extension key)
    std::optional<std::string> xliff2_unit_id;
    std::optional<std::string> note_collector;
    std::optional<InterchangeUnit> pending;

    std::uint64_t file_counter = 0;
    std::uint64_t auto_id_counter = 0;
    std::uint64_t unit_start = 0;
    std::uint64_t event_start = 0;
    std::uint64_t event_end = 0;
    std::uint64_t depth = 0;

    bool is_xliff = false;
    bool scan_header = false;
    bool in_tmx_header = false;
    bool header_capture_keeps_empty = false;
    bool xliff2 = false;
    bool in_xliff2_unit = false;
    bool declaration_allowed = true;
    bool declaration_seen = false;
    bool doctype_seen = false;
    bool root_started = false;
    bool root_closed = false;
    bool strict = false;
    bool end_reached = false;
    ReadMode mode = ReadMode::full;

    // The tuv languages met so far, as written and normalised: a file names
    // the same few again and again, usually alternating.
    std::vector<KnownLanguage> languages;

    std::string_view unit_element() const noexcept {
        if (!is_xliff) return "tu";
        return xliff2 ? "segment" : "trans-unit";
    }
    bool inside_root() const noexcept { return root_started && !root_closed; }
};

}  // namespace vemra::interchange::detail
