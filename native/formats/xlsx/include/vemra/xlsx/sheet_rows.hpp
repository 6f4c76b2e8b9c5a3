// The rows of a worksheet's XML, one at a time, each as its cells in
// document order: what the package's row reader needs of the XML, read
// without building any of it.
//
// A cell's text is given whole where the XML alone decides it (an inline
// string without escapes, an error cell, a string-valued formula); where it
// depends on number formats, shared strings or escapes, the cell carries its
// raw parts instead and the caller finishes it. Rows are the `row` elements
// of the document (by local name, in any namespace); the rows end with the
// first `sheetData` element's end or with the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xlsx {

// XML that may pass before a row ends: a row of real cells is far smaller.
inline constexpr std::size_t k_max_record_xml_bytes = 4194304;
// The columns A to XFD, and the characters of a cell's text.
inline constexpr std::uint32_t k_max_row_columns = 16384;
inline constexpr std::size_t k_max_cell_characters = 32767;

enum class CellForm : std::uint8_t {
    text,     // `text` is the cell's text
    escaped,  // `text` is an inline string still to unescape (or too long)
    value,    // `text` is the value of `v`, `type` and `style` its attributes
};

struct Cell {
    std::uint32_t column = 0;
    CellForm form = CellForm::text;
    std::string text;
    std::optional<std::string> type;   // the `t` attribute
    std::optional<std::string> style;  // the `s` attribute
};

enum class RowFault : std::uint8_t {
    none,
    too_many_cells,  // more than k_max_row_columns cells
    column_limit,    // a cell at or beyond column k_max_row_columns
};

struct Row {
    std::optional<std::string> number;  // the `r` attribute
    // The cells with a value below the width asked for, in document order.
    std::vector<Cell> cells;
    // A fault met at the cell after the last one given; nothing after it was read.
    RowFault fault = RowFault::none;
};

class SheetRowReader {
public:
    explicit SheetRowReader(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options = {});
    SheetRowReader(SheetRowReader&&) noexcept;
    SheetRowReader& operator=(SheetRowReader&&) noexcept;
    ~SheetRowReader();

    // The next row, its cells at columns below `width` (those beyond are
    // only counted); false once the rows have ended. After an error no
    // further call is made.
    core::Result<bool, core::Error> next(Row& row, std::uint32_t width);

    // The `ref` of the first `dimension` child of the root met so far.
    const std::optional<std::string>& dimension() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The zero-based column of a cell reference such as "AB12" (letters of
// either case); -1 when it starts with no letter, and k_max_row_columns or
// more when its letters go beyond the last column.
std::int64_t column_index(std::string_view reference) noexcept;

}  // namespace vemra::xlsx
