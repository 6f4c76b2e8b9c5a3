// PO fields read back out of TMX and XLIFF unit fragments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vemra/po/interchange_fields.hpp"

namespace vemra::po {
namespace {

using Texts = std::vector<std::string>;
using Refs = std::vector<PoReference>;

// A fragment as the reader hands it on: declaration, wrapper, the unit.
interchange::InterchangeUnit unit_of(const std::string& body) {
    // The body starts at column 55: the declaration takes 38 characters and the opening
    // vemra-fragment tag 16. The columns in the failure messages below count from the start of
    // this string, so a change to either part moves them.
    interchange::InterchangeUnit unit;
    unit.fragment = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vemra-fragment>" + body + "</vemra-fragment>";
    unit.complex = true;
    return unit;
}

// ASSERT macros need a function that returns void, so a failed read is recorded with EXPECT and
// empty fields are returned. The calling test then carries on and compares against those.
PoInterchangeFields read(const std::string& body) {
    auto fields = read_po_fields_from_fragment(unit_of(body));
    EXPECT_TRUE(fields.ok()) << (fields.ok() ? "" : fields.error().text());
    return fields.ok() ? std::move(fields).value() : PoInterchangeFields{};
}

std::string failure(const std::string& body) {
    auto fields = read_po_fields_from_fragment(unit_of(body));
    return fields.ok() ? std::string("no error") : fields.error().text();
}

// The inner text follows the 13 characters of the opening tu tag, so it starts at column 68 of the
// whole fragment.
std::string tu(const std::string& inner) { return "<tu tuid=\"a\">" + inner + "<tuv xml:lang=\"en\"><seg>s</seg></tuv></tu>"; }
// Neither argument is escaped. Tests rely on this to put entities, CDATA sections and raw bad
// bytes into the text.
std::string prop(const std::string& type, const std::string& text) {
    return "<prop type=\"" + type + "\">" + text + "</prop>";
}

TEST(InterchangeFields, NormalizeFieldName) {
    EXPECT_EQ(normalize_field_name("x-po-msgid"), "x_po_msgid");
    EXPECT_EQ(normalize_field_name("X-PO-MsgId"), "x_po_msgid");
    EXPECT_EQ(normalize_field_name("x po msgid"), "x_po_msgid");
    // The first three bytes are U+3000, the ideographic space, so trimming covers Unicode blanks
    // as well as the tab. The blanks between words become underscores.
    EXPECT_EQ(normalize_field_name("\xE3\x80\x80 po header flags\t"), "po_header_flags");
    // Lower-casing stops at ASCII: these bytes are U+00C9, a capital E with acute, and come back
    // unchanged.
    EXPECT_EQ(normalize_field_name("\xC3\x89-x"), "\xC3\x89_x");
}

TEST(InterchangeFields, NoFragmentGivesEmptyFields) {
    interchange::InterchangeUnit unit;
    auto fields = read_po_fields_from_fragment(unit);
    ASSERT_TRUE(fields.ok());
    EXPECT_TRUE(fields.value().flags.empty());
    EXPECT_TRUE(fields.value().translator_comments.empty());
    EXPECT_FALSE(fields.value().msgid.has_value());
    EXPECT_FALSE(fields.value().plural_index.has_value());
    EXPECT_FALSE(fields.value().domain_header);
}

TEST(InterchangeFields, TmxUnitAsTheWriterGivesIt) {
    PoInterchangeFields f = read(
        "<tu tuid=\"po-3[1]\">" + prop("x-vemra-unit-id", "id&amp;1") + prop("x-po-msgid", "one") +
        prop("x-po-msgctxt", "") + prop("x-po-msgid-plural", "many") + prop("x-po-plural-index", "1") +
        prop("x-po-entry-index", "3") + prop("x-po-flags", "c-format, fuzzy") +
        prop("x-po-references", "a.c:10 b.c") + prop("x-po-translator-comment", "t") +
        prop("x-po-extracted-comment", "e") + prop("x-po-previous", "msgid \"o\"") +
        "<note>t</note><note>e</note><tuv xml:lang=\"en\"><seg>many</seg></tuv></tu>");
    EXPECT_EQ(f.unit_id, "id&1");
    EXPECT_EQ(f.msgid, "one");
    // The field is optional and this comparison fails for an absent value: an empty property means
    // an empty context, not none.
    EXPECT_EQ(f.msgctxt, "");
    EXPECT_EQ(f.msgid_plural, "many");
    EXPECT_EQ(f.plural_index, 1u);
    EXPECT_EQ(f.entry_index, "3");
    EXPECT_EQ(f.flags, (Texts{"c-format", "fuzzy"}));
    EXPECT_EQ(f.references, (Refs{{"a.c", "10"}, {"b.c", ""}}));
    EXPECT_EQ(f.translator_comments, Texts{"t"});
    EXPECT_EQ(f.extracted_comments, Texts{"e"});
    EXPECT_EQ(f.previous, Texts{"msgid \"o\""});
    EXPECT_FALSE(f.metadata_json.has_value());
    EXPECT_FALSE(f.domain_header);
}

TEST(InterchangeFields, XliffUnitAsTheWriterGivesIt) {
    // XLIFF carries the fields in context elements and the comments in notes, where the from
    // attribute decides which list a note joins.
    PoInterchangeFields f = read(
        "<trans-unit id=\"po-0\"><source>s</source><target state=\"translated\">t</target>"
        "<context-group name=\"vemra-gettext\" purpose=\"information\">"
        "<context context-type=\"x-po-msgid\">s</context><context context-type=\"x-vemra-unit-id\">u</context>"
        "<context context-type=\"x-po-msgctxt\">ctx</context><context context-type=\"x-po-previous\">p</context>"
        "</context-group><note from=\"po-translator\">tc</note><note from=\"developer\">ec</note></trans-unit>");
    EXPECT_EQ(f.msgid, "s");
    EXPECT_EQ(f.unit_id, "u");
    EXPECT_EQ(f.msgctxt, "ctx");
    EXPECT_EQ(f.previous, Texts{"p"});
    EXPECT_EQ(f.translator_comments, Texts{"tc"});
    EXPECT_EQ(f.extracted_comments, Texts{"ec"});
}

TEST(InterchangeFields, NamesAreNormalised) {
    EXPECT_EQ(read(tu(prop("X-PO-MSGID", "a"))).msgid, "a");
    EXPECT_EQ(read("<trans-unit><context context-type=\"x po msgid\">b</context></trans-unit>").msgid, "b");
    EXPECT_EQ(read(tu(prop("x-context", "c"))).msgctxt, "c");
    // prop-type names a prop without type; type wins over it.
    EXPECT_EQ(read(tu("<prop prop-type=\"x-po-msgid\">d</prop>")).msgid, "d");
    PoInterchangeFields both = read(tu("<prop type=\"x-po-msgid\" prop-type=\"x-po-msgctxt\">e</prop>"));
    EXPECT_EQ(both.msgid, "e");
    EXPECT_FALSE(both.msgctxt.has_value());
    // Element names, unlike field names, are matched with their case, so Prop opens no field.
    EXPECT_EQ(read(tu("<Prop type=\"x-po-msgid\">f</Prop>")).msgid, std::nullopt);
    EXPECT_EQ(read(tu("<x:prop xmlns:x=\"urn:x\" type=\"x-po-msgid\">g</x:prop>")).msgid, "g");
}

TEST(InterchangeFields, LaterFieldsReplaceOrAppend) {
    PoInterchangeFields f = read(tu(prop("x-po-msgctxt", "one") + prop("x-po-msgctxt", "two") +
                                    prop("x-po-flags", "a, b") + prop("x-po-flags", "c")));
    EXPECT_EQ(f.msgctxt, "two");
    EXPECT_EQ(f.flags, (Texts{"a", "b", "c"}));
    // Split at commas, this text gives four pieces: a blank, fuzzy, an empty one and c-format with
    // a blank behind it. Trimming and dropping the empty ones leaves two.
    EXPECT_EQ(read(tu(prop("x-po-flags", " ,fuzzy,,c-format "))).flags, (Texts{"fuzzy", "c-format"}));
    // Flags keep their duplicates, whereas a repeated comment is dropped.
    EXPECT_EQ(read(tu(prop("x-po-flags", "a") + prop("x-po-flags", "a"))).flags, (Texts{"a", "a"}));
}

struct PluralIndexCase {
    std::string text;
    std::optional<std::uint32_t> index;
};

class PluralIndex : public ::testing::TestWithParam<PluralIndexCase> {};

TEST_P(PluralIndex, ReadsUnsignedDecimal) {
    EXPECT_EQ(read(tu(prop("x-po-plural-index", GetParam().text))).plural_index, GetParam().index);
}

// 4294967295 is the largest value a uint32 holds; one more gives no index instead of wrapping to
// 0. A leading plus is accepted, but blanks are not trimmed, so " 2" is refused. None of these
// texts makes the read itself fail.
INSTANTIATE_TEST_SUITE_P(InterchangeFields, PluralIndex,
                         ::testing::Values(PluralIndexCase{"2", 2u}, PluralIndexCase{"+2", 2u},
                                           PluralIndexCase{" 2", std::nullopt}, PluralIndexCase{"", std::nullopt},
                                           PluralIndexCase{"4294967295", 4294967295u},
                                           PluralIndexCase{"4294967296", std::nullopt},
                                           PluralIndexCase{"-1", std::nullopt}));

TEST(InterchangeFields, BadPluralIndexClearsAnEarlierOne) {
    // The later field replaces the index even when its own text cannot be read: 1 is set first,
    // then x resets it to no value.
    EXPECT_EQ(read(tu(prop("x-po-plural-index", "1") + prop("x-po-plural-index", "x"))).plural_index, std::nullopt);
}

TEST(InterchangeFields, PreviousLinesAndReferences) {
    EXPECT_EQ(read(tu(prop("x-po-previous", "a\nb\n"))).previous, (Texts{"a", "b"}));
    EXPECT_EQ(read(tu(prop("x-po-previous", "a\r\nb"))).previous, (Texts{"a", "b"}));
    // An empty text is still one line, an empty one, not an empty list.
    EXPECT_EQ(read(tu(prop("x-po-previous", ""))).previous, Texts{""});
    // A "#:" text: commas separate only before a blank, and a line needs a digit.
    EXPECT_EQ(read(tu(prop("x-po-references", "a.c:1, b.c:2 c,d.c x:"))).references,
              (Refs{{"a.c", "1"}, {"b.c", "2"}, {"c,d.c", ""}, {"x:", ""}}));
}

TEST(InterchangeFields, CommentsFromPropertiesAndNotes) {
    // A TMX comment given twice, as property and as note, is read once.
    PoInterchangeFields tmx = read(tu(prop("x-po-translator-comment", "t") + "<note>t</note><note>u</note>"));
    EXPECT_EQ(tmx.translator_comments, Texts{"t"});
    EXPECT_EQ(tmx.extracted_comments, Texts{"u"});
    // The from value is normalised like a field name, so " PO Translator" matches po-translator. A
    // note without from counts as extracted. The second c and the second a are already in their
    // lists and add nothing.
    PoInterchangeFields xliff = read(
        "<trans-unit><note from=\"po-translator\">a</note><note from=\" PO Translator\">b</note>"
        "<note from=\"developer\">c</note><note>d</note><note>c</note><note from=\"po-translator\">a</note>"
        "</trans-unit>");
    EXPECT_EQ(xliff.translator_comments, (Texts{"a", "b"}));
    EXPECT_EQ(xliff.extracted_comments, (Texts{"c", "d"}));
    EXPECT_EQ(read(tu(prop("x-po-autocomment", "x") + prop("x-po-trancomment", "y"))).extracted_comments, Texts{"x"});
    EXPECT_EQ(read(tu(prop("x-po-autocomment", "x") + prop("x-po-trancomment", "y"))).translator_comments, Texts{"y"});
}

TEST(InterchangeFields, NestedElementsFeedTheOpenField) {
    // While the note is open, the prop inside it starts no field of its own. Its text joins the
    // note in document order, and msgid is not set.
    PoInterchangeFields f = read("<trans-unit><note>a<prop type=\"x-po-msgid\">b</prop>c</note></trans-unit>");
    EXPECT_EQ(f.extracted_comments, Texts{"abc"});
    EXPECT_FALSE(f.msgid.has_value());
}

TEST(InterchangeFields, EmptyElementIsAnEmptyFieldClosedAtOnce) {
    // If the self-closing prop left its field open, the m of the next prop would be added to
    // msgctxt and msgid would stay unset.
    PoInterchangeFields f = read(tu("<prop type=\"x-po-msgctxt\"/>" + prop("x-po-msgid", "m")));
    EXPECT_EQ(f.msgctxt, "");
    EXPECT_EQ(f.msgid, "m");
}

TEST(InterchangeFields, ReferencesCdataAndEntities) {
    // The text is unescaped once: the result of the first replacement must not be read as a
    // reference again and become a less-than sign.
    EXPECT_EQ(read(tu(prop("x-po-msgid", "&amp;lt;"))).msgid, "&lt;");
    EXPECT_EQ(read(tu(prop("x-po-msgid", "&#65;&#x42;&quot;&apos;&gt;"))).msgid, "AB\"'>");
    EXPECT_EQ(read(tu(prop("x-po-msgid", "a<![CDATA[<b>&amp;]]>c"))).msgid, "a<b>&amp;c");
}

TEST(InterchangeFields, DomainHeaderFlag) {
    EXPECT_TRUE(read("<trans-unit restype=\"x-gettext-domain-header\"><source/></trans-unit>").domain_header);
    EXPECT_TRUE(read("<xlf:trans-unit xmlns:xlf=\"urn:x\" restype=\"x-gettext-domain-header\"/>").domain_header);
    EXPECT_FALSE(read("<trans-unit restype=\"X-GETTEXT-DOMAIN-HEADER\"/>").domain_header);
    EXPECT_FALSE(read("<trans-unit restype=\"x-gettext-plurals\"/>").domain_header);
    // The last unit element decides.
    EXPECT_FALSE(read("<unit restype=\"x-gettext-domain-header\"><segment/></unit>").domain_header);
}

struct FailureCase {
    std::string body;
    std::string message;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show a parameter.
// Bodies may hold bytes such as 0xFF that are not valid UTF-8, so the expected message is printed
// in their place.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.message; }

class FragmentFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FragmentFailure, Message) { EXPECT_EQ(failure(GetParam().body), GetParam().message); }

// The columns follow from the helpers above. Text in an x-po-msgid prop comes after 54 + 13 + 24
// characters, at 92; the CDATA byte after 54 + 13 + 9, at 77; the type value after 54 + 13 + 12,
// at 80; the restype value after 54 + 21, at 76.
INSTANTIATE_TEST_SUITE_P(
    InterchangeFields, FragmentFailure,
    ::testing::Values(
        FailureCase{tu(prop("x-po-msgid", "&#xD800;")), "invalid XML character reference: &#xD800; is not a Unicode scalar value"},
        FailureCase{tu(prop("x-po-msgid", "&#1;")), "invalid XML character reference: &#1; is not an XML 1.0 character"},
        FailureCase{tu(prop("x-po-msgid", "&nbsp;")), "unresolved XML entity reference: &nbsp;"},
        // Reference errors count also outside any field.
        FailureCase{tu("&nbsp;"), "unresolved XML entity reference: &nbsp;"},
        FailureCase{tu(prop("x-po-msgid", "a\x01")), "interchange PO field contains U+0001"},
        FailureCase{tu(prop("x-po-msgid", "<![CDATA[\x0B]]>")), "interchange PO field contains U+000B"},
        FailureCase{tu(prop("x-po-msgid", "\xC3(")),
                    "cannot decode interchange text: invalid utf-8 byte sequence at line 1, column 92"},
        FailureCase{tu("<![CDATA[\xFF]]>"),
                    "cannot decode interchange CDATA: invalid utf-8 byte sequence at line 1, column 77"},
        FailureCase{tu("<prop type=\"&bad;\">x</prop>"),
                    "invalid XML: cannot unescape the value of attribute \"type\": unresolved entity reference &bad; at "
                    "line 1, column 80"},
        FailureCase{tu("<prop type=\"a\" prop-type=\"&#1;\">x</prop>"), "XML attribute value contains U+0001"},
        FailureCase{"<trans-unit restype=\"\xFF\"/>",
                    "invalid XML: cannot decode the value of attribute \"restype\": invalid utf-8 byte sequence at "
                    "line 1, column 76"}));

TEST(InterchangeFields, BrokenXmlIsAnXmlError) {
    std::string message = failure(tu("<prop type=\"x\">a</note>"));
    EXPECT_EQ(message.rfind("invalid XML: ", 0), 0u) << message;
    // A text outside any field is not checked for XML 1.0 characters.
    EXPECT_EQ(failure(tu("\x01")), "no error");
}

TEST(InterchangeFields, LongFieldTextAcrossReads) {
    // 200000 one-byte characters with the three bytes of the euro sign behind them: the text must
    // come back whole, and its last character must not be cut.
    std::string text(200000, 'x');
    text += "\xE2\x82\xAC";
    EXPECT_EQ(read(tu(prop("x-po-msgid", text))).msgid, text);
}

TEST(InterchangeFields, MetadataJson) {
    // The key b is given twice and the later 3 wins. The pairs come back in key order, and blanks
    // around the object are accepted.
    auto pairs = parse_metadata_json(" {\"b\": \"2\", \"a\": \"1\", \"b\": \"3\"} ");
    ASSERT_TRUE(pairs.ok());
    EXPECT_EQ(pairs.value(), (core::NativeExtensions{{"a", "1"}, {"b", "3"}}));
    // In turn: a root that is no object, a value that is no string, text after the object, and no
    // JSON at all.
    for (const char* bad : {"[]", "{\"a\": 1}", "{} x", ""}) {
        auto failed = parse_metadata_json(bad);
        ASSERT_FALSE(failed.ok()) << bad;
        EXPECT_EQ(failed.error().text().rfind("invalid PO metadata JSON: ", 0), 0u) << failed.error().text();
    }
}

}  // namespace
}  // namespace vemra::po
