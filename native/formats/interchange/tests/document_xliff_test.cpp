// TMX to XLIFF in the document layout: the exact bytes of a small file, the
// same bytes whatever the spools keep in memory, and the declines.
#include <gtest/gtest.h>

#include <string>

#include "vemra/interchange/document_xliff.hpp"
#include "writer_support.hpp"

namespace vemra::interchange {
namespace {

using namespace vemra::interchange::test;

// The header names no target language, so the target locales of the output have to come from the
// units' own variants or from the request.
std::string tmx_of(const std::string& units) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\"><header srclang=\"en\" "
           "creationtool=\"T\"/><body>\n" +
           units + "</body></tmx>\n";
}

// Unit a has inline codes, a German text ending in a line break and an empty French one; unit b
// has no German at all. Between them they cover a missing target, an empty target and xml:space.
const std::string k_two_locales = tmx_of(
    "<tu tuid=\"a\"><note>n &amp; m</note><prop type=\"x-context\">verb</prop><prop type=\"Client\">C</prop>"
    "<tuv xml:lang=\"en\"><seg>Open <bpt i=\"1\">&lt;b&gt;</bpt>x<ept i=\"1\">&lt;/b&gt;</ept></seg></tuv>"
    "<tuv xml:lang=\"de\"><seg>\xC3\x96" "ffnen\n</seg></tuv><tuv xml:lang=\"fr\"><seg></seg></tuv></tu>\n"
    "<tu tuid=\"b\"><prop type=\"x-status\">approved</prop><tuv xml:lang=\"en\"><seg>Two</seg></tuv>"
    "<tuv xml:lang=\"fr\"><seg>Deux \"2\"</seg></tuv></tu>\n");

// The first unit's source, and its context, props and notes, in either file element.
const std::string k_source =
    "        <source>Open <bpt id=\"c0\" rid=\"p0\">&lt;b&gt;</bpt>x<ept id=\"c1\" rid=\"p0\">&lt;/b&gt;</ept>"
    "</source>\n";
// The x-context prop comes out as the x-po-msgctxt context, and the foreign prop "Client" as
// x-property-client in lower case. The note follows the group.
const std::string k_notes =
    "        <context-group purpose=\"information\"><context context-type=\"x-po-msgctxt\">verb</context>"
    "<context context-type=\"x-property-client\">C</context></context-group>\n"
    "        <note>n &amp; m</note>\n";

// Both units appear under both locales. Unit a gets xml:space in the German file alone, where its
// target ends in a line break, and has no target element in the French one, where the text is
// empty. The approved status of unit b shows as a state only where there is a target to carry it.
// This constant must stay below k_source and k_notes, as it is built from them at start-up.
const std::string k_expected =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">\n"
    "  <file original=\"vemra\" datatype=\"plaintext\" source-language=\"en\" target-language=\"de\">\n"
    "    <header/>\n"
    "    <body>\n"
    "      <trans-unit id=\"a\" xml:space=\"preserve\">\n"
    + k_source +
    "        <target>\xC3\x96" "ffnen\n</target>\n"
    + k_notes +
    "      </trans-unit>\n"
    "      <trans-unit id=\"b\">\n"
    "        <source>Two</source>\n"
    "      </trans-unit>\n"
    "    </body>\n"
    "  </file>\n"
    "  <file original=\"vemra\" datatype=\"plaintext\" source-language=\"en\" target-language=\"fr\">\n"
    "    <header/>\n"
    "    <body>\n"
    "      <trans-unit id=\"a\">\n"
    + k_source + k_notes +
    "      </trans-unit>\n"
    "      <trans-unit id=\"b\">\n"
    "        <source>Two</source>\n"
    "        <target state=\"final\">Deux \"2\"</target>\n"
    "      </trans-unit>\n"
    "    </body>\n"
    "  </file>\n"
    "</xliff>\n";

// Converts through temporary files, returns the target's bytes and puts the unit count, "declined"
// or the error into result. Leaving out target_language asks for all locales found.
std::string converted(const std::string& input, std::size_t spool_bytes, std::string& result,
                      std::optional<std::string> target_language = std::nullopt) {
    const TempFile source(input);
    const TempFile target;
    ConversionRequest request;
    request.source_path = source.path();
    request.target_path = target.path();
    request.target_language = std::move(target_language);
    request.spool_bytes = spool_bytes;
    ConversionResult done = convert_tmx_to_document_xliff(request);
    if (!done) {
        result = "error: " + done.error().text();
    } else {
        result = done.value() ? std::to_string(*done.value()) : "declined";
    }
    return target.bytes();
}

TEST(DocumentXliff, WritesOneFileElementPerLocaleWithEveryUnit) {
    std::string result;
    EXPECT_EQ(converted(k_two_locales, 262144, result), k_expected);
    // The count is of units read, not of trans-unit elements: two units in two file elements make
    // four elements but still give "2".
    EXPECT_EQ(result, "2");
}

// German first appears at unit 51, so the 51 units before it, 0 to 50, must still turn up in the
// German file element without a target. French appears at multiples of 7, in 29 of the 200 units.
TEST(DocumentXliff, GivesTheSameBytesWhateverTheSpoolsKeepInMemory) {
    std::string units;
    for (int n = 0; n < 200; ++n) {
        const std::string id = std::to_string(n);
        units += "<tu tuid=\"u" + id + "\"><tuv xml:lang=\"en\"><seg>S" + id + "</seg></tuv>";
        // A locale met late and one met only now and then.
        if (n > 50) units += "<tuv xml:lang=\"de\"><seg>D" + id + "</seg></tuv>";
        if (n % 7 == 0) units += "<tuv xml:lang=\"fr\"><seg>F" + id + "</seg></tuv>";
        units += "</tu>\n";
    }
    const std::string input = tmx_of(units);
    std::string expected_result;
    // A limit of 1 << 20, or 1048576 bytes, gives the reference output that the small limits below
    // are compared with.
    const std::string expected = converted(input, 1 << 20, expected_result);
    EXPECT_EQ(expected_result, "200");
    // The limits run from zero through a single byte and an odd size to 4096, so that the point
    // where a spool leaves memory falls at different places in the data.
    for (std::size_t bytes : {0, 1, 97, 4096}) {
        std::string result;
        EXPECT_EQ(converted(input, bytes, result), expected) << bytes;
        EXPECT_EQ(result, "200");
    }
}

TEST(DocumentXliff, DeclinesWhatThePackageWriterIsToWrite) {
    // A complete unit placed before the broken one, so the fault is met after a unit has already
    // been read.
    const std::string plain = "<tu><tuv xml:lang=\"en\"><seg>A</seg></tuv><tuv xml:lang=\"de\"><seg>a</seg></tuv></tu>";
    const std::string cases[] = {
        // Read only as XML: a note inside a variant.
        tmx_of("<tu><tuv xml:lang=\"en\"><note>n</note><seg>A</seg></tuv></tu>"),
        // Two variants of one locale.
        tmx_of("<tu><tuv xml:lang=\"en\"><seg>A</seg></tuv><tuv xml:lang=\"de-DE\"><seg>a</seg></tuv>"
               "<tuv xml:lang=\"de_de\"><seg>b</seg></tuv></tu>"),
        // A text XML 1.0 cannot hold.
        tmx_of("<tu><tuv xml:lang=\"en\"><seg>A&#1;</seg></tuv><tuv xml:lang=\"de\"><seg>a</seg></tuv></tu>"),
        // A broken file: the package's reader gives the error.
        tmx_of(plain + "<tu>"),
    };
    for (const std::string& input : cases) {
        std::string result;
        // The returned bytes are ignored on purpose: what matters is that the outcome is
        // "declined" and not an error, even for the broken file.
        converted(input, 262144, result);
        EXPECT_EQ(result, "declined") << input;
    }
}

// Choosing "fr" must remove the German file element and leave the French one whole. The count
// remains 2, since both units are still written for the one locale.
TEST(DocumentXliff, WritesOneFileElementForAChosenTarget) {
    std::string result;
    const std::string written = converted(k_two_locales, 262144, result, "fr");
    EXPECT_EQ(result, "2");
    EXPECT_EQ(written.find("target-language=\"de\""), std::string::npos);
    EXPECT_NE(written.find("<file original=\"vemra\" datatype=\"plaintext\" source-language=\"en\" "
                           "target-language=\"fr\">"),
              std::string::npos);
    EXPECT_NE(written.find("<target state=\"final\">Deux \"2\"</target>"), std::string::npos);
}

}  // namespace
}  // namespace vemra::interchange
