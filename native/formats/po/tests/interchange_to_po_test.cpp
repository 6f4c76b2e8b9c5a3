// TMX/XLIFF to PO: the same bytes at every read size and batch size, the
// translation choice, and what a failure leaves at the target.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vemra/test_support/support.hpp"
#include "vemra/po/interchange_to_po.hpp"

namespace vemra::po {
namespace {

using interchange::Format;
using interchange::InterchangeUnit;
using test_support::read_file;
using test_support::TempFile;

// Ends inside the open body, so each test appends its units and then the closing body and tmx
// tags.
const std::string k_tmx_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tmx version=\"1.4\"><header srclang=\"en\" o-tmf=\"vemra-gettext\">"
    "<prop type=\"x-po-metadata-json\">{\"Plural-Forms\":\"nplurals=2; plural=(n != 1);\"}</prop></header><body>";

std::string plain_tu(const std::string& id, const std::string& source, const std::string& target) {
    return "<tu tuid=\"" + id + "\"><tuv xml:lang=\"en\"><seg>" + source + "</seg></tuv><tuv xml:lang=\"de\"><seg>" +
           target + "</seg></tuv></tu>";
}

// Two calls with the same n and the forms 0 and 1 give the units of one PO entry: they share the
// entry index and differ in the plural index.
std::string po_tu(std::size_t n, std::size_t form) {
    const std::string entry = std::to_string(n);
    return "<tu tuid=\"po-" + entry + "[" + std::to_string(form) + "]\"><prop type=\"x-po-msgid\">m" + entry +
           "</prop><prop type=\"x-po-msgid-plural\">p" + entry + "</prop><prop type=\"x-po-plural-index\">" +
           std::to_string(form) + "</prop><prop type=\"x-po-entry-index\">" + entry +
           "</prop><note>c" + entry + "</note><tuv xml:lang=\"en\"><seg>s</seg></tuv><tuv xml:lang=\"de\"><seg>t" +
           entry + "-" + std::to_string(form) + "</seg></tuv></tu>";
}

// 301 units: plain ones and plural pairs that fall across every boundary
// of the small batch sizes, and across 256.
std::string long_tmx() {
    std::string tmx = k_tmx_head;
    std::size_t units = 0;
    // Three values of n add 1 + 2 + 2 = 5 units. n = 0 to 179 makes 300, and n = 180, a plain one,
    // makes exactly 301. A pair becomes one PO entry, so the file has 181 entries, the count the
    // test below expects.
    for (std::size_t n = 0; units < 301; ++n) {
        if (n % 3 == 0) {
            tmx += plain_tu("u" + std::to_string(n), "s\xC3\xA9" + std::to_string(n), "t" + std::to_string(n));
            units += 1;
        } else {
            tmx += po_tu(n, 0) + po_tu(n, 1);
            units += 2;
        }
    }
    return tmx + "</body></tmx>";
}

std::string convert(const std::string& source, std::size_t read_size, std::size_t batch_size, std::string& po) {
    TempFile input(source);
    TempFile output("");
    InterchangeToPoRequest request;
    request.source_path = input.path();
    request.target_path = output.path();
    request.target_language = "de";
    request.read_size = read_size;
    request.batch_size = batch_size;
    auto result = convert_interchange_to_po(request);
    // Read before the result is checked, so the caller also sees what a failed conversion left in
    // the target.
    po = read_file(output.path());
    if (!result) return "error: " + result.error().text();
    // Success carries an optional count; a success without one is reported as declined.
    return result.value() ? std::to_string(*result.value()) : "declined";
}

class Boundaries : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(Boundaries, SameOutputAsOneBigBatch) {
    const std::string tmx = long_tmx();
    std::string expected;
    ASSERT_EQ(convert(tmx, 65536, 16384, expected), "181");
    // Looks into the reference itself: the two units of n = 179 must have become one entry.
    // Without this check, two equally wrong outputs would still compare equal.
    EXPECT_NE(expected.find("msgid \"m179\"\nmsgid_plural \"p179\"\nmsgstr[0] \"t179-0\"\nmsgstr[1] \"t179-1\"\n"),
              std::string::npos);
    std::string po;
    // With a batch size of 2 the first cut falls between units 2 and 3, the two forms of n = 1,
    // and they must still end up in one entry.
    EXPECT_EQ(convert(tmx, std::get<0>(GetParam()), std::get<1>(GetParam()), po), "181");
    EXPECT_EQ(po, expected);
}

INSTANTIATE_TEST_SUITE_P(ReadAndBatchSizes, Boundaries,
                         ::testing::Combine(::testing::ValuesIn(test_support::k_read_sizes),
                                            ::testing::Values(1, 2, 255, 256)));

TEST(InterchangeToPo, FailureAfterSomeEntriesKeepsWhatWasWritten) {
    std::string tmx = k_tmx_head;
    for (int n = 0; n < 299; ++n) tmx += plain_tu("u" + std::to_string(n), "s", "t");
    // This is unit 300, so with a batch size of 256 it falls into the second batch. The 298
    // entries expected below show that good units ahead of it in that same batch are written too.
    tmx += "<tu tuid=\"bad\"><prop type=\"x-po-msgid\">&nbsp;</prop><tuv xml:lang=\"en\"><seg>s</seg></tuv></tu></body></tmx>";
    std::string po;
    // The reader itself refuses the unresolved entity of the 300th unit.
    EXPECT_EQ(convert(tmx, 65536, 256, po), "error: unresolved XML entity reference: &nbsp;");
    // The header and 298 entries: the 299th was still pending when the error came.
    EXPECT_TRUE(po.starts_with("msgid \"\"\nmsgstr \"\"\n"));
    const std::size_t entries = [&] {
        std::size_t count = 0;
        // The line break in the search text ties each match to the start of a line. The first
        // entry is found as well, because the header stands before it.
        for (std::size_t at = po.find("\nmsgid \"s\""); at != std::string::npos; at = po.find("\nmsgid \"s\"", at + 1)) {
            ++count;
        }
        return count;
    }();
    EXPECT_EQ(entries, 298u);
    // The file stops after a whole entry and its blank line, not in the middle of one.
    EXPECT_TRUE(po.ends_with("msgid \"s\"\nmsgstr \"t\"\n\n"));
}

TEST(InterchangeToPo, FailuresBeforeWritingLeaveTheTargetAlone) {
    const std::string old_bytes = "old content\n";
    struct Case {
        std::string source;
        Format format;
        // Compared as a prefix, so the empty message of the last case accepts whatever error
        // comes.
        std::string message;
    };
    const std::string xliff_head = "<?xml version=\"1.0\"?><xliff version=\"1.2\"><file original=\"o\" "
                                   "source-language=\"en\" datatype=\"gettext\"><header>";
    const Case cases[] = {
        {"<tmx version=\"1.4\"><header srclang=\"en\"><prop type=\"x-po-metadata-json\">[]</prop></header><body/></tmx>",
         Format::tmx, "invalid PO metadata JSON: "},
        {xliff_head + "<prop-group name=\"vemra-gettext-header\"><prop prop-type=\"x-po-metadata-json\">{\"a\": 1}"
                      "</prop></prop-group></header><body/></file></xliff>",
         Format::xliff, "invalid PO metadata JSON: "},
        {"<xliff version=\"1.2\"><body/></xliff>", Format::tmx, ""},
    };
    for (const Case& c : cases) {
        TempFile input(c.source);
        // The target holds content beforehand. These errors must be found before it is opened for
        // writing, or the old bytes would be lost.
        TempFile output(old_bytes);
        InterchangeToPoRequest request;
        request.source_path = input.path();
        request.target_path = output.path();
        request.input = c.format;
        auto result = convert_interchange_to_po(request);
        ASSERT_FALSE(result.ok()) << c.source;
        EXPECT_EQ(result.error().text().rfind(c.message, 0), 0u) << result.error().text();
        EXPECT_EQ(read_file(output.path()), old_bytes);
    }
}

TEST(InterchangeToPo, UncreatableTargetIsAnOsError) {
    // The source is well formed and merely has no units, so the error has to come from the target
    // path.
    TempFile input(k_tmx_head + "</body></tmx>");
    InterchangeToPoRequest request;
    request.source_path = input.path();
    const test_support::TempDir dir;
    request.target_path = dir.absent("out.po");
    auto result = convert_interchange_to_po(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().os_error, ENOENT);
}

struct SelectCase {
    std::optional<std::string> target;
    interchange::TextPairs targets;
    std::optional<std::string> locale;
    std::optional<std::string> chosen;
};

class Select : public ::testing::TestWithParam<SelectCase> {};

// The target member is the unit's single translation, while targets holds language and text pairs
// from which the locale picks.
TEST_P(Select, Translation) {
    InterchangeUnit record;
    record.target = GetParam().target;
    record.targets = GetParam().targets;
    auto chosen = select_po_translation(record, GetParam().locale);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value(), GetParam().chosen);
}

// A single target wins over the pairs, whatever the locale. With no locale, a lone pair is taken.
// Otherwise the languages must match in full, ignoring case and treating underscore and hyphen
// alike: DE-at takes de_at, the first of two matches. There is no fallback, so de does not accept
// de-AT, and an unknown locale gives no translation.
INSTANTIATE_TEST_SUITE_P(
    InterchangeToPo, Select,
    ::testing::Values(SelectCase{"t", {{"de", "x"}}, "fr", "t"}, SelectCase{std::nullopt, {}, std::nullopt, std::nullopt},
                      SelectCase{std::nullopt, {{"de", "x"}}, std::nullopt, "x"},
                      SelectCase{std::nullopt, {{"fr", "f"}, {"de_at", "x"}, {"de-AT", "y"}}, "DE-at", "x"},
                      SelectCase{std::nullopt, {{"fr", "f"}, {"de", "x"}}, "it", std::nullopt},
                      SelectCase{std::nullopt, {{"de-AT", "x"}}, "de", std::nullopt}));

TEST(InterchangeToPo, SeveralTargetsWithoutLocaleFail) {
    InterchangeUnit record;
    // The id holds a quote, a backslash and a line break, so the message shows that ids are
    // escaped before they are quoted.
    record.unit_id = "a\"b\\\n";
    record.targets = {{"de", "x"}, {"fr", "y"}};
    auto chosen = select_po_translation(record, std::nullopt);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().text(),
              "translation unit \"a\\\"b\\\\\\n\" has multiple targets; select a target locale for PO export");
}

TEST(InterchangeToPo, DefaultHeaderFieldsKeepTheirPlace) {
    PoHeader header;
    header.fields = {{"Content-Type", "text/plain; charset=ISO-8859-1"}, {"Project-Id-Version", "p"}};
    // The charset is replaced where the field stands, the unrelated field is left alone, and the
    // missing fields are added at the end.
    apply_default_po_header_fields(header, std::string("de"));
    EXPECT_EQ(header.fields, (core::NativeExtensions{{"Content-Type", "text/plain; charset=UTF-8"},
                                                     {"Project-Id-Version", "p"},
                                                     {"Content-Transfer-Encoding", "8bit"},
                                                     {"Language", "de"}}));
    // Without a language there is no Language field, which leaves the content type and the
    // transfer encoding.
    PoHeader bare;
    apply_default_po_header_fields(bare, std::nullopt);
    EXPECT_EQ(bare.fields.size(), 2u);
}

}  // namespace
}  // namespace vemra::po
