// The streaming line-format reader: preamble at open, units in batches,
// duplicate ids refused through the registry, faults deferred by one batch.
#include "vemra/line/reader.hpp"

#include <algorithm>
#include <unordered_map>

#include "vemra/core/temp_file.hpp"
#include "vemra/core/text.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/line/detail/document_block.hpp"
#include "vemra/line/detail/lexer.hpp"
#include "vemra/line/detail/unit_block.hpp"

namespace vemra::line {

namespace detail {

// What the reader keeps between batches. The preamble, the unit headers and decode_unit_block all
// draw from the one lexer, so each must leave it at the line where the next begins. The registry
// lives just as long, which lets a repeated id be found in a later batch.
struct ReaderState {
    LineFormatLexer lexer;
    UnitIdRegistry registry;
    // Set at the end of input; next_unit then answers without asking the lexer again.
    bool finished = false;
    std::optional<std::string> path;  // none for bytes in memory

    ReaderState(LineFormatLexer lexer_in, std::optional<std::string> path_in)
        : lexer(std::move(lexer_in)), path(std::move(path_in)) {}
};

namespace {

// Caps the first reservation, so a very large batch size does not claim memory for units that may
// not exist.
constexpr std::size_t k_initial_batch_reserve = 256;

// A failed read of the input names the file it read.
Error with_input_path(Error fault, const ReaderState& state) {
    // A path that is already set is kept, such as the temporary directory given to a registry
    // failure. For bytes in memory the path stays empty.
    if (fault.is(DiagnosticKind::io) && !fault.path) fault.path = state.path;
    return fault;
}

// The next (id, unit) pair, std::nullopt at the end of input, or a fault.
Result<std::optional<NativeUnitEntry>, Error> next_unit(ReaderState& state) {
    if (state.finished) return std::optional<NativeUnitEntry>();
    VEMRA_TRY_ASSIGN(std::optional<LineFormatLine> next, state.lexer.read_significant_line());
    if (!next) {
        state.finished = true;
        return std::optional<NativeUnitEntry>();
    }
    const LineFormatLine& line = *next;
    VEMRA_TRY(check_entry_depth(line, 0));
    VEMRA_TRY_ASSIGN(LineFormatEntry entry, classify_line(line));
    if (entry.name != "unit") {
        return err(span_diagnostic(entry.span, DiagnosticKind::syntax, "expected a top-level `unit \"id\" {` block"));
    }
    VEMRA_TRY(expect_kind(entry, EntryKind::named_block));
    // The id is registered before the body is decoded, so a repeated id is reported at its header
    // line and its body is never read.
    auto registered = state.registry.register_id(entry.label);
    if (!registered) {
        // The registry's own message at the unit's line, its errno, and the directory of its files.
        Error failure = span_diagnostic(entry.span, DiagnosticKind::io, registered.error().message);
        failure.os_error = registered.error().os_error;
        // The directory is named only when the system reported an error number.
        if (failure.os_error != 0) failure.path = temporary_directory();
        return err(std::move(failure));
    }
    if (!registered.value().inserted) {
        return err(span_diagnostic(entry.span, DiagnosticKind::duplicate, "duplicate unit id " + quote_for_message(entry.label)));
    }
    // The header line has been consumed, so decoding goes on from the line after it.
    VEMRA_TRY_ASSIGN(NativeUnit unit, decode_unit_block(state.lexer));
    return std::optional<NativeUnitEntry>(NativeUnitEntry(std::move(entry.label), std::move(unit)));
}

Result<std::optional<NativeUnitEntry>, Error> read_next_unit(ReaderState& state) {
    auto next = next_unit(state);
    if (!next) return err(with_input_path(std::move(next).error(), state));
    return next;
}

// Builds the state and reads the preamble, which must come off the lexer before the first unit.
// The header is handed back through the parameter and is assigned only on success.
Result<std::unique_ptr<ReaderState>, Error> start(std::unique_ptr<InputSource> input, const ReadOptions& options,
                                                  std::optional<std::string> path, NativeDocumentHeader& header) {
    auto state = std::make_unique<ReaderState>(
        LineFormatLexer(std::move(input), k_max_line_bytes, k_max_nesting_depth, options.buffer_bytes),
        std::move(path));
    auto preamble = read_preamble(state->lexer);
    if (!preamble) return err(with_input_path(std::move(preamble).error(), *state));
    header = std::move(preamble).value();
    return state;
}

}  // namespace

}  // namespace detail

LineFormatReader::LineFormatReader(NativeDocumentHeader header, std::unique_ptr<detail::ReaderState> state)
    : header_(std::move(header)), state_(std::move(state)) {}
// The moves and the destructor are defined here, where ReaderState is a complete type, as its
// unique_ptr needs in order to delete it.
LineFormatReader::LineFormatReader(LineFormatReader&&) noexcept = default;
LineFormatReader& LineFormatReader::operator=(LineFormatReader&&) noexcept = default;
LineFormatReader::~LineFormatReader() = default;

// A file that cannot be opened and a fault in the preamble both fail here, so a reader that is
// returned already has its header.
Result<LineFormatReader, Error> LineFormatReader::open(const std::string& path, ReadOptions options) {
    auto input = open_file_source(path, options.interrupts);
    if (!input) return err(os_error(input.error(), path));
    NativeDocumentHeader header;
    VEMRA_TRY_ASSIGN(auto state, detail::start(std::move(input).value(), options, path, header));
    return LineFormatReader(std::move(header), std::move(state));
}

Result<LineFormatReader, Error> LineFormatReader::open_bytes(std::string bytes, ReadOptions options) {
    NativeDocumentHeader header;
    VEMRA_TRY_ASSIGN(auto state, detail::start(make_memory_source(std::move(bytes)), options, std::nullopt, header));
    return LineFormatReader(std::move(header), std::move(state));
}

// Frees the lexer and the registry and drops a fault that was still waiting. Later reads then
// report a closed reader.
void LineFormatReader::close() noexcept {
    state_.reset();
    pending_error_.reset();
}

bool LineFormatReader::closed() const noexcept { return state_ == nullptr; }

Result<std::vector<NativeUnitEntry>, Error> LineFormatReader::read_batch(std::size_t batch_size) {
    // A null locale turns projection off, and include_missing then has no effect.
    return read_units(batch_size, nullptr, nullptr, true);
}

Result<std::vector<NativeUnitEntry>, Error> LineFormatReader::read_target_batch(
    std::string_view locale, const std::optional<std::string>& legacy_locale, bool include_missing,
    std::size_t batch_size) {
    // The pointers refer to this call's parameters and are used only until read_units returns.
    return read_units(batch_size, &locale, &legacy_locale, include_missing);
}

Result<std::vector<NativeUnitEntry>, Error> LineFormatReader::read_units(
    std::size_t batch_size, std::string_view* locale, const std::optional<std::string>* legacy_locale,
    bool include_missing) {
    // Checked first, so a bad batch size does not use up a waiting fault.
    VEMRA_TRY(check_batch_size(batch_size));
    if (pending_error_) {
        // Moved out before close, which would otherwise clear it.
        Error pending = std::move(*pending_error_);
        close();
        return err(std::move(pending));
    }
    if (!state_) return err(closed_error(k_reader_closed_message));

    std::vector<NativeUnitEntry> units;
    units.reserve(std::min(batch_size, detail::k_initial_batch_reserve));
    // Counts the units kept, not those read. A target batch that leaves out missing units may read
    // far ahead to fill itself.
    while (units.size() < batch_size) {
        auto next = detail::read_next_unit(*state_);
        if (!next) {
            if (units.empty()) {
                Error fault = std::move(next).error();
                close();
                return err(std::move(fault));
            }
            // Units already collected are delivered first and the fault waits. With a batch size
            // of 10 and a fault in the fourth unit, this call returns three units, the next
            // returns the fault and closes the reader, and calls after that report it closed.
            pending_error_ = std::move(next).error();
            break;
        }
        // The end of input is not a fault: the batch is returned short or empty, and the reader
        // stays open.
        if (!next.value()) break;
        NativeUnitEntry& entry = *next.value();
        if (locale == nullptr) {
            units.push_back(std::move(entry));
            continue;
        }
        // Projection takes over the unit's contents, but the id in entry.first is untouched and is
        // moved only if the unit is kept.
        auto projected = project_unit_to_locale(std::move(entry.second), *locale, *legacy_locale, include_missing);
        if (projected) units.emplace_back(std::move(entry.first), std::move(*projected));
    }
    return units;
}

// A key already present keeps its place and takes the new value; a new key goes to the end.
// Merging b=3, c=4 into a=1, b=2 gives a=1, b=3, c=4. If `from` repeats a key, its last value
// wins.
void merge_string_pairs(NativeExtensions& into, NativeExtensions from) {
    if (from.empty()) return;
    // Index the keys of `into` so that long lists do not merge in quadratic time.
    // Reserving first keeps the elements (and the views into their keys) in place.
    into.reserve(into.size() + from.size());
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(into.size() + from.size());
    for (std::size_t i = 0; i < into.size(); ++i) index.emplace(into[i].first, i);
    for (auto& pair : from) {
        auto found = index.find(pair.first);
        if (found != index.end()) {
            into[found->second].second = std::move(pair.second);
        } else {
            into.push_back(std::move(pair));
            // The view must point at the stored key, because the key in `pair` has just been moved
            // away.
            index.emplace(into.back().first, into.size() - 1);
        }
    }
}

std::optional<NativeUnit> project_unit_to_locale(NativeUnit unit, std::string_view locale,
                                                 const std::optional<std::string>& legacy_locale,
                                                 bool include_missing) {
    auto found = std::find_if(unit.targets.begin(), unit.targets.end(),
                              [&](const auto& pair) { return pair.first == locale; });
    if (found != unit.targets.end()) {
        // Moved out before the clear, which destroys the element that `found` refers to.
        NativeTarget target = std::move(found->second);
        unit.targets.clear();
        unit.target = std::move(target.text);
        // An unknown status counts as unset and leaves the unit's own status in place. The plural
        // and meta fields below likewise override only when the target has them.
        if (target.status != NativeStatus::unknown) unit.status = target.status;
        if (target.plural) unit.plural = std::move(target.plural);
        NativeMeta& meta = unit.meta;
        NativeMeta& from = target.meta;
        if (from.usage_count) meta.usage_count = from.usage_count;
        if (from.last_used) meta.last_used = std::move(from.last_used);
        if (from.first_used) meta.first_used = std::move(from.first_used);
        if (from.created) meta.created = std::move(from.created);
        if (from.updated) meta.updated = std::move(from.updated);
        if (from.max_length) meta.max_length = from.max_length;
        if (from.min_length) meta.min_length = from.min_length;
        merge_string_pairs(meta.extensions, std::move(from.extensions));
        // Comments are replaced as a whole, unlike the extensions, which are merged key by key.
        if (!target.comments.empty()) unit.comments = std::move(target.comments);
        merge_string_pairs(unit.extensions, std::move(target.extensions));
        if (unit.tags) {
            if (target.tags) {
                unit.tags->target_tag_map = std::move(target.tags->tag_map);
                unit.tags->target_parts = std::move(target.tags->parts);
            } else {
                // The source side of the tags stays. The target side is cleared because it
                // described the unit's earlier target text, which has just been replaced.
                unit.tags->target_tag_map.clear();
                unit.tags->target_parts.clear();
            }
        } else if (target.tags) {
            // A unit without tags gets a set with only the target side filled.
            NativeTags tags;
            tags.target_tag_map = std::move(target.tags->tag_map);
            tags.target_parts = std::move(target.tags->parts);
            unit.tags = std::move(tags);
        }
        return unit;
    }
    unit.targets.clear();
    // Without an entry for the locale, the unit's own target still counts if the legacy locale is
    // the one asked for. The unit is then returned with its target tags, even when missing units
    // are left out.
    if (unit.target && legacy_locale && *legacy_locale == locale) return unit;
    // Otherwise the text is not known to be in the requested locale, so it is removed together
    // with the tags that describe it.
    unit.target.reset();
    if (unit.tags) {
        unit.tags->target_tag_map.clear();
        unit.tags->target_parts.clear();
    }
    // An empty result tells read_units to skip the unit; with include_missing it is returned
    // without a target.
    if (!include_missing) return std::nullopt;
    return unit;
}

}  // namespace vemra::line
