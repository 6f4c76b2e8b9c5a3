// Opening a TMX or XLIFF file, reading it in batches.
#include "vemra/interchange/reader.hpp"

#include <fcntl.h>
#include <type_traits>

#include "vemra/core/input.hpp"
#include "vemra/core/text.hpp"
#include "vemra/interchange/detail/event_step.hpp"
#include "vemra/interchange/detail/parser_state.hpp"
#include "vemra/interchange/errors.hpp"

namespace vemra::interchange {

namespace detail {

// Opens a TMX or XLIFF file and hands out its units in batches limited by number and estimated
// memory. Opening fills a ParserState, applies the requested languages to its header, and steps
// until the state holds a unit or the input ends, so early errors surface there. Reading steps the
// same state on; a finished unit arrives in `pending` and is moved into the batch, or stays there
// for the next call when it would not fit. A failed step during reading is returned in the batch
// beside the units already read.
ParserState::ParserState(xml::Tokenizer t, core::FileDescriptor handle, const ReadOptions& options)
    : tokenizer(std::move(t)), random_access(std::move(handle)) {
    dialect = options.format == Format::xliff ? Dialect::xliff1 : Dialect::tmx;
    mode = options.mode;
    strict = options.strict;
}

}  // namespace detail

namespace {

constexpr std::size_t k_unit_overhead_bytes = 200;
constexpr std::size_t k_slot_overhead_bytes = 48;
// Caps the up-front reservation: a count of a million still reserves room for 256 units, and the
// vector grows from there.
constexpr std::size_t k_reserved_units = 256;


core::Result<core::FileDescriptor, core::Error> open_read_only(const std::string& path,
                                                             core::InterruptPolicy* interrupts) {
    auto opened = core::open_file(path, O_RDONLY, interrupts);
    if (!opened) return core::err(io_error(opened.error(), path));
    return std::move(opened).value();
}

}  // namespace

core::Result<Format, core::Error> parse_format(std::string_view name) {
    if (name == "tmx") return Format::tmx;
    if (name == "xliff") return Format::xliff;
    return core::err(core::invalid_argument("format_name must be 'tmx' or 'xliff', got " + core::quote_for_message(name)));
}

core::Result<ReadMode, core::Error> parse_read_mode(std::string_view name) {
    if (name == "full") return ReadMode::full;
    if (name == "text") return ReadMode::text;
    if (name == "text_status") return ReadMode::text_status;
    return core::err(core::invalid_argument("mode must be 'full', 'text', or 'text_status', got " +
                                            core::quote_for_message(name)));
}

// Sums string capacities rather than lengths, since spare room is held too, and adds fixed
// allowances for bookkeeping. The result is an approximation used to size batches, and saturating
// addition keeps a huge sum from wrapping round to a small one.
std::size_t estimated_bytes(const InterchangeUnit& unit) noexcept {
    std::size_t total = k_unit_overhead_bytes;
    auto add = [&](std::size_t n) { total = core::sat_add(total, n); };
    add(unit.unit_id.capacity());
    add(unit.source.capacity());
    add(unit.status.capacity());
    if (unit.target) add(unit.target->capacity());
    if (unit.fragment) add(unit.fragment->capacity());
    for (const auto& [locale, text] : unit.targets) add(locale.capacity() + text.capacity());
    for (const auto& [key, value] : unit.extensions) add(key.capacity() + value.capacity());
    // Spare slots count as well: room for 2 targets and 1 extension adds 48 * 3 = 144 bytes,
    // however many are filled.
    add(k_slot_overhead_bytes * (unit.targets.capacity() + unit.extensions.capacity()));
    if (unit.codes) {
        auto add_codes = [&](const std::optional<core::NativeTargetTags>& codes) {
            if (!codes) return;
            for (const auto& [id, code] : codes->tag_map) {
                // Each code is charged four slots, 48 * 4 = 192 bytes, before its strings.
                add(k_slot_overhead_bytes * 4 + id.capacity() + code.attribute_data.capacity());
                for (const auto& [key, value] : code.attributes) add(k_slot_overhead_bytes + key.capacity() + value.capacity());
                if (code.original_text) add(code.original_text->capacity());
            }
            for (const core::NativePart& part : codes->parts) add(k_slot_overhead_bytes + part.value.capacity());
        };
        add_codes(unit.codes->source);
        add_codes(unit.codes->target);
        for (const auto& codes : unit.codes->targets) add_codes(codes);
        add(k_slot_overhead_bytes * unit.codes->targets.capacity());
        for (const core::NativeComment& comment : unit.codes->comments) {
            add(k_slot_overhead_bytes * 2 + comment.context.capacity());
        }
    }
    if (unit.metadata) {
        auto add_pairs = [&](const core::NativeExtensions& pairs) {
            for (const auto& [key, value] : pairs) add(k_slot_overhead_bytes + key.capacity() + value.capacity());
        };
        auto add_text = [&](const std::optional<std::string>& text) {
            if (text) add(text->capacity());
        };
        add_pairs(unit.metadata->meta.extensions);
        add_text(unit.metadata->meta.last_used);
        add_text(unit.metadata->meta.created);
        add_text(unit.metadata->meta.updated);
        for (const core::NativeComment& comment : unit.metadata->comments) {
            add(k_slot_overhead_bytes * 2 + comment.context.capacity());
            add_text(comment.timestamp);
            add_text(comment.context_key);
            add_pairs(comment.extensions);
            if (comment.origin) {
                add_text(comment.origin->system);
                add_text(comment.origin->project);
                add_text(comment.origin->creator_id);
            }
        }
        // The array holds pointers to the two optionals, so neither context is copied; an absent
        // one adds nothing.
        for (const auto* context : {&unit.metadata->previous_context, &unit.metadata->next_context}) {
            if (!*context) continue;
            add_text((*context)->unit_id);
            add_text((*context)->source);
            add_text((*context)->target);
        }
    }
    return total;
}

InterchangeParser::InterchangeParser(std::unique_ptr<detail::ParserState> state) : state_(std::move(state)) {}
InterchangeParser::InterchangeParser(InterchangeParser&&) noexcept = default;
InterchangeParser& InterchangeParser::operator=(InterchangeParser&&) noexcept = default;
// Defaulted here, where ParserState is a complete type, as deleting it through the unique_ptr
// requires.
InterchangeParser::~InterchangeParser() = default;
const core::InterchangeHeader& InterchangeParser::header() const noexcept { return state_->header; }
// Moves the header out, so header() afterwards shows only a moved-from value. The assertion backs
// the noexcept: a throwing move would end the program.
core::InterchangeHeader InterchangeParser::take_header() noexcept {
    static_assert(std::is_nothrow_move_constructible_v<core::InterchangeHeader>);
    return std::move(state_->header);
}
bool InterchangeParser::end_reached() const noexcept { return state_->end_reached(); }
// A finished unit can still wait here after the end of input, so end_reached alone does not mean
// that all units were delivered.
bool InterchangeParser::has_pending() const noexcept { return state_->pending.has_value(); }

core::Result<InterchangeParser, core::Error> open_interchange_read(const std::string& path, const ReadOptions& options) {
    VEMRA_TRY_ASSIGN(core::FileDescriptor first, open_read_only(path, options.interrupts));
    std::unique_ptr<core::InputSource> source = core::make_fd_source(std::move(first), options.interrupts);
    // A second open, not a duplicate of the first descriptor: it has its own file offset, so reads
    // through it leave the tokenizer's position alone.
    VEMRA_TRY_ASSIGN(core::FileDescriptor random_access, open_read_only(path, options.interrupts));
    xml::Tokenizer tokenizer(std::move(source), xml::TokenizerOptions{options.read_size});
    auto state = std::make_unique<detail::ParserState>(std::move(tokenizer), std::move(random_access), options);
    // TMX skips the header scan only when both languages are given; XLIFF asks for it in any case.
    const bool both_languages = options.source_language.has_value() && options.target_language.has_value();
    if (options.format == Format::xliff || !both_languages) {
        state->header.extensions.insert_or_assign("input_format", options.format == Format::xliff ? "xliff" : "tmx");
        state->scan_header = true;
    }
    if (options.source_language) {
        state->requested_source = core::normalize_locale(*options.source_language);
        core::set_source_locale(state->header, *state->requested_source);
    }
    if (options.target_language) {
        state->requested_target = core::normalize_locale(*options.target_language);
        // An empty target stays recorded as requested but is not added to the header or the known
        // targets.
        if (!state->requested_target->empty()) {
            core::add_target_locale(state->header, *state->requested_target);
            state->known_targets.insert(*state->requested_target);
        }
    }
    // A document without a root element fails in the step that meets its end.
    while (!state->unit && !state->pending && !state->end_reached()) VEMRA_TRY(detail::parse_step(*state));
    state->tokenizer.shrink();
    return InterchangeParser(std::move(state));
}

RecordBatch read_interchange_records(InterchangeParser& parser, std::size_t count) {
    detail::ParserState& state = parser.state();
    RecordBatch batch;
    batch.units.reserve(std::min(count, k_reserved_units));
    std::size_t total = 0;
    while (batch.units.size() < count) {
        // The unit carried over from the last batch, or the next one the steps finish.
        while (!state.pending && !state.end_reached()) {
            auto step = detail::parse_step(state);
            if (!step) {
                // The break leaves only the inner loop; the check below ends the outer one when no
                // unit is pending, keeping the units already in the batch.
                batch.error = std::move(step).error();
                break;
            }
        }
        if (!state.pending) break;
        std::size_t estimate = estimated_bytes(*state.pending);
        // The first unit is taken whatever its size, or one above the limit would block reading
        // for good.
        if (!batch.units.empty() && core::sat_add(total, estimate) > k_max_batch_bytes) break;  // it waits
        batch.units.push_back(std::move(*state.pending));
        // Moving from the optional's value leaves it engaged, so without the reset the same slot
        // would be taken again.
        state.pending.reset();
        total = core::sat_add(total, estimate);
        // A sum exactly at the limit is accepted above and stops here, before another unit is
        // parsed.
        if (total >= k_max_batch_bytes) break;
    }
    state.tokenizer.shrink();
    // Stays false after an error or while a unit waits, even with the input at its end.
    batch.exhausted = !batch.error && !state.pending && state.end_reached();
    return batch;
}

}  // namespace vemra::interchange
