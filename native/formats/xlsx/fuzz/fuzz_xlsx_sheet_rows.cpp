// Fuzz target: the worksheet row reader over any bytes, at a width and a
// read size the input picks; read whole and one byte at a time, the same
// bytes must give the same rows and the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace {

struct Outcome {
    std::vector<std::string> rows;
    std::string error;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read_rows(const std::string& bytes, std::size_t read_size, std::uint32_t width) {
    vemra::xlsx::SheetRowReader reader(vemra::core::make_view_source(bytes), {read_size});
    Outcome outcome;
    vemra::xlsx::Row row;
    while (true) {
        auto next = reader.next(row, width);
        if (!next.ok()) {
            outcome.error = next.error().text();
            return outcome;
        }
        if (!next.value()) return outcome;
        std::string text = row.number.value_or("-");
        std::uint32_t last = 0;
        for (const vemra::xlsx::Cell& cell : row.cells) {
            if (cell.column >= width || cell.column >= vemra::xlsx::k_max_row_columns) std::abort();
            last = cell.column;
            text += "|" + std::to_string(cell.column) + ":" + std::to_string(static_cast<int>(cell.form)) + ":" +
                    cell.text + ":" + cell.type.value_or("-") + ":" + cell.style.value_or("-");
        }
        (void)last;
        text += "!" + std::to_string(static_cast<int>(row.fault));
        outcome.rows.push_back(std::move(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t read_size = 1 + data[0] % 17;
    const std::uint32_t width = 1 + data[1] % 8;
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    (void)read_rows(bytes, read_size, width);
    if (read_rows(bytes, bytes.size() + 1, width) != read_rows(bytes, 1, width)) std::abort();
    return 0;
}
