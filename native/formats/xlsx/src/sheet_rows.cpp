// The worksheet row reader: one pass of the tokenizer's events, keeping only
// the row in hand. Depths count open elements; a row's cells are its
// children, their `v` and `is` the cells' children, and an inline string's
// text that of its `t` children and of the `t` children of its runs
// (phonetic runs left out). An element's text is its leading text: what
// comes before its first child node.
#include "vemra/xlsx/sheet_rows.hpp"

#include <utility>

#include "vemra/xlsx/detail/xml_steps.hpp"
#include "vemra/xlsx/errors.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::xlsx {

namespace {

// Where the text of the element being captured goes.
enum class Capture : std::uint8_t { none, value, inline_text };

// Kinds whose text the caller makes from the value (numbers, dates, shared
// strings, booleans); a cell without a kind is a number.
bool finished_by_caller(const std::optional<std::string>& kind) noexcept {
    if (!kind) return true;
    const std::string& k = *kind;
    return k == "n" || k == "s" || k == "b" || k == "d";
}

std::size_t characters(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Escapes to replace, or a text that may be too long: the caller decides.
bool needs_finishing(std::string_view text) noexcept {
    if (text.find("_x") != std::string_view::npos) return true;
    return text.size() > k_max_cell_characters && characters(text) > k_max_cell_characters;
}

}  // namespace

std::int64_t column_index(std::string_view reference) noexcept {
    std::int64_t column = 0;
    for (const char c : reference) {
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + (c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + (c - 'a' + 1);
        } else {
            break;
        }
        if (column > static_cast<std::int64_t>(k_max_row_columns)) break;
    }
    return column - 1;
}

struct SheetRowReader::State {
    State(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options)
        : tokenizer(std::move(source), options) {}

    xml::Tokenizer tokenizer;
    std::size_t depth = 0;
    detail::DocumentShape shape;
    bool ended = false;
    // Where the XML since the last row (or the document's start) began.
    std::uint64_t record_start = 0;
    std::optional<std::string> dimension;
    bool dimension_seen = false;

    // The row in hand.
    Row* row = nullptr;
    bool row_done = false;
    std::size_t row_depth = 0;  // 0: no row open
    std::uint32_t width = 0;
    std::uint32_t cell_count = 0;
    std::int64_t column = -1;
    // The cell in hand, when it lies below the width.
    bool in_cell = false;
    std::optional<std::string> cell_type;
    std::optional<std::string> cell_style;
    std::string value;
    bool has_value = false;
    std::string inline_text;
    bool has_inline = false;
    bool in_inline = false;
    bool in_run = false;
    Capture capture = Capture::none;
    std::size_t capture_depth = 0;
    bool capture_open = false;

    core::Status step();
    core::Result<std::optional<std::string>, core::Error> attribute(std::string_view name) const;
    core::Status start_element(std::string_view name, bool empty);
    core::Status start_cell(bool empty);
    void end_element(std::string_view local, std::size_t at);
    void finish_cell();
    void append(std::string_view text);
};

core::Result<std::optional<std::string>, core::Error> SheetRowReader::State::attribute(std::string_view name) const {
    for (const xml::Attribute& attribute : tokenizer.attributes()) {
        if (attribute.name != name) continue;
        // Literal white space in a value reads as spaces, as an XML parser normalises it.
        std::string raw(attribute.value);
        for (char& c : raw) {
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        std::string out;
        auto unescaped = xml::unescape_into(raw, out);
        if (!unescaped) return core::err(detail::malformed_at(tokenizer, std::move(unescaped).error()));
        VEMRA_TRY(detail::checked_text(tokenizer, out));
        return std::optional<std::string>(std::move(out));
    }
    return std::optional<std::string>();
}

void SheetRowReader::State::append(std::string_view text) {
    if (capture == Capture::none || !capture_open || depth != capture_depth) return;
    (capture == Capture::value ? value : inline_text).append(text);
}

core::Status SheetRowReader::State::start_cell(bool empty) {
    ++cell_count;
    if (cell_count > k_max_row_columns) {
        row->fault = RowFault::too_many_cells;
        return {};
    }
    VEMRA_TRY_ASSIGN(auto reference, attribute("r"));
    if (reference) {
        const std::int64_t found = column_index(*reference);
        column = found >= 0 ? found : column + 1;
    } else {
        column += 1;
    }
    if (column >= static_cast<std::int64_t>(k_max_row_columns)) {
        row->fault = RowFault::column_limit;
        return {};
    }
    if (column >= static_cast<std::int64_t>(width) || empty) return {};
    in_cell = true;
    VEMRA_TRY_ASSIGN(cell_type, attribute("t"));
    VEMRA_TRY_ASSIGN(cell_style, attribute("s"));
    value.clear();
    inline_text.clear();
    has_value = false;
    has_inline = false;
    return {};
}

void SheetRowReader::State::finish_cell() {
    in_cell = false;
    const bool inline_string = (cell_type && *cell_type == "inlineStr") || (!cell_type && has_inline && !has_value);
    Cell cell;
    cell.column = static_cast<std::uint32_t>(column);
    if (inline_string) {
        if (!has_inline) return;
        cell.form = needs_finishing(inline_text) ? CellForm::escaped : CellForm::text;
        cell.text = std::move(inline_text);
    } else if (!has_value) {
        return;
    } else if (finished_by_caller(cell_type)) {
        cell.form = CellForm::value;
        cell.text = std::move(value);
        cell.type = std::move(cell_type);
        cell.style = std::move(cell_style);
    } else if (*cell_type == "e") {
        cell.form = CellForm::text;
    } else {
        cell.form = needs_finishing(value) ? CellForm::value : CellForm::text;
        cell.text = std::move(value);
        if (cell.form == CellForm::value) cell.type = std::move(cell_type);
    }
    row->cells.push_back(std::move(cell));
}

core::Status SheetRowReader::State::start_element(std::string_view name, bool empty) {
    // Any child node ends the leading text of the element being captured.
    if (capture != Capture::none && depth == capture_depth) capture_open = false;
    const std::size_t at = depth + 1;
    const std::string_view local = xml::local_name(name);
    bool captured = false;
    if (row_depth == 0) {
        if (at == 2 && !dimension_seen && local == "dimension") {
            dimension_seen = true;
            VEMRA_TRY_ASSIGN(dimension, attribute("ref"));
        }
        if (local == "row") {
            VEMRA_TRY_ASSIGN(row->number, attribute("r"));
            row_depth = at;
        }
    } else if (row->fault != RowFault::none) {
        // Nothing after a fault is read.
    } else if (at == row_depth + 1) {
        if (local == "c") VEMRA_TRY(start_cell(empty));
    } else if (in_cell && at == row_depth + 2) {
        if (local == "v") {
            has_value = true;
            value.clear();
            capture = Capture::value;
            captured = true;
        } else if (local == "is") {
            has_inline = true;
            in_inline = !empty;
            inline_text.clear();
        }
    } else if (in_inline && at == row_depth + 3) {
        if (local == "t") {
            capture = Capture::inline_text;
            captured = true;
        } else if (local == "r") {
            in_run = !empty;
        }
    } else if (in_run && at == row_depth + 4 && local == "t") {
        capture = Capture::inline_text;
        captured = true;
    }
    if (captured) {
        capture_depth = at;
        capture_open = true;
    }
    if (empty) {
        end_element(local, at);
    } else {
        depth = at;
    }
    return {};
}

void SheetRowReader::State::end_element(std::string_view local, std::size_t at) {
    if (capture != Capture::none && at == capture_depth) {
        capture = Capture::none;
        capture_depth = 0;
    }
    if (row_depth == 0) {
        if (local == "sheetData") ended = true;
        return;
    }
    if (in_run && at == row_depth + 3) in_run = false;
    if (in_inline && at == row_depth + 2) in_inline = false;
    if (in_cell && at == row_depth + 1) finish_cell();
    if (at == row_depth) {
        row_depth = 0;
        row_done = true;
        record_start = tokenizer.event().end;
        // A sheetData element can also be a row: it still ends the rows.
        if (local == "sheetData") ended = true;
    }
}

core::Status SheetRowReader::State::step() {
    VEMRA_TRY(shape.advance(tokenizer));
    const xml::Event& event = tokenizer.event();
    if (event.end - record_start > k_max_record_xml_bytes) return core::err(row_xml_limit_error());
    VEMRA_TRY(shape.check(tokenizer, event, depth));
    switch (event.kind) {
        case xml::EventKind::start:
        case xml::EventKind::empty:
            return start_element(event.name, event.kind == xml::EventKind::empty);
        case xml::EventKind::end:
            end_element(xml::local_name(event.name), depth);
            depth -= 1;
            return {};
        case xml::EventKind::text:
        case xml::EventKind::cdata:
            if (depth != 0) append(event.content);
            return {};
        case xml::EventKind::entity_ref:
        case xml::EventKind::char_ref: {
            std::string text;
            VEMRA_TRY(detail::append_reference(tokenizer, event, text));
            append(text);
            return {};
        }
        case xml::EventKind::comment:
        case xml::EventKind::processing_instruction:
            if (capture != Capture::none && depth == capture_depth) capture_open = false;
            return {};
        case xml::EventKind::end_of_file:
            ended = true;
            return {};
        case xml::EventKind::declaration:
        case xml::EventKind::doctype:
            return {};
    }
    return {};
}

SheetRowReader::SheetRowReader(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options)
    : state_(std::make_unique<State>(std::move(source), options)) {}
SheetRowReader::SheetRowReader(SheetRowReader&&) noexcept = default;
SheetRowReader& SheetRowReader::operator=(SheetRowReader&&) noexcept = default;
SheetRowReader::~SheetRowReader() = default;

core::Result<bool, core::Error> SheetRowReader::next(Row& row, std::uint32_t width) {
    State& state = *state_;
    row.number.reset();
    row.cells.clear();
    row.fault = RowFault::none;
    state.row = &row;
    state.width = width;
    state.cell_count = 0;
    state.column = -1;
    state.row_done = false;
    while (!state.ended) {
        VEMRA_TRY(state.step());
        if (row.fault != RowFault::none) {
            // The caller raises the fault once it has read the cells before it.
            state.ended = true;
            return true;
        }
        if (state.row_done) return true;
    }
    return false;
}

const std::optional<std::string>& SheetRowReader::dimension() const noexcept { return state_->dimension; }

}  // namespace vemra::xlsx
