// Malformed line-format input: every fault of the corpus with its exact code,
// position and message, read at every batch and read-buffer size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace vemra::line::testing {
namespace {

// The fault corpus (corpus/faults.tsv): each input file with its byte offset and exact text.
struct FaultCase {
    // Serves as the stem of the input file and as part of the test name, so it must be unique and
    // use only letters, digits and underscores.
    std::string name;
    std::string input;
    std::uint64_t offset = 0;
    std::string expected;  // "{code} at line {l}, column {c}: {message}"
};

std::vector<FaultCase> corpus_cases() {
    const std::filesystem::path corpus = test_support::corpus_folder("formats/line");
    std::ifstream manifest(corpus / "faults.tsv");
    // Throwing keeps a missing manifest from passing as an empty list of cases.
    if (!manifest) throw std::runtime_error("cannot read " + (corpus / "faults.tsv").string());
    std::vector<FaultCase> cases;
    std::string row;
    while (std::getline(manifest, row)) {
        if (row.empty() || row[0] == '#') continue;
        // A row holds name, offset and expected text, split at the first two tabs. In
        // "x<TAB>12<TAB>..." the tabs are at 1 and 4, so the offset is the two characters from
        // index 2. The text runs to the end of the row and may contain tabs itself.
        std::size_t first = row.find('\t');
        std::size_t second = row.find('\t', first + 1);
        FaultCase c;
        c.name = row.substr(0, first);
        c.offset = std::stoull(row.substr(first + 1, second - first - 1));
        c.expected = row.substr(second + 1);
        c.input = read_file((corpus / "faults" / (c.name + ".vemra")).string());
        cases.push_back(std::move(c));
    }
    return cases;
}

// Found by argument-dependent lookup, so it has to stay in the namespace of FaultCase. GoogleTest
// then prints the name instead of a whole input file.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The tuple order is case, batch size, buffer size; the Combine call and case_name must keep to
// it.
class MalformedInput
    : public ::testing::TestWithParam<std::tuple<FaultCase, std::size_t, std::size_t>> {};

TEST_P(MalformedInput, ReportsExactFault) {
    const auto& [fault, batch_size, buffer_bytes] = GetParam();
    ReadOutcome outcome = read_everything(fault.input, batch_size, buffer_bytes);
    // Stops the test here, because the next check dereferences the fault.
    ASSERT_TRUE(outcome.fault.has_value()) << "no fault for " << fault.name;
    EXPECT_EQ(*outcome.fault, fault.expected);
    ASSERT_TRUE(outcome.diagnostic && outcome.diagnostic->span);
    // The offset is held twice, in the start position and on the span itself, and both must agree
    // with the corpus.
    EXPECT_EQ(outcome.diagnostic->span->start.byte_offset, fault.offset);
    EXPECT_EQ(outcome.diagnostic->span->start_offset, fault.offset);
}

std::string case_name(const ::testing::TestParamInfo<MalformedInput::ParamType>& info) {
    // All three parts are needed to keep names unique: a case "x" with batch 1 and buffer 7
    // becomes "x_batch1_buffer7".
    return std::get<0>(info.param).name + "_batch" + std::to_string(std::get<1>(info.param)) + "_buffer" +
           std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Corpus, MalformedInput,
                         ::testing::Combine(::testing::ValuesIn(corpus_cases()), ::testing::ValuesIn(k_batch_sizes),
                                            ::testing::ValuesIn(k_read_sizes)),
                         case_name);

// Line length: the limit holds while a line is collected, a CR counts, and
// the column counts characters before the cut.
struct LongLineCase {
    const char* name;
    std::string line;
    std::optional<std::string> expected;  // nullopt: accepted
};

std::vector<LongLineCase> long_line_cases() {
    const std::size_t limit = k_max_line_bytes;
    std::string multibyte;
    // Each step adds one two-byte character, so the loop makes 524289 characters in 1048578 bytes,
    // which is over the limit even before the leading "#".
    for (std::size_t i = 0; i < limit / 2 + 1; ++i) multibyte += "\xC3\xA9";
    // The "#" takes one byte, so limit - 1 letters fill the line exactly. In the multibyte case
    // the first 1048576 bytes hold "#", 524287 whole characters and half of another, which puts
    // the cut at column 524289. In the last case the column stops at the invalid byte, one
    // character after "#".
    return {
        {"exactly_at_limit", "#" + std::string(limit - 1, 'a'), std::nullopt},
        {"one_byte_over", "#" + std::string(limit, 'a'), "VMR003 at line 3, column 1048577: line exceeds 1048576 bytes"},
        {"carriage_return_counts", "#" + std::string(limit - 1, 'a') + "\r",
         "VMR003 at line 3, column 1048577: line exceeds 1048576 bytes"},
        {"multibyte_column", "#" + multibyte, "VMR003 at line 3, column 524289: line exceeds 1048576 bytes"},
        {"invalid_before_cut", "#\xFF" + std::string(limit, 'a'), "VMR003 at line 3, column 2: line exceeds 1048576 bytes"},
    };
}

class LongLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLine, EnforcesLimit) {
    const LongLineCase& c = GetParam();
    std::string input = "@vemra 1\ndocument {\n" + c.line + "\n  source_locale = \"en\"\n}\n";
    ReadOutcome outcome = read_everything(input, 1);
    if (c.expected) {
        ASSERT_TRUE(outcome.fault.has_value());
        EXPECT_EQ(*outcome.fault, *c.expected);
    } else {
        // The streamed dereference is evaluated only when the check fails, and then the fault has
        // a value.
        EXPECT_FALSE(outcome.fault.has_value()) << *outcome.fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LongLine, ::testing::ValuesIn(long_line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Diagnostics, SpanCarriesByteOffsetsAndCode) {
    // The escape sits after a two-byte character: column 7, byte offset 7 within the line.
    std::string input = k_head + "k = \"\xC3\xA9\\q\"\n";
    ReadOutcome outcome = read_everything(input, 1);
    ASSERT_TRUE(outcome.diagnostic.has_value());
    const Error& d = *outcome.diagnostic;
    EXPECT_TRUE(d.is(DiagnosticKind::quoted_string));
    EXPECT_EQ(diagnostic_code(DiagnosticKind::quoted_string), "VMR011");
    EXPECT_EQ(d.span->start.line, 5u);
    // Columns count characters from 1: k, space, equals sign, space, quote and the accented letter
    // fill six, so the backslash is at 7. Offsets count bytes from 0: five bytes and a two-byte
    // letter also come to 7.
    EXPECT_EQ(d.span->start.column, 7u);
    EXPECT_EQ(d.span->start.byte_offset, k_head.size() + 7u);
    EXPECT_EQ(d.error_class(), ErrorClass::invalid_input);
}

TEST(Diagnostics, CodesAndTextForm) {
    Error d = point_diagnostic(DiagnosticKind::syntax, "expected identifier", SourcePosition{3, 7, 40});
    // text() adds the code, line and column to the bare message; the byte offset 40 does not
    // appear in it.
    EXPECT_EQ(d.text(), "VMR014 at line 3, column 7: expected identifier");
    EXPECT_EQ(d.message, "expected identifier");
    EXPECT_EQ(diagnostic_code(DiagnosticKind::io), "VMR001");
    EXPECT_EQ(diagnostic_code(DiagnosticKind::value_kind), "VMR017");
    // The error class follows from the kind: the same helper gives io_text for io and
    // invalid_input for syntax.
    EXPECT_EQ(point_diagnostic(DiagnosticKind::io, "x", {1, 1, 0}).error_class(), ErrorClass::io_text);
    EXPECT_EQ(d.error_class(), ErrorClass::invalid_input);
}

TEST(Diagnostics, EntryFaultSpansTheContent) {
    std::string input = k_head + std::string("unit \"a\" {\n  source = \"s\"\n  bogus = \"x\"   \n}\n");
    ReadOutcome outcome = read_everything(input, 256);
    ASSERT_TRUE(outcome.diagnostic.has_value());
    const SourceSpan& span = *outcome.diagnostic->span;
    EXPECT_EQ(span.start.column, 3u);
    // The entry is 11 characters long and starts at column 3, so its exclusive end is column 14.
    // The three trailing spaces stay outside the span.
    EXPECT_EQ(span.end.column, 14u);  // after the last non-space character
    EXPECT_EQ(span.end_offset - span.start_offset, std::string("bogus = \"x\"").size());
}

}  // namespace
}  // namespace vemra::line::testing
