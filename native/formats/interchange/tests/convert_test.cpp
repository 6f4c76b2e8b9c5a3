// The TMX/XLIFF conversions give the same bytes at every read size, and the
// copy check copies exactly what it validated.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>

#include "vemra/interchange/convert.hpp"
#include "writer_support.hpp"

namespace vemra::interchange {
namespace {

using namespace vemra::interchange::test;

// The sample mixes two-, three- and four-byte UTF-8 characters, named and numeric references and a
// CDATA section, so that short reads can end inside any of them. The second unit has no tuid and
// an empty target, which exercises the fallback id as well.
const std::string k_tmx =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\"><header srclang=\"en\" tgtlang=\"de\" "
    "creationtool=\"T\"><prop type=\"Note\">h\xC3\xA9</prop></header><body>\n"
    "<tu tuid=\"a\"><tuv xml:lang=\"en\"><seg>caf\xC3\xA9 &amp; cr\xC3\xA8me &#x1F600;</seg></tuv>"
    "<tuv xml:lang=\"de\"><seg>Kaffee \xE2\x80\x93 <![CDATA[<raw>]]></seg></tuv></tu>\n"
    "<tu><tuv xml:lang=\"en\"><seg>\xF0\x9F\x98\x80\xF0\x9F\x98\x80 two\nlines</seg></tuv>"
    "<tuv xml:lang=\"de\"><seg></seg></tuv></tu>\n</body></tmx>\n";

// One unit has a state and xml:space, the other has a source alone. The literal is split after
// \x93 because the following b is a hex digit and would otherwise be read as part of the escape.
const std::string k_xliff =
    "<?xml version=\"1.0\"?><xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">"
    "<file original=\"o\" source-language=\"en\" target-language=\"de\" datatype=\"html\"><body>"
    "<trans-unit id=\"1\" xml:space=\"preserve\"><source>a\xC3\xA9 &lt;x&gt;</source>"
    "<target state=\"signed-off\">\xE2\x80\x93" "b</target></trans-unit>"
    "<trans-unit id=\"2\"><source>only</source></trans-unit></body></file></xliff>";

struct Direction {
    const char* name;
    const std::string* input;
    Format from;
    Format to;
    bool copy_if_same;
};

// Runs one conversion between two temporary files and returns what the target holds, whatever the
// outcome. The result text tells the outcomes apart: the unit count, "declined", or "error: " with
// the message.
std::string convert_bytes(const Direction& direction, std::size_t read_size, std::string& result) {
    const TempFile source(*direction.input);
    const TempFile target;
    ConversionRequest request;
    request.source_path = source.path();
    request.target_path = target.path();
    request.input = direction.from;
    request.output = direction.to;
    request.copy_if_same = direction.copy_if_same;
    request.read_size = read_size;
    ConversionResult converted = convert_between_interchange(request);
    if (!converted) {
        result = "error: " + converted.error().text();
    } else {
        result = converted.value() ? std::to_string(*converted.value()) : "declined";
    }
    return target.bytes();
}

class ConversionReadSizes : public ::testing::TestWithParam<std::tuple<Direction, std::size_t>> {};

// A read size of 65536 sets the expected bytes, and the tested size must match both them and the
// outcome. Checking for "2" as well keeps two equal failures from passing as agreement.
TEST_P(ConversionReadSizes, GiveTheBytesOfTheDefaultRead) {
    const auto& [direction, read_size] = GetParam();
    std::string expected_result;
    const std::string expected = convert_bytes(direction, 65536, expected_result);
    std::string result;
    EXPECT_EQ(convert_bytes(direction, read_size, result), expected);
    EXPECT_EQ(result, expected_result);
    EXPECT_EQ(result, "2");
    // Byte equality with the input is asked of the copy alone; a rewritten file may differ in
    // layout from what was read.
    if (direction.copy_if_same) {
        EXPECT_EQ(expected, *direction.input);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ConversionReadSizes,
    ::testing::Combine(::testing::Values(Direction{"tmx_to_xliff", &k_tmx, Format::tmx, Format::xliff, false},
                                         Direction{"tmx_to_tmx", &k_tmx, Format::tmx, Format::tmx, false},
                                         Direction{"tmx_copy", &k_tmx, Format::tmx, Format::tmx, true},
                                         Direction{"xliff_to_tmx", &k_xliff, Format::xliff, Format::tmx, false},
                                         Direction{"xliff_to_xliff", &k_xliff, Format::xliff, Format::xliff, false}),
                       ::testing::ValuesIn(test_support::k_read_sizes)),
    [](const auto& info) {
        // Joins direction and size, as in "tmx_copy_7" for a read size of 7, which keeps the
        // generated test names distinct.
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(SameExistingFile, ComparesTheFilesNotTheNames) {
    const TempFile a;
    const TempFile b;
    EXPECT_TRUE(same_existing_file(a.path(), a.path()));
    // Dropping five characters removes "/tmp/", so the second path spells the same file with an
    // extra "./" in it. This relies on TempFile placing its files directly under /tmp/.
    EXPECT_TRUE(same_existing_file(a.path(), "/tmp/./" + a.path().substr(5)));
    EXPECT_FALSE(same_existing_file(a.path(), b.path()));
    // A path with no file behind it compares as different rather than raising an error.
    EXPECT_FALSE(same_existing_file(a.path(), a.path() + ".missing"));
}

}  // namespace
}  // namespace vemra::interchange
