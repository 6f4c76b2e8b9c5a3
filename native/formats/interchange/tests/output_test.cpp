// The XML output byte for byte: heads and tails, escaping, the buffer and
// the output file's failures, and the writers' XML 1.0 character check.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "vemra/interchange/errors.hpp"
#include "vemra/interchange/output.hpp"
// The reader's and the writer's XML headers together: their names stay apart.
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/tokenizer.hpp"
#include "vemra/xml/writer.hpp"
#include "writer_support.hpp"

namespace vemra::interchange {
namespace {

using namespace vemra::interchange::test;

// Compares exported documents with their exact bytes and then drives the writers into failure.
// Most tests go through export_bytes, which yields the head, whatever the callback writes and the
// tail as one string, or, when the export fails, the error text and a bar before the bytes already
// written. The device tests open /dev/full instead, a Linux device that refuses writes with
// ENOSPC, to see when buffered data reports its loss. The last suite checks text against XML 1.0's
// allowed characters without writing anything.
TEST(InterchangeHead, EmptyTmxExport) {
    EXPECT_EQ(export_bytes(Format::tmx, header_with("en")), k_tmx_head + k_tmx_tail);
}

TEST(InterchangeHead, EmptyXliffExport) {
    EXPECT_EQ(export_bytes(Format::xliff, header_with("en", "de")), k_xliff_head + k_xliff_tail);
}

TEST(InterchangeHead, XliffWithoutTargetLocaleHasNoTargetLanguage) {
    EXPECT_EQ(export_bytes(Format::xliff, header_with("en"), {}, "html"),
              std::string(k_decl) +
                  "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                  "<file original=\"vemra\" datatype=\"html\" source-language=\"en\"><header/><body>" +
                  k_xliff_tail);
}

TEST(InterchangeHead, TmxHeaderFromExtensionsAndSortedProperties) {
    core::InterchangeHeader header = header_with("fr-FR", "de");
    header.export_timestamp = "20240101T000000Z";
    // Keys that start with "property." lose that prefix and come out as props sorted by the rest:
    // "", "a", "ab", "b". The keys "propertyx" and "property" lack the dot and produce nothing. An
    // empty tool_name is still written, as creationtool="".
    header.extensions = {{"tool_name", ""},          {"tool_version", "2"},      {"segmentation", "paragraph"},
                         {"translation_memory_format", "tm"}, {"admin_locale", "en-US"}, {"data_type", "html"},
                         {"property.b", "B"},        {"property.ab", "AB"},      {"property.a", "A&"},
                         {"property.", "empty"},     {"propertyx", "no"},        {"property", "no"}};
    EXPECT_EQ(export_bytes(Format::tmx, header),
              std::string(k_decl) +
                  "<tmx version=\"1.4\"><header creationtool=\"\" creationtoolversion=\"2\" segtype=\"paragraph\" "
                  "o-tmf=\"tm\" adminlang=\"en-US\" srclang=\"fr-FR\" datatype=\"html\" "
                  "creationdate=\"20240101T000000Z\"><prop type=\"\">empty</prop><prop type=\"a\">A&amp;</prop>"
                  "<prop type=\"ab\">AB</prop><prop type=\"b\">B</prop></header><body>" +
                  k_tmx_tail);
}

// The two formats stop at different places. TMX has already opened its root element when the
// locale is found missing, while XLIFF has put out only the declaration.
TEST(InterchangeHead, MissingSourceLocaleLeavesWhatWasWritten) {
    EXPECT_EQ(export_bytes(Format::tmx, header_with(std::nullopt)),
              "error: TMX export requires a source locale|" + std::string(k_decl) + "<tmx version=\"1.4\">");
    EXPECT_EQ(export_bytes(Format::xliff, header_with(std::nullopt)),
              "error: XLIFF export requires a source locale|" + std::string(k_decl));
}

TEST(InterchangeOutputFile, UncreatableFileIsAnIoError) {
    const test_support::TempDir dir;
    auto writer = open_interchange_output(dir.absent("out.tmx"));
    ASSERT_FALSE(writer.ok());
    EXPECT_TRUE(writer.error().is(InterchangeCode::io));
    EXPECT_EQ(writer.error().os_error, ENOENT);
}

TEST(InterchangeOutputFile, FullDeviceIsAnIoErrorAtTheFlush) {
    auto writer = open_interchange_output("/dev/full");
    ASSERT_TRUE(writer.ok());
    auto output = write_interchange_head(std::move(writer).value(), Format::tmx, header_with("en"), "");
    ASSERT_TRUE(output.ok());
    // The head is small enough to wait in the buffer, so opening and writing it succeed and the
    // device is first written to here. The failure arises in the XML writer and so carries
    // XmlCode::io, not InterchangeCode::io.
    core::Status finished = finish_interchange(std::move(output).value());
    ASSERT_FALSE(finished.ok());
    EXPECT_TRUE(finished.error().is(xml::XmlCode::io));
    EXPECT_EQ(finished.error().os_error, ENOSPC);
}

TEST(InterchangeOutputFile, WritesLargerThanTheBufferStayInOrder) {
    std::string big(200000, 'x');
    // The step is odd, so the ampersands at 0, 997, 1994 and so on drift through the offsets of
    // any power-of-two block. There are 201 of them, and each grows by four bytes when escaped, so
    // every text becomes 200804 bytes long.
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = '&';
    std::string expected_text;
    for (char c : big) expected_text += c == '&' ? std::string("&amp;") : std::string(1, c);
    const std::string bytes = export_bytes(Format::tmx, header_with("en"), [&](InterchangeOutput& out) -> core::Status {
        for (int i = 0; i < 3; ++i) VEMRA_TRY(write_tuv(out.writer, "en", big));
        return core::Status();
    });
    std::string one = "<tuv xml:lang=\"en\"><seg>" + expected_text + "</seg></tuv>";
    EXPECT_EQ(bytes, k_tmx_head + one + one + one + k_tmx_tail);
}

TEST(XmlEscaping, FiveEntitiesInAttributesAndTextsRawLineBreaks) {
    const std::string awkward = "<a & \"b\" 'c'>\n\t\r";
    EXPECT_EQ(export_bytes(Format::xliff, header_with("en", "de"),
                           [&](InterchangeOutput& out) -> core::Status {
                               // Line feeds, tabs and carriage returns are expected as raw bytes
                               // in the attribute as well as in the text, not as character
                               // references. Empty values still give a start and an end tag, not a
                               // self-closing one.
                               VEMRA_TRY(write_xliff_note(out.writer, awkward, awkward));
                               VEMRA_TRY(write_xliff_prop(out.writer, "p", ""));
                               VEMRA_TRY(write_tmx_prop(out.writer, "", "t"));
                               return write_text_element(out.writer, "source", "");
                           }),
              k_xliff_head +
                  "<note from=\"&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;\n\t\r\">&lt;a &amp; &quot;b&quot; "
                  "&apos;c&apos;&gt;\n\t\r</note><prop prop-type=\"p\"></prop><prop type=\"\">t</prop>"
                  "<source></source>" +
                  k_xliff_tail);
}

// The escaping's wide search block by block: each escaped byte at every
// offset of the first blocks and of the last partial one, between two-byte
// characters, in attribute values and texts alike.
TEST(XmlEscaping, EveryEscapedByteAtEveryBlockOffset) {
    // Runs from a single byte to one byte past three blocks, so it meets lengths below a block,
    // whole blocks and partial last ones.
    for (std::size_t length = 1; length <= 3 * xml::detail::k_scan_block_bytes + 1; ++length) {
        std::string plain;
        // Repeats the bytes C3 A9 78, which is "éx". Some lengths end in the middle of the
        // two-byte character, and replacing a byte below can split one, so the writer has to pass
        // such bytes on unchanged.
        for (std::size_t i = 0; i < length; ++i) plain += i % 3 == 2 ? 'x' : i % 3 == 0 ? '\xC3' : '\xA9';
        std::string expected;
        const auto notes = [&](InterchangeOutput& out) -> core::Status {
            for (std::size_t at = 0; at < length; ++at) {
                for (const auto& [byte, entity] : {std::pair{'&', "&amp;"}, std::pair{'<', "&lt;"},
                                                   std::pair{'>', "&gt;"}, std::pair{'"', "&quot;"},
                                                   std::pair{'\'', "&apos;"}}) {
                    std::string marked = plain;
                    marked[at] = byte;
                    std::string escaped = plain.substr(0, at) + entity + plain.substr(at + 1);
                    // A second escape at the very end shows that the search goes on after its
                    // first hit. With length 4, at 1 and '<', the text is C3 < x & and the
                    // expectation C3 &lt; x &amp;. When at is the last offset, the marked byte
                    // already sits there and must not be overwritten.
                    if (at + 1 < length) {
                        marked.back() = '&';  // a later one is escaped too
                        escaped = escaped.substr(0, escaped.size() - 1) + "&amp;";
                    }
                    expected += "<note from=\"" + escaped + "\">" + escaped + "</note>";
                    VEMRA_TRY(write_xliff_note(out.writer, marked, marked));
                }
            }
            // One note without any byte to escape, so that a search that finds nothing also copies
            // the whole text.
            VEMRA_TRY(write_xliff_note(out.writer, plain, plain));
            expected += "<note from=\"" + plain + "\">" + plain + "</note>";
            return core::Status();
        };
        // The export has to run before the comparison, because its callback is what fills
        // expected.
        const std::string bytes = export_bytes(Format::xliff, header_with("en", "de"), notes);
        EXPECT_EQ(bytes, k_xliff_head + expected + k_xliff_tail) << length;
    }
}

// The writer's pieces go unchecked, its events not: the event whose bytes
// overflow the buffer into a full device fails, and every later one too.
TEST(InterchangeOutputFile, TheEventThatOverflowsAFullDeviceFailsAndTheRestAfterIt) {
    auto file = core::OutputFile::create("/dev/full");
    ASSERT_TRUE(file.ok());
    xml::XmlEventWriter writer(std::move(file).value());
    const std::string text(1000, 'x');
    std::size_t written = 0;
    core::Status status;
    while ((status = writer.text(text)).ok()) written += text.size();
    // Only whole events that fitted in the buffer are counted. The division comes first and rounds
    // down: a buffer of 2500 bytes would give 2 * 1000 = 2000, with the third event failing.
    EXPECT_EQ(written, core::k_write_buffer_bytes / text.size() * text.size());
    EXPECT_TRUE(status.error().is(xml::XmlCode::io));
    EXPECT_EQ(status.error().os_error, ENOSPC);
    // The braced list evaluates its calls from left to right, before the loop body runs. Even
    // events of a few bytes must return the first ENOSPC again, so a caller may check late without
    // losing the error.
    for (core::Status later :
         {writer.start("a", {{"b", "c"}}), writer.element("a", {}, "t"), writer.empty("a"), writer.end("a"),
          writer.raw("\n"), writer.finish()}) {
        ASSERT_FALSE(later.ok());
        EXPECT_EQ(later.error().os_error, ENOSPC);
    }
}

struct CheckCase {
    const char* name;
    std::string text;
    const char* label;
    std::string message;  // empty: accepted
};

class XmlTextCheck : public ::testing::TestWithParam<CheckCase> {};

// The detailed check and the yes-or-no check must agree on every case, accepted or refused.
TEST_P(XmlTextCheck, NamesTheFirstForbiddenCharacter) {
    auto checked = xml::check_xml_text(GetParam().text, GetParam().label);
    if (GetParam().message.empty()) {
        EXPECT_TRUE(checked.ok());
        EXPECT_TRUE(xml::is_xml_text(GetParam().text));
    } else {
        ASSERT_FALSE(checked.ok());
        EXPECT_TRUE(checked.error().is(xml::XmlCode::invalid_text));
        EXPECT_EQ(checked.error().text(), GetParam().message);
        EXPECT_FALSE(xml::is_xml_text(GetParam().text));
    }
}

// U+FFFD and U+10000 are allowed, while U+FFFE is not. The nul case passes its length of 3, since
// a string built from the bare literal would end at the zero byte. The last case also holds U+0001
// after U+FFFE, which shows that the first forbidden character is the one named.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlTextCheck,
    ::testing::Values(CheckCase{"replacement_char", "a\xEF\xBF\xBD", "PO msgid", ""},
                      CheckCase{"astral", "\xF0\x90\x80\x80 ok", "PO msgid", ""},
                      CheckCase{"tab_lf_cr", "\t\n\r", "PO msgid", ""},
                      CheckCase{"form_feed", "a\fb", "PO msgid", "PO msgid contains U+000C"},
                      CheckCase{"nul", std::string("x\0y", 3), "PO msgstr", "PO msgstr contains U+0000"},
                      CheckCase{"unit_separator", "\x1F", "PO entry field", "PO entry field contains U+001F"},
                      CheckCase{"fffe_after_multibyte", "\xC3\xA9\xEF\xBF\xBE\x01", "interchange PO field",
                                "interchange PO field contains U+FFFE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemra::interchange
