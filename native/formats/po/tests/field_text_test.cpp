// The shared PO text helpers, the unit-id marker codec and plural categories.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/input.hpp"
#include "vemra/po/unit_id_marker.hpp"
#include "vemra/po/units.hpp"

namespace vemra::po {
namespace {

// Pins the PO text helpers by exact input and output: flags, references, escaping, header fields,
// XML character checks, unit-id markers, plural categories and mode choice. References get the
// closest look: besides fixed examples, a slow character-by-character splitter acts as a model,
// and the real functions must agree with it on many generated lines. Other tests go round trip,
// writing references or a marker as text and reading the same values back. The tests share no
// state, so each can run alone.
TEST(FieldText, Flags) {
    EXPECT_EQ(split_po_flags(" fuzzy, c-format ,, no-wrap"), (std::vector<std::string>{"c-format", "no-wrap"}));
    EXPECT_EQ(split_po_flags("Fuzzy"), std::vector<std::string>{"Fuzzy"});
    // Trimming takes Unicode blanks too, here U+3000 and U+00A0, and what remains is the dropped
    // fuzzy flag. The literal is split because f is a hex digit and would otherwise join the \x80
    // escape.
    EXPECT_EQ(split_po_flags("\xE3\x80\x80" "fuzzy\xC2\xA0"), std::vector<std::string>{});
}

TEST(FieldText, References) {
    using Refs = std::vector<PoReference>;
    EXPECT_EQ(split_po_references("src/a.c:12 src/b.c"), (Refs{{"src/a.c", "12"}, {"src/b.c", ""}}));
    // A double blank yields no empty reference, and the colon in "c:\x" starts no line because no
    // digits follow it.
    EXPECT_EQ(split_po_references("a.c:12 b.c  c:\\x"), (Refs{{"a.c", "12"}, {"b.c", ""}, {"c:\\x", ""}}));
    // A token ending in ':' keeps its colon: a line needs a digit.
    EXPECT_EQ(split_po_references("end: C:\\dir\\f.c C:\\dir\\f.c:7 :::: :5"),
              (Refs{{"end:", ""}, {"C:\\dir\\f.c", ""}, {"C:\\dir\\f.c", "7"}, {"::::", ""}, {"", "5"}}));
    // Commas belong to the path on a "#:" line.
    EXPECT_EQ(split_po_references("a,b.c:3 x,"), (Refs{{"a,b.c", "3"}, {"x,", ""}}));
    // Any White_Space separates, also U+3000 and U+2028.
    EXPECT_EQ(split_po_references("a:1\xE3\x80\x80" "b:2\xE2\x80\xA8" "c"), (Refs{{"a", "1"}, {"b", "2"}, {"c", ""}}));
    // The whole rest after the last colon must be digits; one letter makes it part of the path.
    EXPECT_EQ(split_po_references("x:1a"), (Refs{{"x:1a", ""}}));
    // Every ASCII White_Space separates; the information separators U+001C-U+001F do not.
    EXPECT_EQ(split_po_references("a:1\tb\nc\vd\fe\rf \x1cg\x1fh\xC2\x85i"),
              (Refs{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}, {"\x1cg\x1fh", ""}, {"i", ""}}));
    EXPECT_EQ(split_po_references(""), Refs{});
}

// line_required decides how a token ending in a colon is read: when true the colon stays in the
// path, when false it is cut off and the line is empty.
struct ReferenceListCase {
    std::string text;
    bool line_required;
    std::vector<PoReference> references;
};

class ReferenceLists : public ::testing::TestWithParam<ReferenceListCase> {};

TEST_P(ReferenceLists, SplitAtBlanksAndAtCommasBeforeBlanks) {
    EXPECT_EQ(split_po_reference_list(GetParam().text, GetParam().line_required), GetParam().references);
}

// A comma separates only when a blank follows. So "a,b.c" stays whole, "x,," loses just its last
// comma, and the final "y," keeps its comma because the text ends there. Commas standing alone
// before a blank give no reference.
INSTANTIATE_TEST_SUITE_P(
    FieldText, ReferenceLists,
    ::testing::Values(ReferenceListCase{"a.c:1, b.c, c.c:2", false, {{"a.c", "1"}, {"b.c", ""}, {"c.c", "2"}}},
                      ReferenceListCase{"a,b.c:1, x,, y,", false, {{"a,b.c", "1"}, {"x,", ""}, {"y,", ""}}},
                      // Without a required line, "x:" is x with no line; "x::" is x:.
                      ReferenceListCase{"x:, x::, ::", false, {{"x", ""}, {"x:", ""}, {":", ""}}},
                      ReferenceListCase{"x: x:: a.c:1", true, {{"x:", ""}, {"x::", ""}, {"a.c", "1"}}},
                      ReferenceListCase{"a.c:1 ,b.c", true, {{"a.c", "1"}, {",b.c", ""}}},
                      ReferenceListCase{",\xE3\x80\x80" "a , ", false, {{"a", ""}}},
                      ReferenceListCase{"", false, {}}));

// The splitting rule spelled out character by character: tokens end at any
// White_Space, and with `commas` at a ',' that White_Space follows.
std::vector<PoReference> references_by_characters(std::string_view text, bool commas, bool line_required) {
    // Offsets are kept per character rather than per byte, so that a multi-byte blank such as
    // U+3000 is tested and skipped as one unit.
    std::vector<std::pair<std::size_t, std::size_t>> chars;  // (offset, length)
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp;
        const std::size_t length = core::decode_utf8(text, pos, cp);
        chars.emplace_back(pos, length);
        pos += length;
    }
    // The index must be below chars.size(); the loop checks k + 1 before it looks ahead.
    auto blank = [&](std::size_t k) {
        std::uint32_t cp;
        core::decode_utf8(text, chars[k].first, cp);
        return core::is_white_space(cp);
    };
    std::vector<PoReference> out;
    std::string token;
    auto end_token = [&] {
        // Runs of separators reach this with nothing collected, and must not add empty references.
        if (token.empty()) return;
        // Searching from the end leaves earlier colons in the path: "C:\dir\f.c:7" gives the path
        // "C:\dir\f.c" and the line "7".
        const std::size_t colon = token.rfind(':');
        const std::string line = colon == std::string::npos ? "x" : token.substr(colon + 1);
        // An empty line also passes this digit test, since no offending character is found. That
        // is why the condition below checks line_required separately: "x:" becomes path "x" when
        // it is false and stays "x:" when it is true.
        const bool digits = line.find_first_not_of("0123456789") == std::string::npos;
        if (colon != std::string::npos && digits && !(line_required && line.empty())) {
            out.push_back({token.substr(0, colon), line});
        } else {
            out.push_back({token, ""});
        }
        token.clear();
    };
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const std::string_view ch = text.substr(chars[k].first, chars[k].second);
        // The size check makes a comma at the very end of the text part of the token.
        if (blank(k) || (commas && ch == "," && k + 1 < chars.size() && blank(k + 1))) {
            end_token();
        } else {
            token += ch;
        }
    }
    // The last token has no separator after it, so it is closed here.
    end_token();
    return out;
}

// Every kind of separator and of line at every offset of a reference line,
// against the rule spelled out; appending keeps what the list held before.
TEST(FieldText, ReferencesWithEverySeparatorAtEveryOffset) {
    // The base line mixes two-byte letters, a comma inside a path, two line numbers and a tab, so
    // that inserts land next to each of them.
    const std::string base = "src/d\xC3\xA9j\xC3\xA0/view.py:12 lib/x,y.c:7\tz";
    // Some inserts only resemble separators: U+200B and U+001C are not White_Space and must stay
    // in the token.
    const std::vector<std::string> inserts = {
        " ", "\t", "\n", "\v", "\f", "\r", "  ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE3\x80\x80", "\xE2\x80\x8B", "\x1C", ",", ", ", ",\xE3\x80\x80", ":", ":7", "::",
        ":x", "\xC3\xA9", "\xF0\x9F\x98\x80", "7"};
    for (const std::string& insert : inserts) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            // Bytes of the form 10xxxxxx continue a character; inserting before one would split it
            // and make the text invalid UTF-8.
            if (at < base.size() && (static_cast<unsigned char>(base[at]) & 0xC0) == 0x80) continue;
            const std::string text = base.substr(0, at) + insert + base.substr(at);
            EXPECT_EQ(split_po_references(text), references_by_characters(text, false, true)) << text;
            EXPECT_EQ(split_po_reference_list(text, true), references_by_characters(text, true, true)) << text;
            EXPECT_EQ(split_po_reference_list(text, false), references_by_characters(text, true, false)) << text;
            std::vector<PoReference> appended = {{"kept", "1"}};
            append_po_references(text, appended);
            std::vector<PoReference> expected = {{"kept", "1"}};
            for (PoReference& reference : references_by_characters(text, false, true)) expected.push_back(reference);
            EXPECT_EQ(appended, expected) << text;
            std::string extension;
            // Building the extension text directly must give the same result as splitting first
            // and formatting afterwards.
            append_po_references_extension(text, extension);
            EXPECT_EQ(extension, po_references_extension(split_po_references(text))) << text;
            // This is the text form of the reference already in the expected list, so the
            // comparison also covers the separator between old and new entries.
            extension = "kept:1";
            append_po_references_extension(text, extension);
            EXPECT_EQ(extension, po_references_extension(expected)) << text;
        }
    }
}

// The extension text of what a "#:" line gives splits back to the same references.
TEST(FieldText, ReferenceExtensionSplitsBackToItsReferences) {
    const std::vector<std::string> lines = {"a.c:12 b.c", "x: ::::::: : :5", "a,b.c x, y,,:3", "C:\\dir\\f.c C:\\f:7"};
    for (const std::string& line : lines) {
        const std::vector<PoReference> references = split_po_references(line);
        const std::string extension = po_references_extension(references);
        // Reading back needs line_required false, because the extension marks a missing line with
        // a trailing colon where the path alone would be ambiguous.
        EXPECT_EQ(split_po_reference_list(extension, false), references) << line << " -> " << extension;
    }
    // "a:1" without a line is written "a:1:"; the last colon then has an empty line after it, so
    // the path reads back whole. Written bare, it would come back as path "a" with line "1".
    EXPECT_EQ(po_references_extension({{"a.c", "12"}, {"b.c", ""}, {"x:", ""}, {"a:1", ""}}), "a.c:12, b.c, x::, a:1:");
}

TEST(FieldText, Escaping) {
    // Only the quote, the backslash and the tab change here; U+0001 and the UTF-8 bytes pass
    // through as they are.
    EXPECT_EQ(escape_po_string("q\"b\\t\t\x01" "e\xC3\xA9"), "q\\\"b\\\\t\\t\x01" "e\xC3\xA9");
    EXPECT_EQ(escape_po_string("\a\b\n\v\f\r"), "\\a\\b\\n\\v\\f\\r");
    // A reused buffer holds only the latest text: escapes first, last, alone and none.
    std::string buffer = "left over";
    for (const auto& [text, escaped] : {std::pair{"\"x\\", "\\\"x\\\\"}, std::pair{"\n", "\\n"},
                                        std::pair{"plain", "plain"}, std::pair{"", ""}}) {
        escape_po_string_into(text, buffer);
        EXPECT_EQ(buffer, escaped);
    }
}

TEST(FieldText, HeaderLines) {
    std::map<std::string, std::string> extensions;
    store_header_lines(extensions, "po_header_flags", {"fuzzy", "c-format"});
    // An empty list stores no key at all, rather than an empty value.
    store_header_lines(extensions, "po_header_previous", {});
    EXPECT_EQ(extensions, (std::map<std::string, std::string>{{"po_header_flags", "fuzzy\nc-format"}}));
}

TEST(FieldText, HeaderPluralCount) {
    using Fields = core::NativeExtensions;
    EXPECT_EQ(header_nplurals(Fields{{"Plural-Forms", "nplurals=3; plural=(n%10==1 ? 0 : 1);"}}), 3u);
    // Blanks around the equals sign, a plus sign and a position after the plural expression are
    // all accepted.
    EXPECT_EQ(header_nplurals(Fields{{"Plural-Forms", " plural=n != 1 ;  nplurals = +2 "}}), 2u);
    // A value that is not a number is passed over and the next nplurals is tried.
    EXPECT_EQ(header_nplurals(Fields{{"Plural-Forms", "nplurals=x; nplurals=4"}}), 4u);
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, and gives no count instead of
    // wrapping to 0.
    EXPECT_EQ(header_nplurals(Fields{{"Plural-Forms", "nplurals=4294967296"}}), std::nullopt);
    // The field name is matched with its case.
    EXPECT_EQ(header_nplurals(Fields{{"plural-forms", "nplurals=2"}}), std::nullopt);
    // Only the first Plural-Forms field counts.
    EXPECT_EQ(header_nplurals(Fields{{"Plural-Forms", "plural=0"}, {"Plural-Forms", "nplurals=1"}}), std::nullopt);
}

// Bad fields pile up on one entry, so each message shows which check comes first: msgid before
// msgctxt, msgctxt before references, and previous before references. The order of msgctxt and
// previous is not pinned, as previous is cleared before msgctxt is set.
TEST(FieldText, EntryXmlCheckOrderAndMessage) {
    PoEntry entry;
    entry.msgid = "ok";
    EXPECT_TRUE(check_po_entry_xml(entry).ok());
    entry.references.push_back({"a.c", "\xEF\xBF\xBE"});
    entry.previous.push_back("prev\x0B");
    auto failed = check_po_entry_xml(entry);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "PO entry field contains U+000B");
    entry.previous.clear();
    EXPECT_EQ(check_po_entry_xml(entry).error().message,
              "PO reference line contains U+FFFE");
    entry.msgctxt = std::string("\x01");
    EXPECT_EQ(check_po_entry_xml(entry).error().message,
              "PO msgctxt contains U+0001");
    entry.msgid = "a\x01";
    EXPECT_EQ(check_po_entry_xml(entry).error().message, "PO msgid contains U+0001");
}

TEST(UnitIdMarker, Encodes) {
    EXPECT_EQ(encode_unit_id_marker("a"), "vemra-unit-id-v1:61");
    EXPECT_EQ(encode_unit_id_marker("\xC3\xA9"), "vemra-unit-id-v1:c3a9");
    // Encoding accepts the empty id and, below, U+0001, yet decoding refuses both results, so not
    // every marker can be read back.
    EXPECT_EQ(encode_unit_id_marker(""), "vemra-unit-id-v1:");
    EXPECT_EQ(encode_unit_id_marker("\x01"), "vemra-unit-id-v1:01");
}

TEST(UnitIdMarker, Decodes) {
    EXPECT_EQ(decode_unit_id_marker("vemra-unit-id-v1:C3A9"), std::optional<std::string>("\xC3\xA9"));
    EXPECT_EQ(decode_unit_id_marker("vemra-unit-id-v1:c3A9"), std::optional<std::string>("\xC3\xA9"));
    EXPECT_EQ(decode_unit_id_marker("vemra-unit-id-v1:09"), std::optional<std::string>("\t"));
    EXPECT_EQ(decode_unit_id_marker(encode_unit_id_marker("key.1")), std::optional<std::string>("key.1"));
    // Refused in turn: no digits, an odd count, a non-hex digit, a prefix in other case, a missing
    // colon, invalid UTF-8, U+0001, U+FFFE, an encoded surrogate (U+D800) and a leading blank.
    for (const char* text : {"vemra-unit-id-v1:", "vemra-unit-id-v1:6", "vemra-unit-id-v1:6g", "Vemra-unit-id-v1:61",
                             "vemra-unit-id-v161", "vemra-unit-id-v1:ff", "vemra-unit-id-v1:01",
                             "vemra-unit-id-v1:efbfbe", "vemra-unit-id-v1:eda080", " vemra-unit-id-v1:61"}) {
        EXPECT_EQ(decode_unit_id_marker(text), std::nullopt) << text;
    }
}

TEST(PluralCategory, ByLanguageAndHeaderCount) {
    using C = core::NativePluralCategory;
    // The first three resolve by their language part, whatever the case or separator; the last
    // three name no language the lookup accepts.
    const std::optional<std::string> de("de_DE"), pt("pt-BR"), ar("AR"), xx("xx"), deu("deu"), under("_de");
    EXPECT_EQ(po_plural_category(de, 0, std::nullopt), C::one);
    EXPECT_EQ(po_plural_category(de, 1, std::nullopt), C::other);
    EXPECT_EQ(po_plural_category(de, 2, std::nullopt), std::nullopt);
    // Without a header count the index runs through the language's own categories, so for
    // Portuguese index 1 is many, not other.
    EXPECT_EQ(po_plural_category(pt, 1, std::nullopt), C::many);
    EXPECT_EQ(po_plural_category(ar, 5, std::nullopt), C::other);
    EXPECT_EQ(po_plural_category(ar, 0, 6u), C::zero);
    // A header count of 3 does not fit the two German forms: index 0 is still one, but index 1
    // gets no category instead of a wrong one.
    EXPECT_EQ(po_plural_category(de, 0, 3u), C::one);
    EXPECT_EQ(po_plural_category(de, 1, 3u), std::nullopt);
    for (const auto& locale : {xx, deu, under, std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(po_plural_category(locale, 0, std::nullopt), std::nullopt);
    }
}

TEST(Header, FieldsAndMetadataJson) {
    core::NativeExtensions fields = parse_header_fields("A: 1\r\nno colon\n :empty key\nB:x:y\nA: 2\n");
    // Fields keep their order and duplicates, split at the first colon; the line without a colon
    // is dropped and the carriage return does not reach the value.
    EXPECT_EQ(fields, (core::NativeExtensions{{"A", "1"}, {"", "empty key"}, {"B", "x:y"}, {"A", "2"}}));
    // In JSON the keys are sorted and a repeated key keeps its last value, here "2" for A.
    EXPECT_EQ(po_metadata_json(fields), R"({"":"empty key","A":"2","B":"x:y"})");
    EXPECT_EQ(po_metadata_json({{"k\"\\", "\b\t\n\f\r\x01/\xC3\xA9"}}),
              "{\"k\\\"\\\\\":\"\\b\\t\\n\\f\\r\\u0001/\xC3\xA9\"}");
}

TEST(Mode, ResolvesAutoByExtension) {
    // A trailing slash does not hide the last component's name.
    for (const char* path : {"messages.POT", "dir/x.pot", "a.pOt", "dir.pot/"}) {
        EXPECT_EQ(resolve_po_mode(PoMode::auto_, path), PoMode::source) << path;
    }
    // Only a real extension on the last component counts: ".pot" is a bare name without one, and
    // "dir.pot/x" has it on the directory.
    for (const char* path : {"a.po", "pot", ".pot", "a.pot.bak", "dir.pot/x", "a.potx", "x/..", ""}) {
        EXPECT_EQ(resolve_po_mode(PoMode::auto_, path), PoMode::gettext) << path;
    }
    // An explicit mode wins over what the file name suggests.
    EXPECT_EQ(resolve_po_mode(PoMode::gettext, "a.pot"), PoMode::gettext);
}

}  // namespace
}  // namespace vemra::po
