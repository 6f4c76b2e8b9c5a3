// The streaming line-format reader: preamble at open, units in batches,
// duplicate ids refused through the registry, faults deferred by one batch.
#include "vemra/line/reader.hpp"

#include <algorithm>
#include <unordered_map>

#include "vemra/core/text.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/line/detail/document_block.hpp"
#include "vemra/line/detail/lexer.hpp"
#include "vemra/line/detail/unit_block.hpp"

namespace vemra::line {

namespace detail {

struct ReaderState {
    LineFormatLexer lexer;
    UnitIdRegistry registry;
    bool finished = false;

    explicit ReaderState(LineFormatLexer lexer_in) : lexer(std::move(lexer_in)) {}
};

namespace {

constexpr std::size_t k_initial_batch_reserve = 256;

// The next (id, unit) pair, std::nullopt at the end of input, or a fault.
Result<std::optional<NativeUnitEntry>, LineFormatDiagnostic> read_next_unit(ReaderState& state) {
    if (state.finished) return std::optional<NativeUnitEntry>();
    auto next = state.lexer.read_significant_line();
    if (!next) return err(std::move(next).error());
    if (!next.value()) {
        state.finished = true;
        return std::optional<NativeUnitEntry>();
    }
    const LineFormatLine& line = *next.value();
    auto depth_ok = check_entry_depth(line, 0);
    if (!depth_ok) return err(std::move(depth_ok).error());
    auto classified = classify_line(line);
    if (!classified) return err(std::move(classified).error());
    LineFormatEntry& entry = classified.value();
    if (entry.name != "unit") {
        return err(span_diagnostic(entry.span, DiagnosticKind::syntax, "expected a top-level `unit \"id\" {` block"));
    }
    auto shape = expect_kind(entry, EntryKind::named_block);
    if (!shape) return err(std::move(shape).error());
    auto registered = state.registry.register_id(entry.label);
    if (!registered) return err(span_diagnostic(entry.span, DiagnosticKind::io, registered.error().message));
    if (!registered.value().inserted) {
        return err(span_diagnostic(entry.span, DiagnosticKind::duplicate, "duplicate unit id " + quote_for_message(entry.label)));
    }
    auto unit = decode_unit_block(state.lexer);
    if (!unit) return err(std::move(unit).error());
    return std::optional<NativeUnitEntry>(NativeUnitEntry(std::move(entry.label), std::move(unit).value()));
}

Result<std::unique_ptr<ReaderState>, LineFormatDiagnostic> start(std::unique_ptr<InputSource> input,
                                                                 NativeDocumentHeader& header) {
    auto state = std::make_unique<ReaderState>(
        LineFormatLexer(std::move(input), k_max_line_bytes, k_max_nesting_depth, k_read_buffer_bytes));
    auto preamble = read_preamble(state->lexer);
    if (!preamble) return err(std::move(preamble).error());
    header = std::move(preamble).value();
    return state;
}

}  // namespace

}  // namespace detail

std::string batch_size_message() { return "batch_size must be between 1 and " + std::to_string(k_max_batch_size); }

std::string LineFormatReadError::text() const {
    switch (kind) {
        case Kind::diagnostic: return diagnostic ? diagnostic->text() : std::string();
        case Kind::closed: return std::string(k_reader_closed_message);
        case Kind::invalid_batch_size: return batch_size_message();
    }
    return std::string();
}

LineFormatReader::LineFormatReader(NativeDocumentHeader header, std::unique_ptr<detail::ReaderState> state)
    : header_(std::move(header)), state_(std::move(state)) {}
LineFormatReader::LineFormatReader(LineFormatReader&&) noexcept = default;
LineFormatReader& LineFormatReader::operator=(LineFormatReader&&) noexcept = default;
LineFormatReader::~LineFormatReader() = default;

Result<LineFormatReader, LineFormatDiagnostic> LineFormatReader::open(const std::string& path) {
    auto input = open_file_source(path);
    if (!input) return err(os_path_diagnostic(input.error(), path));
    NativeDocumentHeader header;
    auto state = detail::start(std::move(input).value(), header);
    if (!state) return err(std::move(state).error());
    return LineFormatReader(std::move(header), std::move(state).value());
}

Result<LineFormatReader, LineFormatDiagnostic> LineFormatReader::open_bytes(std::string bytes) {
    NativeDocumentHeader header;
    auto state = detail::start(make_memory_source(std::move(bytes)), header);
    if (!state) return err(std::move(state).error());
    return LineFormatReader(std::move(header), std::move(state).value());
}

void LineFormatReader::close() noexcept {
    state_.reset();
    pending_error_.reset();
}

bool LineFormatReader::closed() const noexcept { return state_ == nullptr; }

Result<std::vector<NativeUnitEntry>, LineFormatReadError> LineFormatReader::read_batch(std::size_t batch_size) {
    return read_units(batch_size, nullptr, nullptr, true);
}

Result<std::vector<NativeUnitEntry>, LineFormatReadError> LineFormatReader::read_target_batch(
    std::string_view locale, const std::optional<std::string>& legacy_locale, bool include_missing,
    std::size_t batch_size) {
    return read_units(batch_size, &locale, &legacy_locale, include_missing);
}

Result<std::vector<NativeUnitEntry>, LineFormatReadError> LineFormatReader::read_units(
    std::size_t batch_size, std::string_view* locale, const std::optional<std::string>* legacy_locale,
    bool include_missing) {
    using Kind = LineFormatReadError::Kind;
    if (batch_size == 0 || batch_size > k_max_batch_size) return err(LineFormatReadError{Kind::invalid_batch_size, {}});
    if (pending_error_) {
        LineFormatDiagnostic pending = std::move(*pending_error_);
        close();
        return err(LineFormatReadError{Kind::diagnostic, std::move(pending)});
    }
    if (!state_) return err(LineFormatReadError{Kind::closed, {}});

    std::vector<NativeUnitEntry> units;
    units.reserve(std::min(batch_size, detail::k_initial_batch_reserve));
    while (units.size() < batch_size) {
        auto next = detail::read_next_unit(*state_);
        if (!next) {
            if (units.empty()) {
                LineFormatDiagnostic fault = std::move(next).error();
                close();
                return err(LineFormatReadError{Kind::diagnostic, std::move(fault)});
            }
            pending_error_ = std::move(next).error();
            break;
        }
        if (!next.value()) break;
        NativeUnitEntry& entry = *next.value();
        if (locale == nullptr) {
            units.push_back(std::move(entry));
            continue;
        }
        auto projected = project_unit_to_locale(std::move(entry.second), *locale, *legacy_locale, include_missing);
        if (projected) units.emplace_back(std::move(entry.first), std::move(*projected));
    }
    return units;
}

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
        NativeTarget target = std::move(found->second);
        unit.targets.clear();
        unit.target = std::move(target.text);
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
        if (!target.comments.empty()) unit.comments = std::move(target.comments);
        merge_string_pairs(unit.extensions, std::move(target.extensions));
        if (unit.tags) {
            if (target.tags) {
                unit.tags->target_tag_map = std::move(target.tags->tag_map);
                unit.tags->target_parts = std::move(target.tags->parts);
            } else {
                unit.tags->target_tag_map.clear();
                unit.tags->target_parts.clear();
            }
        } else if (target.tags) {
            NativeTags tags;
            tags.target_tag_map = std::move(target.tags->tag_map);
            tags.target_parts = std::move(target.tags->parts);
            unit.tags = std::move(tags);
        }
        return unit;
    }
    unit.targets.clear();
    if (unit.target && legacy_locale && *legacy_locale == locale) return unit;
    unit.target.reset();
    if (unit.tags) {
        unit.tags->target_tag_map.clear();
        unit.tags->target_parts.clear();
    }
    if (!include_missing) return std::nullopt;
    return unit;
}

}  // namespace vemra::line
