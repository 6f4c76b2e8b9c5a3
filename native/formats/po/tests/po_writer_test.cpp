// The PO writing side: the metadata JSON reader, the header and the entries
// rebuilt from document units, and the bytes of the written file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/po/entries_rebuild.hpp"
#include "vemra/po/entry_parser.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/header_rebuild.hpp"
#include "vemra/po/metadata_json.hpp"
#include "vemra/po/writer.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using Pairs = core::NativeExtensions;
using Lines = std::vector<std::string>;

// ---- metadata JSON ----

struct JsonCase {
    // Raw JSON handed to the reader, including any whitespace around the object.
    const char* text;
    // Expected members in byte order of their decoded keys. A key that occurs twice in the text
    // appears once here, with its last value.
    Pairs pairs;
};

class JsonObjects : public testing::TestWithParam<JsonCase> {};

// The comparison covers order as well as content, so returning the right members in document order
// would still fail.
TEST_P(JsonObjects, ReadSortedWithLastValueKept) {
    auto parsed = parse_string_object_json(GetParam().text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value(), GetParam().pairs);
}

// The last case runs through the escapes. The surrogate pair d83d de00 combines to U+1F600 and
// must come out as the four UTF-8 bytes F0 9F 98 80, not as two separately encoded halves.
INSTANTIATE_TEST_SUITE_P(
    PoMetadata, JsonObjects,
    testing::Values(JsonCase{"{}", {}}, JsonCase{" \n{ } \t", {}},
                    JsonCase{R"({"b":"2","a":"1"})", {{"a", "1"}, {"b", "2"}}},
                    JsonCase{R"({"k":"first","k":"last"})", {{"k", "last"}}},
                    // Byte order: capitals before small letters, and multi-byte keys last.
                    JsonCase{R"({"\u00e9":"x","a":"y","Z":"z"})", {{"Z", "z"}, {"a", "y"}, {"\xC3\xA9", "x"}}},
                    JsonCase{R"({"e":"\"\\\/\b\f\n\r\t\u0001\ud83d\ude00"})",
                             {{"e", "\"\\/\b\f\n\r\t\x01\xF0\x9F\x98\x80"}}}));

class BadJson : public testing::TestWithParam<const char*> {};

TEST_P(BadJson, IsRefusedWithADescription) {
    auto parsed = parse_string_object_json(GetParam());
    ASSERT_FALSE(parsed);
    // The message has to say where reading stopped, so every refusal carries a byte position
    // whatever its cause.
    EXPECT_NE(parsed.error().find(" at byte "), std::string::npos) << parsed.error();
}

// The refused texts are a top level that is no object, values that are not strings, anything after
// the closing brace, missing or extra punctuation, a raw control byte, an unknown or short escape,
// and a high or low surrogate without its partner.
INSTANTIATE_TEST_SUITE_P(PoMetadata, BadJson,
                         testing::Values("", "[]", "null", R"({"a":1})", R"({"a":null})", R"({"a":["x"]})",
                                         R"({"a":"x"} x)", R"({"a":"x")", R"({"a" "x"})", R"({a:"x"})",
                                         R"({"a":"x",})", "{\"a\":\"\x01\"}", R"({"a":"\x"})", R"({"a":"\u12"})",
                                         R"({"a":"\ud800"})", R"({"a":"\udc00"})", R"({"a":"x"}{})"));

// ---- the header ----

TEST(PoHeaderRebuild, WithoutExtensionsHasTheTwoFixedFields) {
    // With no target locale there is no Language field at all, which differs from the empty locale
    // tested below.
    auto header = build_po_header({}, std::nullopt);
    ASSERT_TRUE(header);
    EXPECT_EQ(header.value().fields,
              (Pairs{{"Content-Type", "text/plain; charset=UTF-8"}, {"Content-Transfer-Encoding", "8bit"}}));
    EXPECT_TRUE(header.value().translator_comments.empty());
    EXPECT_TRUE(header.value().extracted_comments.empty());
    EXPECT_TRUE(header.value().flags.empty());
    EXPECT_TRUE(header.value().previous.empty());
}

// The reader sorts the two JSON members, so Content-Type comes first although the text has it
// second. Its text/html is then replaced in that same place, while the fixed fields the JSON lacks
// are appended, with Language last.
TEST(PoHeaderRebuild, JsonFieldsKeepTheirSortedPlaceAndTheFixedOnesFollow) {
    Pairs extensions{{"po_metadata_json", R"({"Project-Id-Version": "x", "Content-Type": "text/html"})"}};
    auto header = build_po_header(extensions, std::string("de"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header.value().fields, (Pairs{{"Content-Type", "text/plain; charset=UTF-8"},
                                            {"Project-Id-Version", "x"},
                                            {"Content-Transfer-Encoding", "8bit"},
                                            {"Language", "de"}}));
    // An empty target locale is a locale too.
    EXPECT_EQ(build_po_header({}, std::string()).value().fields.back(), (std::pair<std::string, std::string>{"Language", ""}));
}

// In both pairs the long key stands first in the extensions, so the short one wins by its name and
// not by its position. The losing value is dropped, not merged.
TEST(PoHeaderRebuild, TheShortKeyWinsOverTheLongOne) {
    Pairs long_only{{"property.x_po_metadata_json", R"({"A":"long"})"}};
    EXPECT_EQ(build_po_header(long_only, std::nullopt).value().fields.front().second, "long");
    Pairs both{{"property.x_po_metadata_json", R"({"A":"long"})"}, {"po_metadata_json", R"({"A":"short"})"}};
    EXPECT_EQ(build_po_header(both, std::nullopt).value().fields.front().second, "short");
    // Header flags are cut at line feeds, and a trailing one yields a last empty piece: "a\nb\n"
    // gives three flags.
    Pairs flags{{"property.x_po_header_flags", "long"}, {"po_header_flags", "a\nb\n"}};
    EXPECT_EQ(build_po_header(flags, std::nullopt).value().flags, (Lines{"a", "b", ""}));
}

// A key that is present with an empty value gives a list of one empty string, whereas an absent
// key gives an empty list. Only the line feed separates pieces, so the carriage return in "x\r\ny"
// stays on the first one.
TEST(PoHeaderRebuild, CommentListsKeepEveryPiece) {
    Pairs extensions{{"po_header_translator_comments", "one"},
                     {"po_header_extracted_comments", ""},
                     {"po_header_previous", "x\r\ny"}};
    auto header = build_po_header(extensions, std::nullopt).value();
    EXPECT_EQ(header.translator_comments, Lines{"one"});
    EXPECT_EQ(header.extracted_comments, Lines{""});
    EXPECT_EQ(header.previous, (Lines{"x\r", "y"}));
}

TEST(PoHeaderRebuild, BadMetadataJsonIsTheOnlyFailure) {
    for (const char* json : {"[]", R"({"a":1})", R"({"a":null})", R"({"a":"b"} c)"}) {
        auto header = build_po_header(Pairs{{"po_metadata_json", json}}, std::nullopt);
        ASSERT_FALSE(header) << json;
        // rfind with position 0 tests for a prefix: the reader's own description must follow the
        // name of the extension.
        EXPECT_EQ(header.error().message.rfind("invalid po_metadata_json extension: ", 0), 0u) << header.error().message;
    }
}

TEST(PoHeaderRebuild, NpluralsOfTheFirstPluralFormsField) {
    // Wraps the value in a header that has Plural-Forms as its single field, so the lines below
    // vary nothing but the value.
    auto nplurals = [](std::string value) { return nplurals_of_header(Pairs{{"Plural-Forms", std::move(value)}}); };
    EXPECT_EQ(nplurals("nplurals=2; plural=(n != 1);"), 2u);
    EXPECT_EQ(nplurals("  nplurals = 3 ;"), 3u);
    EXPECT_EQ(nplurals("plural=(n != 1); nplurals=4"), 4u);
    // A segment whose value is no number is passed over and the search goes on to the next one.
    EXPECT_EQ(nplurals("nplurals=two; nplurals=5"), 5u);
    EXPECT_EQ(nplurals("nplurals=+6"), 6u);
    // U+3000 before the equals sign and U+00A0 after it count as space to trim. The literal is
    // split before the 7 because a hex escape would otherwise take that digit as part of itself.
    EXPECT_EQ(nplurals("nplurals\xE3\x80\x80=\xC2\xA0" "7"), 7u);
    EXPECT_EQ(nplurals("NPLURALS=2"), std::nullopt);
    EXPECT_EQ(nplurals("nplurals=-1"), std::nullopt);
    EXPECT_EQ(nplurals("nplurals=+"), std::nullopt);
    // 4294967296 is 2^32, one past the largest 32-bit count; it yields nothing instead of wrapping
    // to 0.
    EXPECT_EQ(nplurals("nplurals=4294967296"), std::nullopt);
    EXPECT_EQ(nplurals(""), std::nullopt);
    // Only the first field of that name is consulted. It holds no count, so the usable second one
    // is not tried.
    EXPECT_EQ(nplurals_of_header(Pairs{{"Plural-Forms", "x"}, {"Plural-Forms", "nplurals=2"}}), std::nullopt);
}

// ---- the entries ----

TEST(PoEntriesRebuild, PluralIndexSuffix) {
    EXPECT_EQ(plural_index_suffix("a[0]"), 0u);
    EXPECT_EQ(plural_index_suffix("a[+3]"), 3u);
    // The last bracket pair decides; "a[b]" is simply the key in front of it.
    EXPECT_EQ(plural_index_suffix("a[b][12]"), 12u);
    EXPECT_EQ(plural_index_suffix("a[4294967295]"), 4294967295u);
    // A suffix needs some text before it, a closing bracket at the very end, and digits with at
    // most a leading plus that fit 32 bits. "[3]" fails for want of a key, "a[ 1]" because of the
    // space.
    for (const char* id : {"[3]", "a[]", "a[x]", "a[-3]", "a[+]", "a[4294967296]", "a[1", "a", "a[ 1]", ""}) {
        EXPECT_EQ(plural_index_suffix(id), std::nullopt) << id;
    }
}

core::NativeUnit unit(std::string source, Pairs extensions = {}) {
    core::NativeUnit out;
    out.source = std::move(source);
    out.extensions = std::move(extensions);
    return out;
}

// Takes and returns the unit by value so that calls can be nested. Targets are appended in call
// order and a locale may be added twice, which the translation tests depend on.
core::NativeUnit with_target(core::NativeUnit in, std::string locale, std::optional<std::string> text) {
    core::NativeTarget target;
    target.text = std::move(text);
    in.targets.emplace_back(std::move(locale), std::move(target));
    return in;
}

// Builds one form of a plural message: source becomes the msgid and variant the msgid_plural. The
// index travels as text in the extensions of the plural, not in those of the unit.
core::NativeUnit plural_form(std::string source, std::string variant, std::string index, std::string translation) {
    core::NativeUnit out = unit(std::move(source));
    out.plural.emplace();
    out.plural->variant = std::move(variant);
    out.plural->extensions = {{"gettext_index", std::move(index)}};
    out.target = std::move(translation);
    return out;
}

// The text goes into context. Without a kind no extension is set, and the rebuild then files the
// comment under the extracted ones.
core::NativeComment comment(std::string text, std::optional<std::string> kind = std::nullopt) {
    core::NativeComment out;
    out.context = std::move(text);
    if (kind) out.extensions = {{"po_comment_kind", *kind}};
    return out;
}

std::vector<PoEntry> entries_of(std::vector<core::NativeUnitEntry> units, std::optional<std::string> locale = "de",
                                PoMode mode = PoMode::gettext, std::optional<std::uint32_t> nplurals = std::nullopt) {
    auto built = build_po_entries(std::move(units), locale, mode, nplurals);
    // An EXPECT is used because the ASSERT macros return without a value and so do not compile in
    // a function that returns one. On failure the empty list below lets the caller's size check
    // stop the test.
    EXPECT_TRUE(built);
    return built ? std::move(built).value() : std::vector<PoEntry>{};
}

// Both ids lose their index and meet under the key "k". The msgid comes from the first unit, so
// the source "many" of the second is not used for it.
TEST(PoEntriesRebuild, PluralFormsMergeIntoOneEntry) {
    std::vector<core::NativeUnitEntry> units{{"k[0]", plural_form("one", "many", "0", "eins")},
                                             {"k[1]", plural_form("many", "many", "1", "viele")}};
    // The units are passed as a copy here because the same list is built again further down with a
    // count of 1, where index 1 is out of range.
    auto entries = entries_of(units);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msgid, "one");
    EXPECT_EQ(entries[0].msgid_plural, "many");
    EXPECT_EQ(entries[0].msgstr_forms, (std::map<std::uint32_t, std::string>{{0, "eins"}, {1, "viele"}}));
    EXPECT_EQ(entries[0].msgid_line, 1u);
    EXPECT_FALSE(entries[0].obsolete);
    // With one plural form the second unit is dropped.
    auto cut = entries_of(units, "de", PoMode::gettext, 1);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].msgstr_forms, (std::map<std::uint32_t, std::string>{{0, "eins"}}));
}

// The shared key alone merges units; no plural data is needed. The first unit settles the msgid,
// and since there are no forms the translation lands in the plain msgstr.
TEST(PoEntriesRebuild, UnitsWithoutPluralsShareTheKeyOfTheirSuffix) {
    core::NativeUnit second = unit("second");
    second.target = "zwei";
    auto entries = entries_of({{"a[0]", unit("first")}, {"a[1]", second}});
    ASSERT_EQ(entries.size(), 1u);
    // Neither has a plural: the later translation replaces the earlier one.
    EXPECT_EQ(entries[0].msgid, "first");
    EXPECT_EQ(entries[0].msgid_plural, "");
    EXPECT_EQ(entries[0].msgstr, "zwei");
    EXPECT_TRUE(entries[0].msgstr_forms.empty());
}

// An equal po_entry_index joins units whose ids have nothing in common. The value is a group key
// and not a position: 4 here leads to a single entry. Flags and references stay those of the first
// unit, while comments are gathered from both.
TEST(PoEntriesRebuild, SameEntryIndexMergesAndCollectsComments) {
    core::NativeUnit first = unit("a", {{"po_entry_index", "4"}, {"flags", "c-format"}, {"references", "x.c:1"}});
    first.comments = {comment("t", "translator"), comment("e"), comment("e")};
    core::NativeUnit second = unit("b", {{"po_entry_index", "4"}, {"flags", "no-wrap"}});
    second.comments = {comment("e"), comment("t2", "translator"), comment("e2", "extracted")};
    // The marker holds the id of the first unit in hex, 6f 6e 65 for "one", and sits after that
    // unit's own comments and before those added by the second. The id "two" leaves no marker.
    auto entries = entries_of({{"one", first}, {"two", second}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msgid, "a");
    EXPECT_EQ(entries[0].flags, Lines{"c-format"});
    EXPECT_EQ(entries[0].references, (std::vector<PoReference>{{"x.c", "1"}}));
    EXPECT_EQ(entries[0].translator_comments, (Lines{"t", "t2"}));
    // Both equal comments of the first unit stay; the later one adds nothing.
    EXPECT_EQ(entries[0].extracted_comments,
              (Lines{"e", "e", "vemra-unit-id-v1:6f6e65", "e2"}));
}

// The byte 04 in an id separates context from message. What follows it becomes the msgid and takes
// precedence over the unit's source.
TEST(PoEntriesRebuild, ContextFromTheUnitId) {
    auto entries = entries_of({{std::string("ctx\x04hello"), unit("ignored")}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msgctxt, "ctx");
    EXPECT_EQ(entries[0].msgid, "hello");
    // The entry has a msgctxt, so the id is kept in a marker.
    EXPECT_EQ(entries[0].extracted_comments, Lines{"vemra-unit-id-v1:6374780468656c6c6f"});
}

// A comment without a context key is skipped and the next one is looked at.
TEST(PoEntriesRebuild, ContextFromExtensionsOrComments) {
    core::NativeUnit keyed = unit("x");
    core::NativeComment first = comment("no key");
    core::NativeComment second = comment("keyed");
    second.context_key = "from comment";
    keyed.comments = {first, second};
    auto entries = entries_of({{"x", keyed}, {"y", unit("y", {{"po_msgctxt", ""}})}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].msgctxt, "from comment");
    // An empty po_msgctxt gives a context that is present but empty, which is not the same as
    // having none: the writer puts out a msgctxt line for it.
    EXPECT_EQ(entries[1].msgctxt, std::string());
}

// In this mode the source field holds the translated text, so the id supplies the msgid. As the
// two are then equal, no marker is needed.
TEST(PoEntriesRebuild, TargetAsSourceTakesTheIdAsMsgid) {
    auto entries = entries_of({{"Hello", unit("Bonjour")}}, "fr", PoMode::target_as_source);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msgid, "Hello");
    EXPECT_TRUE(entries[0].extracted_comments.empty());
}

struct MarkerCase {
    // Becomes part of the test name, so it is limited to the letters, digits and underscores that
    // GoogleTest accepts.
    const char* name;
    std::string id;
    core::NativeUnit unit;
    Lines extracted;
};

class Markers : public testing::TestWithParam<MarkerCase> {};

// The marker lets a unit id survive a round trip. It is left out where the msgid already yields
// the id.
TEST_P(Markers, KeepTheIdOnlyWhereTheEntryWouldNotGiveItBack) {
    auto entries = entries_of({{GetParam().id, GetParam().unit}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].extracted_comments, GetParam().extracted);
}

// The id compared with the msgid is vemra_unit_id if there is one, so "other" never shows up in a
// marker. A po_msgid without a kept id gives no marker either. An empty msgid and one with a
// control byte get a marker even when they equal the id; for the empty id nothing follows the
// colon.
INSTANTIATE_TEST_SUITE_P(
    PoEntriesRebuild, Markers,
    testing::Values(MarkerCase{"IdDiffersFromSource", "menu.file", unit("File"), {"vemra-unit-id-v1:6d656e752e66696c65"}},
                    MarkerCase{"IdIsTheSource", "File", unit("File"), {}},
                    MarkerCase{"PoMsgidWithoutKeptId", "other", unit("x", {{"po_msgid", "x"}}), {}},
                    MarkerCase{"KeptIdEqualToMsgid", "other", unit("x", {{"vemra_unit_id", "x"}}), {}},
                    MarkerCase{"KeptIdDiffering", "other", unit("x", {{"vemra_unit_id", "k"}}), {"vemra-unit-id-v1:6b"}},
                    MarkerCase{"EmptyMsgid", "", unit(""), {"vemra-unit-id-v1:"}},
                    MarkerCase{"NonXmlMsgid", "a\x01", unit("a\x01"), {"vemra-unit-id-v1:6101"}}),
    [](const testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

// The marker keeps the shared key of the group, 6b 65 79 for "key", and not the id of one form.
TEST(PoEntriesRebuild, PluralIdsLoseTheirSuffixInTheMarker) {
    auto entries = entries_of({{"key[0]", plural_form("one", "many", "0", "")}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].extracted_comments, Lines{"vemra-unit-id-v1:6b6579"});
}

TEST(PoEntriesRebuild, TranslationChoice) {
    // The unit's own target is set but empty, and it still wins over the German text in the list.
    core::NativeUnit legacy_empty = with_target(unit("a"), "de", std::string("de text"));
    legacy_empty.target = std::string();
    // A lone target is used even though its locale is not the one asked for.
    core::NativeUnit single_other = with_target(unit("b"), "fr", std::string("fr text"));
    // With two targets and no matching locale there is no basis for a choice, so the msgstr stays
    // empty.
    core::NativeUnit two_others = with_target(with_target(unit("c"), "fr", std::string("fr")), "it", std::string("it"));
    // A matching target without text is passed over in favour of a later one for the same locale.
    core::NativeUnit absent_first =
        with_target(with_target(unit("d"), "de", std::nullopt), "de", std::string("second de"));
    core::NativeUnit empty_match = with_target(unit("e"), "de", std::string());
    auto entries = entries_of({{"a", legacy_empty}, {"b", single_other}, {"c", two_others}, {"d", absent_first},
                               {"e", empty_match}});
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].msgstr, "");
    EXPECT_EQ(entries[1].msgstr, "fr text");
    EXPECT_EQ(entries[2].msgstr, "");
    EXPECT_EQ(entries[3].msgstr, "second de");
    EXPECT_EQ(entries[4].msgstr, "");
    // Without a target locale only the single target counts.
    EXPECT_EQ(entries_of({{"b", single_other}}, std::nullopt)[0].msgstr, "fr text");
}

// Draft status moves an existing fuzzy flag to the front instead of adding a second: "c-format,
// fuzzy" becomes fuzzy, c-format. A unit that is not a draft keeps its flags as they are.
TEST(PoEntriesRebuild, DraftPutsFuzzyFirstOnce) {
    core::NativeUnit draft = unit("a", {{"flags", "c-format, fuzzy"}});
    draft.status = core::NativeStatus::draft;
    core::NativeUnit draft_twice = draft;
    auto entries = entries_of({{"a", draft}, {"b", unit("b", {{"flags", "x"}, {"po_entry_index", "1"}})}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].flags, (Lines{"fuzzy", "c-format"}));
    EXPECT_EQ(entries[1].flags, Lines{"x"});
    core::NativeUnit merged = unit("a2", {{"po_entry_index", "7"}});
    merged.status = core::NativeStatus::draft;
    // Two drafts that merge through index 7 must not each add the flag.
    auto twice = entries_of({{"x", merged}, {"y", merged}});
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].flags, Lines{"fuzzy"});
}

// References are separated by white space, and a comma ending a token is dropped while one inside
// it belongs to the path. Only digits after the last colon make a line number: "c.c:x" stays
// whole, and "x::" loses one colon and has an empty line.
TEST(PoEntriesRebuild, PreviousLinesAndReferences) {
    // The previous lines are the extension cut at every line feed, as the reader joined them.
    auto entries = entries_of({{"a", unit("a", {{"po_previous", "msgid \"x\"\r\n"}, {"references", "a.c:1, b.c c.c:x"}})},
                               {"b", unit("b", {{"po_previous", ""}, {"references", "a,b.c:2, x::"}})}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].previous, (Lines{"msgid \"x\"\r", ""}));
    EXPECT_EQ(entries[0].references, (std::vector<PoReference>{{"a.c", "1"}, {"b.c", ""}, {"c.c:x", ""}}));
    // An empty extension still means one empty previous line, not none.
    EXPECT_EQ(entries[1].previous, Lines{""});
    EXPECT_EQ(entries[1].references, (std::vector<PoReference>{{"a,b.c", "2"}, {"x:", ""}}));
}

// The late id "id3[1]" reduces to "id3", so the result has 20000 entries and not 20001. The entry
// keeps its place and its msgid s3 and takes only the translation from the late unit.
TEST(PoEntriesRebuild, ManyGroupKeysSpillTheRegistryAndKeepOrder) {
    std::vector<core::NativeUnitEntry> units;
    const int count = 20000;
    for (int i = 0; i < count; ++i) units.emplace_back("id" + std::to_string(i), unit("s" + std::to_string(i)));
    // A late unit of an early group still finds its entry.
    core::NativeUnit late = unit("late");
    late.target = "spät";
    units.emplace_back("id3[1]", late);
    auto entries = entries_of(std::move(units));
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(entries[19999].msgid, "s19999");
    EXPECT_EQ(entries[3].msgid, "s3");
    EXPECT_EQ(entries[3].msgstr, "spät");
    EXPECT_TRUE(entries_of({}).empty());
}

// ---- the file ----

using test_support::read_file;
using test_support::TempFile;

// Returns the exact bytes written for one entry. The file is read only after close has reported
// its result, so the string reflects the finished output.
std::string written(const PoEntry& entry) {
    TempFile scratch("");
    auto file = core::OutputFile::create(scratch.path());
    EXPECT_TRUE(file);
    core::OutputFile output = std::move(file).value();
    EXPECT_TRUE(write_po_entry(output, entry));
    EXPECT_TRUE(output.close());
    return read_file(scratch.path());
}

// The expected text fixes the order of the parts and the blank line that ends an entry. A line
// feed in a comment starts a new prefixed line, and a trailing one leaves an empty line with its
// prefix. In strings the tab, quote, line feed and backslash are escaped, while the byte 01 goes
// out as it is.
TEST(PoWriter, EntryLayout) {
    PoEntry entry;
    entry.translator_comments = {"two\nlines", "trailing\n"};
    entry.extracted_comments = {""};
    entry.references = {{"a.c", "10"}, {"b.c", ""}};
    entry.flags = {"c-format", "no-wrap"};
    entry.previous = {"msgid \"old\""};
    entry.msgctxt = "";
    entry.msgid = "tab\t\"q\"\nnl\x01";
    entry.msgstr = "s\\";
    EXPECT_EQ(written(entry),
              "# two\n# lines\n# trailing\n# \n#. \n#: a.c:10 b.c\n#, c-format, no-wrap\n#| msgid \"old\"\n"
              "msgctxt \"\"\nmsgid \"tab\\t\\\"q\\\"\\nnl\x01\"\nmsgstr \"s\\\\\"\n\n");
}

// A carriage return in a comment, alone or before a line feed, ends its line
// as a reader ends lines: the entry reads back with the comment's lines, and
// no blank line cuts its comments off from it.
TEST(PoWriter, CarriageReturnsInCommentsEndTheirLines) {
    PoEntry entry;
    entry.translator_comments = {"a\rb", "c\r\nd", "e\r"};
    // The first carriage return ends "x", the following pair ends an empty line, and "y" is the
    // third line.
    entry.extracted_comments = {"x\r\r\ny"};
    entry.previous = {"msgid \"old\"\r"};
    entry.msgid = "m";
    entry.msgstr = "t";
    const std::string text = written(entry);
    EXPECT_EQ(text, "# a\n# b\n# c\n# d\n# e\n# \n#. x\n#. \n#. y\n#| msgid \"old\"\n#| \nmsgid \"m\"\nmsgstr \"t\"\n\n");
    // Reading the text back in pieces of different sizes shows that the result does not depend on
    // where a read happens to stop.
    for (std::size_t size : test_support::k_read_sizes) {
        PoEntryParser parser("w.po", core::make_memory_source(text), size);
        auto read = parser.next_entry();
        ASSERT_TRUE(read) << read.error().message;
        // A successful read may still hold no entry, so this is checked before the fields are
        // used.
        ASSERT_TRUE(read.value().has_value()) << size;
        EXPECT_EQ(read.value()->translator_comments, (Lines{"a", "b", "c", "d", "e", ""})) << size;
        EXPECT_EQ(read.value()->extracted_comments, (Lines{"x", "", "y"})) << size;
        EXPECT_EQ(read.value()->previous, (Lines{"msgid \"old\"", ""})) << size;
        EXPECT_EQ(read.value()->msgstr, "t") << size;
    }
}

struct PluralCase {
    // An ordered map, so forms come out by rising index whatever order a case lists them in.
    std::map<std::uint32_t, std::string> forms;
    std::string msgstr_lines;
};

class PluralEntries : public testing::TestWithParam<PluralCase> {};

// Setting msgid_plural selects the numbered msgstr lines, even when no form is held.
TEST_P(PluralEntries, WriteEveryFormFromTheFirst) {
    PoEntry entry;
    entry.msgid = "one";
    entry.msgid_plural = "many";
    entry.msgstr_forms = GetParam().forms;
    EXPECT_EQ(written(entry), "msgid \"one\"\nmsgid_plural \"many\"\n" + GetParam().msgstr_lines + "\n");
}

// Gaps are filled up to the highest index held, and an empty map still gives form 0. The bound
// keeps an index such as 4294967295 from producing billions of empty lines.
INSTANTIATE_TEST_SUITE_P(
    PoWriter, PluralEntries,
    testing::Values(PluralCase{{{1, "viele"}, {0, "eins"}}, "msgstr[0] \"eins\"\nmsgstr[1] \"viele\"\n"},
                    // A missing first form or a gap is written empty.
                    PluralCase{{{2, "z"}}, "msgstr[0] \"\"\nmsgstr[1] \"\"\nmsgstr[2] \"z\"\n"},
                    PluralCase{{{0, "a"}, {2, "c"}}, "msgstr[0] \"a\"\nmsgstr[1] \"\"\nmsgstr[2] \"c\"\n"},
                    PluralCase{{}, "msgstr[0] \"\"\n"},
                    // Past the bound only the forms held.
                    PluralCase{{{4294967295u, "max"}, {10, "zehn"}},
                               "msgstr[10] \"zehn\"\nmsgstr[4294967295] \"max\"\n"}));

// The header is not part of the returned count. Its msgstr opens with an empty string followed by
// one quoted line per field, each ending in an escaped line feed. The JSON escape in X-Note is
// decoded to a plain quote and escaped again for the PO string.
TEST(PoWriter, DocumentWithoutUnitsIsTheHeaderAlone) {
    TempFile scratch("");
    PoExportRequest request;
    request.target_path = scratch.path();
    request.target_locale = "de";
    request.extensions = {{"po_header_flags", "fuzzy"}, {"po_header_translator_comments", "T"},
                          {"po_metadata_json", R"({"X-Note":"a\"b"})"}};
    auto count = write_po_document(std::move(request));
    ASSERT_TRUE(count);
    EXPECT_EQ(count.value(), 0u);
    EXPECT_EQ(read_file(scratch.path()),
              "# T\n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n\"X-Note: a\\\"b\\n\"\n"
              "\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Content-Transfer-Encoding: 8bit\\n\"\n"
              "\"Language: de\\n\"\n\n");
}

// The failure has to come before anything replaces the old content, even though there is a unit to
// write.
TEST(PoWriter, ABadHeaderLeavesTheTargetUntouched) {
    TempFile scratch("old");
    PoExportRequest request;
    request.target_path = scratch.path();
    request.extensions = {{"po_metadata_json", "[]"}};
    request.units.emplace_back("a", unit("a"));
    auto count = write_po_document(std::move(request));
    ASSERT_FALSE(count);
    EXPECT_EQ(read_file(scratch.path()), "old");
}

// On Linux each write to this device fails with ENOSPC. The error must carry the system's code
// through to the caller along with the io category.
TEST(PoWriter, AFullDeviceIsAnIoError) {
    PoExportRequest request;
    request.target_path = "/dev/full";
    // Distinct ids keep the units from merging, so the sources alone come to 200000 bytes of
    // output.
    for (int i = 0; i < 5000; ++i) request.units.emplace_back("id" + std::to_string(i), unit(std::string(40, 'x')));
    auto count = write_po_document(std::move(request));
    ASSERT_FALSE(count);
    EXPECT_TRUE(count.error().is(PoCode::io));
    EXPECT_EQ(count.error().os_error, ENOSPC);
}

}  // namespace
}  // namespace vemra::po
