// The streaming TMX and XLIFF reader: open a file, pull its units in
// batches, close it. Memory stays bounded by one event, one open unit, the
// document header and one batch, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"

namespace vemra::interchange {

enum class Format : std::uint8_t { tmx, xliff };
enum class ReadMode : std::uint8_t { full = 0, text = 1, text_status = 2 };

// "tmx"/"xliff" and "full"/"text"/"text_status", exactly; otherwise the
// argument error naming the value in quoted form.
core::Result<Format, core::Error> parse_format(std::string_view name);
core::Result<ReadMode, core::Error> parse_read_mode(std::string_view name);

// A complex unit's raw XML may be at most this long (inclusive).
inline constexpr std::size_t k_max_fragment_bytes = 67108864;
// The texts one unit collects (source, targets, status), and the notes of one XLIFF 2 unit.
inline constexpr std::size_t k_max_unit_text_bytes = 67108864;
// Header properties and extensions together.
inline constexpr std::size_t k_max_header_bytes = 16777216;
inline constexpr std::size_t k_max_target_locales = 4096;
// A batch ends once its units take about this much memory.
inline constexpr std::size_t k_max_batch_bytes = 16777216;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The inline codes of a TMX or XLIFF 1.2 unit whose only markup they are,
// as the data model holds them: a reader that makes units takes these
// instead of walking the unit's XML. A segment without codes has none.
struct UnitCodes {
    std::optional<core::NativeTargetTags> source;
    std::optional<core::NativeTargetTags> target;                // the requested target's (XLIFF: its one target's)
    std::vector<std::optional<core::NativeTargetTags>> targets;  // by position in `targets`
    std::vector<core::NativeComment> comments;                   // an XLIFF 1.2 unit's notes
};

// What a complex TMX unit read in full keeps besides its texts and codes
// (its usage attributes, properties and notes), as the data model holds it:
// a reader that makes units takes these instead of walking the unit's XML.
struct UnitMetadata {
    core::NativeMeta meta;
    std::vector<core::NativeComment> comments;
    std::optional<core::NativeAdjacentContext> previous_context;
    std::optional<core::NativeAdjacentContext> next_context;
};

// One unit as the reader hands it on.
struct InterchangeUnit {
    std::string unit_id;
    std::string source;
    TextPairs targets;  // (locale, text) in document order
    std::string status;
    std::optional<std::string> target;
    std::optional<std::string> fragment;  // the wrapped raw XML of a complex unit
    std::optional<UnitCodes> codes;       // a complex TMX or XLIFF 1.2 unit's, when they are all it has
    // A complex TMX unit's, when nothing of its XML is beyond what the record
    // holds; its extensions and status are then those of the unit walked.
    std::optional<UnitMetadata> metadata;
    TextPairs extensions;                 // keys unique
    bool complex = false;
};

// Whether a reader that makes units must leave this one to its XML: complex,
// and without what would make it a unit like the others (the inline codes it
// has, its metadata read in full).
inline bool left_to_xml(const InterchangeUnit& unit) noexcept { return unit.complex && !unit.codes && !unit.metadata; }

// The memory a unit is reckoned to take in a batch.
std::size_t estimated_bytes(const InterchangeUnit& unit) noexcept;

struct ReadOptions {
    Format format = Format::tmx;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    ReadMode mode = ReadMode::full;
    // Also check names, attributes, comments, processing instructions and the doctype.
    bool strict = false;
    // Bytes per read of the file (tests make it small).
    std::size_t read_size = 65536;
    // Decides on a blocking open or read of the file (a FIFO) that a signal
    // interrupts (kept, not owned: it must outlive the parser); none retries.
    core::InterruptPolicy* interrupts = nullptr;
};

namespace detail {
struct ParserState;
}

class InterchangeParser {
public:
    explicit InterchangeParser(std::unique_ptr<detail::ParserState> state);
    InterchangeParser(InterchangeParser&&) noexcept;
    InterchangeParser& operator=(InterchangeParser&&) noexcept;
    ~InterchangeParser();

    const core::InterchangeHeader& header() const noexcept;
    // Moves the header out (it cannot fail), for a caller that drops the parser next.
    core::InterchangeHeader take_header() noexcept;
    bool end_reached() const noexcept;
    bool has_pending() const noexcept;
    detail::ParserState& state() noexcept { return *state_; }

private:
    std::unique_ptr<detail::ParserState> state_;
};

// Opens `path` and reads up to the first unit (the document header).
core::Result<InterchangeParser, core::Error> open_interchange_read(const std::string& path, const ReadOptions& options);

struct RecordBatch {
    std::vector<InterchangeUnit> units;
    std::optional<core::Error> error;  // met after `units`
    bool exhausted = false;
};

// Up to `count` (at least 1) units, fewer when the batch's memory estimate is reached.
RecordBatch read_interchange_records(InterchangeParser& parser, std::size_t count);

}  // namespace vemra::interchange
