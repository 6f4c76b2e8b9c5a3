// The worksheet row reader at every read size: cells by column and form,
// the leading texts of values and runs, faults after the cells before them,
// the row XML limit, and malformed documents with their positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/test_support/support.hpp"
#include "vemra/xlsx/errors.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::xlsx {
namespace {

// A row as text: "r=<number>|<column>:<form>:<text>[:<type>:<style>]|...|!<fault>".
std::string describe(const Row& row) {
    // A dash stands for a missing row number, so a row without one differs from a row whose number
    // is empty.
    std::string out = "r=" + row.number.value_or("-");
    for (const Cell& cell : row.cells) {
        out += "|" + std::to_string(cell.column) + ":" + std::to_string(static_cast<int>(cell.form)) + ":" + cell.text;
        // Type and style are printed for the value form alone. A cell in column 2 with type s and
        // style 3 reads "2:2:7:s:3".
        if (cell.form == CellForm::value) out += ":" + cell.type.value_or("-") + ":" + cell.style.value_or("-");
    }
    if (row.fault != RowFault::none) out += "|!" + std::to_string(static_cast<int>(row.fault));
    return out;
}

// The rows read before a failure stay beside its error. An empty error means the reader came to
// its end, and a dash in dimension means none was found.
struct Outcome {
    std::vector<std::string> rows;
    std::string error;
    std::string dimension;
};

// Rows are described as they arrive, because the same Row is passed to each call. A smaller width
// narrows the columns that are kept.
Outcome read_all(const std::string& xml, std::size_t read_size, std::uint32_t width = k_max_row_columns) {
    SheetRowReader reader(core::make_view_source(xml), {read_size});
    Outcome outcome;
    Row row;
    while (true) {
        auto next = reader.next(row, width);
        if (!next.ok()) {
            outcome.error = next.error().text();
            break;
        }
        if (!next.value()) break;
        outcome.rows.push_back(describe(row));
    }
    // Asked after the loop, since the reader learns the dimension only by reading the XML that
    // holds it.
    outcome.dimension = reader.dimension().value_or("-");
    return outcome;
}

// The head goes before sheetData, where the dimension element belongs.
std::string sheet(const std::string& rows, const std::string& head = "") {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"m\">" + head + "<sheetData>" + rows + "</sheetData></worksheet>";
}

// Columns count from zero, and a cell without a reference takes the one after the cell before it:
// B1 is column 1, and the next cell is 2. The empty K1 leaves no entry, and the error cell comes
// out with empty text. The _x0041_ text stays undecoded and has a form of its own, 1. Namespace
// prefixes make no difference.
TEST(SheetRows, CellsByColumnAndForm) {
    const std::string xml = sheet(
        "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c>"
        "<c t=\"s\" s=\"3\"><v>7</v></c><c><v>1.5</v></c><c t=\"e\"><v>#N/A</v></c>"
        "<c t=\"str\"><v>formula</v></c><c t=\"inlineStr\"><is><t>_x0041_</t></is></c><c r=\"K1\"/></row>"
        "<row/><x:row xmlns:x=\"m\" r=\"9\"><x:c><x:is><x:t>ns</x:t></x:is></x:c></x:row>",
        "<dimension ref=\"A1:K9\"/>");
    for (const std::size_t size : test_support::k_read_sizes) {
        const Outcome outcome = read_all(xml, size);
        ASSERT_EQ(outcome.error, "") << size;
        EXPECT_EQ(outcome.rows, (std::vector<std::string>{
                                    "r=1|1:0:a & b|2:2:7:s:3|3:2:1.5:-:-|4:0:|5:0:formula|6:1:_x0041_",
                                    "r=-",
                                    "r=9|0:0:ns",
                                }))
            << size;
        EXPECT_EQ(outcome.dimension, "A1:K9");
    }
}

// Runs are joined and phonetic text is skipped, while a comment ends the leading text, so 1 and 2
// around it give "1". When is or v is repeated in a cell, the last one wins: "new" and "4". The
// empty inlineStr cell prints nothing but still takes column 3, so the last cell is in column 4.
TEST(SheetRows, LeadingTextsOfValuesAndRuns) {
    const std::string xml = sheet(
        "<row><c t=\"inlineStr\"><is><r><rPr/><t>bold</t></r><rPh><t>skip</t></rPh><r><t>&#x41;<![CDATA[<c>]]></t></r>"
        "</is></c><c><v>1<!-- cut -->2</v></c><c t=\"inlineStr\"><is><t>old</t></is><is><t>new</t></is></c>"
        "<c t=\"inlineStr\"/><c><v>3</v><v>4</v></c></row>");
    for (const std::size_t size : test_support::k_read_sizes) {
        const Outcome outcome = read_all(xml, size);
        ASSERT_EQ(outcome.error, "") << size;
        EXPECT_EQ(outcome.rows, (std::vector<std::string>{"r=-|0:0:boldA<c>|1:2:1:-:-|2:0:new|4:2:4:-:-"})) << size;
    }
}

// With a width of 1 only column 0 is kept. Column 1 and XFD1, which is column 16383, are passed
// over without a fault.
TEST(SheetRows, CellsAtTheWidthAreCountedNotRead) {
    const std::string xml = sheet("<row><c><v>1</v></c><c><v>2</v></c><c r=\"XFD1\"><v>3</v></c></row>");
    EXPECT_EQ(read_all(xml, 64, 1).rows, (std::vector<std::string>{"r=-|0:2:1:-:-"}));
}

TEST(SheetRows, FaultsComeAfterTheCellsBeforeThem) {
    std::string many = "<row><c t=\"e\"><v/></c>";
    // With the error cell in front, the row holds one cell more than k_max_row_columns, which
    // gives fault 1. The error cell must still be in the row.
    for (std::uint32_t i = 0; i < k_max_row_columns; ++i) many += "<c/>";
    many += "</row>";
    EXPECT_EQ(read_all(sheet(many), 65536).rows, (std::vector<std::string>{"r=-|0:0:|!1"}));
    // XFE1 is column 16384, the first past XFD, and gives fault 2. The row after it is not in the
    // expected result, as reading stops at a fault.
    const Outcome beyond = read_all(sheet("<row><c t=\"e\"><v/></c><c r=\"XFE1\"><v>1</v></c></row><row/>"), 7);
    EXPECT_EQ(beyond.rows, (std::vector<std::string>{"r=-|0:0:|!2"}));
}

TEST(SheetRows, RowsEndWithSheetData) {
    // The root is never closed and a second row follows, yet there is neither an error nor another
    // row: the reader stops at the end of sheetData and does not look at the rest.
    const std::string xml = "<w><sheetData><row/></sheetData><row/>";
    EXPECT_EQ(read_all(xml, 3).rows, (std::vector<std::string>{"r=-"}));
    EXPECT_EQ(read_all(xml, 3).error, "");
}

TEST(SheetRows, ARowPastItsXmlLimitIsRefused) {
    // The filler elements make no cells, so it is the XML of the row that is counted. From the 5
    // bytes of the row tag, 4 at a time, the loop stops at 4194305, one byte over the limit.
    std::string row = "<row>";
    while (row.size() <= k_max_record_xml_bytes) row += "<x/>";
    const Outcome outcome = read_all(sheet("<row/>" + row + "</row>"), 65536);
    // The row before the oversized one must still be delivered.
    EXPECT_EQ(outcome.rows, (std::vector<std::string>{"r=-"}));
    EXPECT_EQ(outcome.error, "XLSX worksheet row exceeds the 4194304-byte XML limit");
}

struct Malformed {
    const char* xml;
    const char* message;
};

// In the first case sheetData is still open, so the reader runs into the end of the input and
// reports it. The cases without sheetData show that rows are read there too. A bad character
// reference is placed at its ampersand: 14 characters come before &#1;, so it is column 15.
TEST(SheetRows, MalformedDocuments) {
    const Malformed table[] = {
        {"<w><sheetData><row><c><v>1</v></c>", "XLSX package cannot be read: XML document ended before its root element was closed at line 1, column 35"},
        {"<w><row><c t=\"inlineStr\"><is><t>a&e;b</t></is></c></row></w>",
         "XLSX package cannot be read: XML entity &e; is not defined at line 1, column 34"},
        {"<w><row><c><v>&#1;</v></c></row></w>", "XLSX package cannot be read: XML text contains U+0001 at line 1, column 15"},
        {"<w><row><c><v>\xff</v></c></row></w>", "XLSX package cannot be read: XML text is not valid UTF-8 at line 1, column 15"},
        {"<w/><w/>", "XLSX package cannot be read: XML document has more than one root element at line 1, column 5"},
        {"<w></x></w>", "XLSX package cannot be read: end tag \"x\" does not match the start tag \"w\" at line 1, column 4"},
        {"<!DOCTYPE w><w/>", "XLSX package cannot be read: XML document type declarations are not allowed at line 1, column 1"},
        {"", "XLSX package cannot be read: XML document has no root element at line 1, column 1"},
        {"text<w/>", "XLSX package cannot be read: XML document has text outside its root element at line 1, column 1"},
    };
    for (const Malformed& row : table) {
        // Message and position must be the same however the input is cut into reads.
        for (const std::size_t size : test_support::k_read_sizes) {
            EXPECT_EQ(read_all(row.xml, size).error, row.message) << row.xml << " at " << size;
        }
    }
}

// The letters are digits in base 26 with A as 1, in either case, less one at the end. AB is 1 * 26
// + 2 - 1 = 27, and XFD is 24 * 676 + 6 * 26 + 4 - 1 = 16383. Without letters the result is -1.
TEST(SheetRows, ColumnIndex) {
    EXPECT_EQ(column_index("A1"), 0);
    EXPECT_EQ(column_index("ab12"), 27);
    EXPECT_EQ(column_index("XFD1"), 16383);
    EXPECT_EQ(column_index("XFE1"), 16384);
    EXPECT_EQ(column_index("1"), -1);
    EXPECT_EQ(column_index(""), -1);
    // Ten letters go far past 32 bits. The exact result is left open, but it must not wrap round
    // to a column that looks valid.
    EXPECT_GE(column_index("ZZZZZZZZZZ"), static_cast<std::int64_t>(k_max_row_columns));
}

}  // namespace
}  // namespace vemra::xlsx
