// The XLIFF header property scan, at several read sizes.
#include <gtest/gtest.h>

#include <string>

#include "vemra/test_support/support.hpp"
#include "vemra/po/xliff_header_scan.hpp"

namespace vemra::po {
namespace {

using test_support::TempFile;

// Ends inside the open header element, so a test can append header content and leave the rest
// unclosed or malformed. Use document() for a complete file.
const std::string k_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xliff version=\"1.2\"><file original=\"o\" "
                           "source-language=\"en\" datatype=\"gettext\"><header>";

std::string document(const std::string& header, const std::string& rest = "") {
    return k_head + header + "</header><body>" + rest + "</body></file></xliff>";
}

// The parameter is the read size, so each test below runs once for every size in k_read_sizes.
class Scan : public ::testing::TestWithParam<std::size_t> {
protected:
    // A failed scan is recorded by the EXPECT before the empty result is returned, so tests that
    // expect no properties cannot pass by way of an error.
    XliffHeaderProperties scan(const std::string& bytes) {
        TempFile file(bytes);
        auto properties = scan_xliff_header_properties(file.path(), GetParam());
        EXPECT_TRUE(properties.ok()) << (properties.ok() ? "" : properties.error().text());
        return properties.ok() ? std::move(properties).value() : XliffHeaderProperties{};
    }
    // Success gives the text "no error", which lets a test state in the same form that an input is
    // accepted.
    std::string failure(const std::string& bytes) {
        TempFile file(bytes);
        auto properties = scan_xliff_header_properties(file.path(), GetParam());
        return properties.ok() ? std::string("no error") : properties.error().text();
    }
};

TEST_P(Scan, HeaderPropGroupOfAPoDerivedFile) {
    const std::string json = "{\"Language\":\"de\",\"Project-Id-Version\":\"p \\u00e9\"}";
    XliffHeaderProperties properties = scan(document(
        "<prop-group name=\"vemra-gettext-header\"><prop prop-type=\"x-po-metadata-json\">" + json +
        "</prop><prop prop-type=\"x-po-header-flags\">fuzzy\nc-format</prop></prop-group>"));
    EXPECT_EQ(properties, (XliffHeaderProperties{{"x_po_metadata_json", json}, {"x_po_header_flags", "fuzzy\nc-format"}}));
}

// Keys are trimmed, put in lower case, and have hyphens and spaces turned into underscores, so "
// po header flags " gives "po_header_flags". prop-type goes before type; type is used when it
// stands alone, and with neither the key is empty.
TEST_P(Scan, KeysAreNormalised) {
    XliffHeaderProperties properties = scan(document(
        "<prop prop-type=\"X-PO-Metadata-JSON\">{}</prop><prop prop-type=\" po header flags \">f</prop>"
        "<prop prop-type=\"a\" type=\"b\">both</prop><prop type=\"T\">type only</prop><prop>none</prop>"));
    EXPECT_EQ(properties, (XliffHeaderProperties{{"x_po_metadata_json", "{}"},
                                                 {"po_header_flags", "f"},
                                                 {"a", "both"},
                                                 {"t", "type only"},
                                                 {"", "none"}}));
}

// "k" and "K" normalise to one key, so the second value replaces the first. The other value is
// built from plain text, an entity, CDATA and a character reference, where &#x263A; becomes E2 98
// BA.
TEST_P(Scan, LaterPropWinsAndTextPiecesJoin) {
    XliffHeaderProperties properties =
        scan(document("<prop prop-type=\"k\">one</prop><prop prop-type=\"K\">two</prop>"
                      "<prop prop-type=\"j\">a&amp;b<![CDATA[<c>]]>&#x263A;</prop>"));
    EXPECT_EQ(properties, (XliffHeaderProperties{{"k", "two"}, {"j", "a&b<c>\xE2\x98\xBA"}}));
}

// The inner start tag opens nothing, but its text still counts for the outer prop. The first end
// tag closes that one, giving "ab", and "c" then falls outside.
TEST_P(Scan, NestedPropIsIgnoredAndFirstEndCloses) {
    XliffHeaderProperties properties =
        scan(document("<prop prop-type=\"outer\">a<prop prop-type=\"inner\">b</prop>c</prop>"));
    EXPECT_EQ(properties, (XliffHeaderProperties{{"outer", "ab"}}));
}

TEST_P(Scan, StopsAtTheFirstUnit) {
    EXPECT_EQ(scan(document("<prop prop-type=\"a\">1</prop>",
                            "<trans-unit id=\"1\"><prop prop-type=\"b\">2</prop></trans-unit>")),
              (XliffHeaderProperties{{"a", "1"}}));
    // An empty unit tag does not stop it; malformed XML after the first unit is never seen.
    EXPECT_EQ(scan(k_head + "<trans-unit id=\"e\"/><prop prop-type=\"b\">2</prop><unit><prop prop-type=\"c\">3</prop></oops>"),
              (XliffHeaderProperties{{"b", "2"}}));
    // A segment start ends the scan too, and a prop still open at that point is dropped, not
    // stored with the text so far.
    EXPECT_EQ(scan(k_head + "<prop prop-type=\"open\">x<segment>"), XliffHeaderProperties{});
    // The same holds when the input simply ends: elements left open are no error here.
    EXPECT_EQ(scan(k_head + "<prop prop-type=\"open\">x"), XliffHeaderProperties{});
    EXPECT_EQ(scan(document("")), XliffHeaderProperties{});
}

TEST_P(Scan, Failures) {
    EXPECT_EQ(failure(document("<prop prop-type=\"a\">x\x01</prop>")), "interchange PO field contains U+0001");
    // The same control character that fails inside a prop passes between elements, where its text
    // is not collected.
    EXPECT_EQ(failure(document("\x01<prop prop-type=\"a\">x</prop>")), "no error");
    EXPECT_EQ(failure(document("<prop prop-type=\"a\">&nbsp;</prop>")), "unresolved XML entity reference: &nbsp;");
    // An unknown entity, by contrast, fails even outside a prop.
    EXPECT_EQ(failure(document("&foo;")), "unresolved XML entity reference: &foo;");
    EXPECT_EQ(failure(document("<prop prop-type=\"a\">&#0;</prop>")),
              "invalid XML character reference: &#0; is not an XML 1.0 character");
    // The type attribute is checked although prop-type supplies the key here.
    EXPECT_EQ(failure(document("<prop prop-type=\"a\" type=\"&#1;\">x</prop>")), "XML attribute value contains U+0001");
    // rfind with position 0 tests for a prefix, so the exact position and the parser's own wording
    // are left open.
    EXPECT_EQ(failure(document("\xFF")).rfind("cannot decode XLIFF header text: invalid utf-8 byte sequence at line 1", 0),
              0u);
    EXPECT_EQ(failure(document("<![CDATA[\xFF]]>")).rfind("cannot decode XLIFF header CDATA: ", 0), 0u);
    // No unit comes before the mismatched end tag, so the scan reaches it and fails, unlike the
    // one in StopsAtTheFirstUnit.
    EXPECT_EQ(failure(k_head + "<prop></header>").rfind("invalid XML: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, Scan, ::testing::ValuesIn(test_support::k_read_sizes));

TEST(XliffHeaderScan, MissingFileIsAnOsError) {
    const test_support::TempDir dir;
    // Leaves out the read size, so this also covers the default one.
    auto properties = scan_xliff_header_properties(dir.absent("x.xlf"));
    ASSERT_FALSE(properties.ok());
    EXPECT_EQ(properties.error().os_error, ENOENT);
    // The text is the system's message alone, without the path.
    EXPECT_EQ(properties.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace vemra::po
