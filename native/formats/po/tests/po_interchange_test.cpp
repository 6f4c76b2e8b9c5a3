// PO entries and headers as TMX and XLIFF, byte for byte: which x-po-*
// fields each unit carries and in which order, plural forms and their
// texts by mode, unit-id markers, the heads, and the checks that run before
// the output exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "vemra/interchange/errors.hpp"
#include "vemra/po/po_interchange.hpp"
#include "vemra/po/po_to_interchange.hpp"
#include "vemra/po/unit_id_marker.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using interchange::Format;

using test_support::TempFile;

// What one writer call puts into an otherwise empty file, and its result.
std::string written_bytes(Format format, const std::function<core::Result<std::uint64_t, core::Error>(InterchangeOutput&)>& write,
                          std::uint64_t* count = nullptr) {
    TempFile path;
    {
        // The block ends the life of the writer before the file is read back below, and finish is
        // called and checked before that.
        auto writer = interchange::open_interchange_output(path.path());
        EXPECT_TRUE(writer.ok());
        InterchangeOutput output{format, std::move(writer).value()};
        auto written = write(output);
        EXPECT_TRUE(written.ok());
        // The count is passed on when the caller asked for it and the write succeeded; otherwise
        // the variable of the caller keeps its value.
        if (count != nullptr && written) *count = written.value();
        EXPECT_TRUE(output.writer.finish().ok());
    }
    return path.bytes();
}

// An absent locale and an empty one are different inputs. In the XLIFF head an absent target
// leaves the target-language attribute out, while an empty one writes it with an empty value. An
// absent source is written as und in both formats.
core::InterchangeHeader languages(std::optional<std::string> source, std::optional<std::string> target) {
    core::InterchangeHeader header;
    header.source_locale = std::move(source);
    header.target_locale = std::move(target);
    return header;
}

// The default empty msgstr stands for an untranslated entry, which the writers give no target at
// all.
PoEntry singular(std::string msgid, std::string msgstr = {}) {
    PoEntry entry;
    entry.msgid = std::move(msgid);
    entry.msgstr = std::move(msgstr);
    return entry;
}

// The key of the map is the plural index, so a test can leave gaps or start above 0. The msgstr
// member stays empty, since plural entries take their texts from the forms.
PoEntry plural(std::map<std::uint32_t, std::string> forms) {
    PoEntry entry;
    entry.msgid = "file";
    entry.msgid_plural = "files";
    entry.msgstr_forms = std::move(forms);
    return entry;
}

// Takes the entry by value and returns the changed copy, so a table row can adjust one member
// inside a single expression.
PoEntry with(PoEntry entry, const std::function<void(PoEntry&)>& change) {
    change(entry);
    return entry;
}

TEST(PoPluralIndexes, AddsZeroAndSorts) {
    // Index 0 is in the result even when no form has it, but other gaps are not filled: a lone
    // form 2 gives 0 and 2, not 0, 1 and 2. A form with an empty text, such as 4 below, still
    // counts.
    EXPECT_EQ(po_plural_indexes(singular("a", "b")), std::vector<std::uint32_t>{0});
    EXPECT_EQ(po_plural_indexes(plural({})), std::vector<std::uint32_t>{0});
    EXPECT_EQ(po_plural_indexes(plural({{2, "x"}})), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(po_plural_indexes(plural({{0, "a"}, {1, "b"}, {4, ""}})), (std::vector<std::uint32_t>{0, 1, 4}));
    // A singular entry never looks at forms.
    EXPECT_EQ(po_plural_indexes(with(singular("a"), [](PoEntry& e) { e.msgstr_forms = {{3, "x"}}; })),
              std::vector<std::uint32_t>{0});
}

// One row of the text selection: an entry, a plural index and a mode go in, a source and an
// optional target come out. The name becomes part of the test name, so it must be unique in the
// table and made of letters, digits and underscores.
struct TextsCase {
    const char* name;
    PoEntry entry;
    std::uint32_t index;
    PoMode mode;
    std::string source;
    std::optional<std::string> target;
};

class PoEntryTextsTable : public ::testing::TestWithParam<TextsCase> {};

TEST_P(PoEntryTextsTable, ByMode) {
    const TextsCase& c = GetParam();
    PoEntryTexts texts = po_entry_texts(c.entry, c.index, c.mode);
    EXPECT_EQ(texts.source, c.source);
    EXPECT_EQ(texts.target.has_value(), c.target.has_value());
    // EXPECT does not stop the test when the check above fails, so both values are tested before
    // they are read.
    if (texts.target && c.target) {
        EXPECT_EQ(*texts.target, *c.target);
    }
}

// In gettext mode the source is msgid for index 0 and msgid_plural for the others, and the target
// is the text of that form, or none when it is empty or missing. In target_as_source mode the
// translation becomes the source, with msgid as the fallback, and no target is given. The source
// and auto_ modes give msgid alone. A plural entry ignores its msgstr: the last row sets one and
// still gets no target.
INSTANTIATE_TEST_SUITE_P(
    Modes, PoEntryTextsTable,
    ::testing::Values(TextsCase{"gettext", singular("a", "b"), 0, PoMode::gettext, "a", "b"},
                      TextsCase{"gettext_empty", singular("a"), 0, PoMode::gettext, "a", std::nullopt},
                      TextsCase{"target_as_source", singular("a", "b"), 0, PoMode::target_as_source, "b", std::nullopt},
                      TextsCase{"target_as_source_empty", singular("a"), 0, PoMode::target_as_source, "a",
                                std::nullopt},
                      TextsCase{"source", singular("a", "b"), 0, PoMode::source, "a", std::nullopt},
                      TextsCase{"auto", singular("a", "b"), 0, PoMode::auto_, "a", std::nullopt},
                      TextsCase{"plural_zero", plural({{0, "F"}, {1, "Fs"}}), 0, PoMode::gettext, "file", "F"},
                      TextsCase{"plural_one", plural({{0, "F"}, {1, "Fs"}}), 1, PoMode::gettext, "files", "Fs"},
                      TextsCase{"plural_missing", plural({{2, "F2"}}), 0, PoMode::gettext, "file", std::nullopt},
                      TextsCase{"plural_as_source", plural({{1, "Fs"}}), 1, PoMode::target_as_source, "Fs",
                                std::nullopt},
                      TextsCase{"plural_msgstr_ignored", with(plural({}), [](PoEntry& e) { e.msgstr = "x"; }), 0,
                                PoMode::gettext, "file", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One entry and the exact bytes it must become. A change in the order of properties, in escaping
// or in a state value therefore shows up as a failed row.
struct EntryCase {
    const char* name;
    Format format;
    PoEntry entry;
    // The number goes into the ids: 3 gives po-3 for a singular entry, and 7 gives po-7[0] and
    // po-7[1] for the forms of a plural one.
    std::uint64_t number;
    core::InterchangeHeader header;  // TMX only
    PoMode mode;
    // Counts the units written, not the entries: a plural entry with two forms gives 2.
    std::uint64_t count;
    std::string expected;
};

class PoEntryWriter : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PoEntryWriter, WritesTheUnits) {
    const EntryCase& c = GetParam();
    std::uint64_t count = 0;
    // The TMX writer needs the header for the language of each tuv. The XLIFF writer takes none,
    // since the languages stand on the file element that the head writes.
    std::string bytes = written_bytes(
        c.format,
        [&](InterchangeOutput& output) {
            return c.format == Format::tmx ? write_po_entry_tmx(output, c.entry, c.number, c.header, c.mode)
                                           : write_po_entry_xliff(output, c.entry, c.number, c.mode);
        },
        &count);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(count, c.count);
}

// Built with the encoder instead of being spelled out, so the rows below check that the writers
// turn a marker back into its unit id, here greeting.
const std::string k_marker = encode_unit_id_marker("greeting");

// Sets every kind of field the singular rows check. The empty msgctxt must appear as an empty
// element, because an empty context is not the same as none.
PoEntry full_entry() {
    PoEntry entry = singular("Hi & <you>", "Hallo");
    entry.msgctxt = "";
    entry.flags = {"fuzzy", "c-format"};
    entry.references = {{"a.c", "10"}, {"b.c", ""}};
    entry.translator_comments = {"t1"};
    // The first marker becomes the unit id greeting, and the second is left out of the output. The
    // last text begins like a marker but is not accepted as one, so it stays an ordinary comment
    // next to x1.
    entry.extracted_comments = {"x1", k_marker, encode_unit_id_marker("second"), "vemra-unit-id-v1:4"};
    entry.previous = {"msgid \"Hi\""};
    return entry;
}

// TMX puts the unit id before msgid, XLIFF after it. TMX writes comments both as properties and as
// notes, XLIFF as notes alone. The notes of a plural entry stand on its first form, while the TMX
// comment properties are repeated on each form. The state needs-translation takes a flag that is
// exactly fuzzy: fuzzy-ish and Fuzzy leave it at translated. TMX drops the target when no target
// locale is known. In the gap row form 2 alone gives the units 0 and 2, and unit 0 has no target.
INSTANTIATE_TEST_SUITE_P(
    Entries, PoEntryWriter,
    ::testing::Values(
        EntryCase{"tmx_singular", Format::tmx, singular("Hello", "Hallo"), 3, languages("en", "de"), PoMode::gettext, 1,
                  "<tu tuid=\"po-3\"><prop type=\"x-po-msgid\">Hello</prop><tuv xml:lang=\"en\"><seg>Hello</seg></tuv>"
                  "<tuv xml:lang=\"de\"><seg>Hallo</seg></tuv></tu>"},
        EntryCase{"tmx_no_target_locale", Format::tmx, singular("Hello", "Hallo"), 0, languages(std::nullopt, std::nullopt),
                  PoMode::gettext, 1,
                  "<tu tuid=\"po-0\"><prop type=\"x-po-msgid\">Hello</prop><tuv xml:lang=\"und\"><seg>Hello</seg></tuv>"
                  "</tu>"},
        EntryCase{"tmx_empty_msgstr", Format::tmx, singular("Hello"), 0, languages("en", "de"), PoMode::gettext, 1,
                  "<tu tuid=\"po-0\"><prop type=\"x-po-msgid\">Hello</prop><tuv xml:lang=\"en\"><seg>Hello</seg></tuv>"
                  "</tu>"},
        EntryCase{"tmx_source_mode", Format::tmx, singular("Hello", "Hallo"), 0, languages("en", "de"), PoMode::source, 1,
                  "<tu tuid=\"po-0\"><prop type=\"x-po-msgid\">Hello</prop><tuv xml:lang=\"en\"><seg>Hello</seg></tuv>"
                  "</tu>"},
        EntryCase{"tmx_full", Format::tmx, full_entry(), 1, languages("en", "de"), PoMode::gettext, 1,
                  "<tu tuid=\"po-1\"><prop type=\"x-vemra-unit-id\">greeting</prop>"
                  "<prop type=\"x-po-msgid\">Hi &amp; &lt;you&gt;</prop><prop type=\"x-po-msgctxt\"></prop>"
                  "<prop type=\"x-po-flags\">fuzzy, c-format</prop><prop type=\"x-po-references\">a.c:10 b.c</prop>"
                  "<prop type=\"x-po-translator-comment\">t1</prop><prop type=\"x-po-extracted-comment\">x1</prop>"
                  "<prop type=\"x-po-extracted-comment\">vemra-unit-id-v1:4</prop>"
                  "<prop type=\"x-po-previous\">msgid &quot;Hi&quot;</prop><note>t1</note><note>x1</note>"
                  "<note>vemra-unit-id-v1:4</note><tuv xml:lang=\"en\"><seg>Hi &amp; &lt;you&gt;</seg></tuv>"
                  "<tuv xml:lang=\"de\"><seg>Hallo</seg></tuv></tu>"},
        EntryCase{"tmx_plural", Format::tmx,
                  with(plural({{0, "Datei"}, {1, "Dateien"}}), [](PoEntry& e) { e.translator_comments = {"t"}; }), 7,
                  languages("en", "de"), PoMode::gettext, 2,
                  "<tu tuid=\"po-7[0]\"><prop type=\"x-po-msgid\">file</prop>"
                  "<prop type=\"x-po-msgid-plural\">files</prop><prop type=\"x-po-plural-index\">0</prop>"
                  "<prop type=\"x-po-entry-index\">7</prop><prop type=\"x-po-translator-comment\">t</prop>"
                  "<note>t</note><tuv xml:lang=\"en\"><seg>file</seg></tuv><tuv xml:lang=\"de\"><seg>Datei</seg></tuv>"
                  "</tu><tu tuid=\"po-7[1]\"><prop type=\"x-po-msgid\">file</prop>"
                  "<prop type=\"x-po-msgid-plural\">files</prop><prop type=\"x-po-plural-index\">1</prop>"
                  "<prop type=\"x-po-entry-index\">7</prop><prop type=\"x-po-translator-comment\">t</prop>"
                  "<tuv xml:lang=\"en\"><seg>files</seg></tuv><tuv xml:lang=\"de\"><seg>Dateien</seg></tuv></tu>"},
        EntryCase{"xliff_singular", Format::xliff, singular("Hello", "Hallo"), 3, {}, PoMode::gettext, 1,
                  "<trans-unit id=\"po-3\"><source>Hello</source><target state=\"translated\">Hallo</target>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">Hello</context></context-group></trans-unit>"},
        EntryCase{"xliff_fuzzy_word_inside", Format::xliff,
                  with(singular("a", "b"), [](PoEntry& e) { e.flags = {"fuzzy-ish", "Fuzzy"}; }), 0, {},
                  PoMode::gettext, 1,
                  "<trans-unit id=\"po-0\"><source>a</source><target state=\"translated\">b</target>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">a</context>"
                  "<context context-type=\"x-po-flags\">fuzzy-ish, Fuzzy</context></context-group></trans-unit>"},
        EntryCase{"xliff_target_as_source", Format::xliff, singular("a", "b"), 0, {}, PoMode::target_as_source, 1,
                  "<trans-unit id=\"po-0\"><source>b</source>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">a</context></context-group></trans-unit>"},
        EntryCase{"xliff_full", Format::xliff, full_entry(), 2, {}, PoMode::gettext, 1,
                  "<trans-unit id=\"po-2\"><source>Hi &amp; &lt;you&gt;</source>"
                  "<target state=\"needs-translation\">Hallo</target>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">Hi &amp; &lt;you&gt;</context>"
                  "<context context-type=\"x-vemra-unit-id\">greeting</context>"
                  "<context context-type=\"x-po-msgctxt\"></context>"
                  "<context context-type=\"x-po-flags\">fuzzy, c-format</context>"
                  "<context context-type=\"x-po-references\">a.c:10 b.c</context>"
                  "<context context-type=\"x-po-previous\">msgid &quot;Hi&quot;</context></context-group>"
                  "<note from=\"po-translator\">t1</note><note from=\"developer\">x1</note>"
                  "<note from=\"developer\">vemra-unit-id-v1:4</note></trans-unit>"},
        EntryCase{"xliff_plural_gap", Format::xliff,
                  with(plural({{2, "F2"}}), [](PoEntry& e) { e.extracted_comments = {"x"}; }), 4, {},
                  PoMode::gettext, 2,
                  "<group id=\"po-4\" restype=\"x-gettext-plurals\"><trans-unit id=\"po-4[0]\"><source>file</source>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">file</context>"
                  "<context context-type=\"x-po-msgid-plural\">files</context>"
                  "<context context-type=\"x-po-plural-index\">0</context>"
                  "<context context-type=\"x-po-entry-index\">4</context></context-group>"
                  "<note from=\"developer\">x</note></trans-unit><trans-unit id=\"po-4[2]\"><source>files</source>"
                  "<target state=\"translated\">F2</target>"
                  "<context-group name=\"vemra-gettext\" purpose=\"information\">"
                  "<context context-type=\"x-po-msgid\">file</context>"
                  "<context context-type=\"x-po-msgid-plural\">files</context>"
                  "<context context-type=\"x-po-plural-index\">2</context>"
                  "<context context-type=\"x-po-entry-index\">4</context></context-group></trans-unit></group>"}),
    [](const auto& info) { return std::string(info.param.name); });

PoHeader full_header() {
    PoHeader header;
    // Language is given twice, and the metadata JSON must keep the later value. Its line break
    // tests two layers of escaping: JSON writes it as a backslash and n, then the quotes around
    // the value are escaped for XML.
    header.fields = {{"Project-Id-Version", "P"}, {"Language", "de"}, {"Language", "fr\n"}};
    header.translator_comments = {"a", "b"};
    header.flags = {"fuzzy", "c-format"};
    return header;
}

// One head in one format. The expected bytes end with an open body, since the entries follow it in
// a real file.
struct HeadCase {
    const char* name;
    Format format;
    PoHeader po_header;
    core::InterchangeHeader header;
    std::string expected;
};

class PoHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(PoHead, WritesTheHead) {
    const HeadCase& c = GetParam();
    // The head writers return a bare status, but written_bytes wants a count, so success is turned
    // into 0. The return type is spelled out because the two return statements have different
    // types.
    std::string bytes = written_bytes(c.format, [&](InterchangeOutput& output) -> core::Result<std::uint64_t, core::Error> {
        core::Status written = c.format == Format::tmx ? write_po_tmx_head(output, c.po_header, c.header)
                                                 : write_po_xliff_head(output, "rel/m.po", c.po_header, c.header);
        if (!written) return core::err(written.error());
        return std::uint64_t{0};
    });
    EXPECT_EQ(bytes, c.expected);
}

// A list that is empty gets no property, and an XLIFF header with nothing to say gets no
// prop-group either. The JSON keys come out sorted, and lists are joined with line breaks. The TMX
// head names the source language alone: the target de of the first row does not appear in it.
INSTANTIATE_TEST_SUITE_P(
    Heads, PoHead,
    ::testing::Values(
        HeadCase{"tmx_empty", Format::tmx, PoHeader{}, languages(std::nullopt, "de"),
                 "<tmx version=\"1.4\"><header creationtool=\"vemra\" creationtoolversion=\"0.5.3\" segtype=\"sentence\" "
                 "o-tmf=\"vemra-gettext\" adminlang=\"und\" srclang=\"und\" datatype=\"text\"></header><body>"},
        HeadCase{"tmx_full", Format::tmx, full_header(), languages("en", "de"),
                 "<tmx version=\"1.4\"><header creationtool=\"vemra\" creationtoolversion=\"0.5.3\" segtype=\"sentence\" "
                 "o-tmf=\"vemra-gettext\" adminlang=\"en\" srclang=\"en\" datatype=\"text\">"
                 "<prop type=\"x-po-metadata-json\">{&quot;Language&quot;:&quot;fr\\n&quot;,&quot;Project-Id-Version&quot;:&quot;P&quot;}</prop>"
                 "<prop type=\"x-po-header-translator-comments\">a\nb</prop>"
                 "<prop type=\"x-po-header-flags\">fuzzy\nc-format</prop></header><body>"},
        HeadCase{"xliff_empty", Format::xliff, PoHeader{}, languages(std::nullopt, std::nullopt),
                 "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                 "<file original=\"rel/m.po\" datatype=\"gettext\" source-language=\"und\"><header></header><body>"},
        HeadCase{"xliff_comments_only", Format::xliff,
                 [] {
                     // Sets just the previous lines, so the group must be written without a
                     // metadata property. The empty target locale in the same row must still give
                     // an attribute.
                     PoHeader header;
                     header.previous = {"p"};
                     return header;
                 }(),
                 languages("en", ""),
                 "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                 "<file original=\"rel/m.po\" datatype=\"gettext\" source-language=\"en\" target-language=\"\">"
                 "<header><prop-group name=\"vemra-gettext-header\"><prop prop-type=\"x-po-header-previous\">p</prop>"
                 "</prop-group></header><body>"},
        HeadCase{"xliff_full", Format::xliff, full_header(), languages("en", "de"),
                 "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                 "<file original=\"rel/m.po\" datatype=\"gettext\" source-language=\"en\" target-language=\"de\">"
                 "<header><prop-group name=\"vemra-gettext-header\">"
                 "<prop prop-type=\"x-po-metadata-json\">{&quot;Language&quot;:&quot;fr\\n&quot;,&quot;Project-Id-Version&quot;:&quot;P&quot;}</prop>"
                 "<prop prop-type=\"x-po-header-translator-comments\">a\nb</prop>"
                 "<prop prop-type=\"x-po-header-flags\">fuzzy\nc-format</prop></prop-group></header><body>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeadCheckCase {
    const char* name;
    PoHeader po_header;
    std::optional<std::string> source;
    std::optional<std::string> target;
    // The full message is compared here, not a prefix, because it names both the text at fault and
    // the character.
    std::string message;  // empty: passes
};

class PoHeadCheck : public ::testing::TestWithParam<HeadCheckCase> {};

// The check stops at the first bad text, so the message shows which one it looked at first.
TEST_P(PoHeadCheck, FirstFailureInOrder) {
    const HeadCheckCase& c = GetParam();
    auto checked = check_po_head_texts(c.po_header, c.source, c.target);
    if (c.message.empty()) {
        EXPECT_TRUE(checked.ok());
    } else {
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().message, c.message);
    }
}

// Flags stand in for the header comments here: a bad flag is reported as a PO header comment.
PoHeader header_with(core::NativeExtensions fields, std::vector<std::string> flags = {}) {
    PoHeader header;
    header.fields = std::move(fields);
    header.flags = std::move(flags);
    return header;
}

// Several rows hold two bad texts to pin the order: the key goes before its value, the fields
// before the comments, the comments before the source locale, and that before the target locale.
// In the comment row, for example, the source locale is bad as well, yet U+000B from the flag is
// reported. The bytes EF BF BE in the last row are U+FFFE, which XML 1.0 does not allow although
// it is valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Checks, PoHeadCheck,
    ::testing::Values(
        HeadCheckCase{"clean", header_with({{"K", "V"}}, {"f"}), "en", "de", ""},
        HeadCheckCase{"key_before_value", header_with({{"K\x01", "V\x02"}}), std::nullopt, std::nullopt,
                      "PO metadata key contains U+0001"},
        HeadCheckCase{"value", header_with({{"K", "V\x01"}}), std::nullopt, std::nullopt,
                      "PO metadata value contains U+0001"},
        HeadCheckCase{"fields_before_comments", header_with({{"K", "\x02"}}, {"\x01"}), std::nullopt, std::nullopt,
                      "PO metadata value contains U+0002"},
        HeadCheckCase{"comment", header_with({}, {"\x0b"}), "\x01", std::nullopt, "PO header comment contains U+000B"},
        HeadCheckCase{"source_locale", header_with({}), "e\x01", "\x02", "PO source locale contains U+0001"},
        HeadCheckCase{"target_locale", header_with({}), "en", "d\xEF\xBF\xBE", "PO target locale contains U+FFFE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a target the unit is untranslated; this is not the same as a target with empty text.
core::NativeUnit unit(std::string source, std::optional<std::string> target = std::nullopt) {
    core::NativeUnit native;
    native.source = std::move(source);
    native.target = std::move(target);
    return native;
}

// A request that would succeed but for its units, which each test adds, and the one change a fault
// row makes to it.
PoInterchangeRequest request_for(const std::string& path, Format format) {
    PoInterchangeRequest request;
    request.target_path = path;
    request.format = format;
    request.source_locale = "en";
    request.target_locale = "de";
    return request;
}

TEST(WritePoInterchange, CountsEveryFormAndWritesTheWholeFile) {
    TempFile path;
    PoInterchangeRequest request = request_for(path.path(), Format::tmx);
    request.units.emplace_back("one", unit("one", "eins"));
    request.units.emplace_back("two", unit("two"));
    request.units.emplace_back("file[0]", unit("file", "Datei"));
    core::NativeUnit form = unit("files", "Dateien");
    // The optional plural must hold a value before its variant can be set.
    form.plural = core::NativePlural{};
    form.plural->variant = "files";
    request.units.emplace_back("file[1]", form);
    // The unit file[0] was added before the plural data existed, so it gets the same data here.
    // Both units then carry it.
    request.units[2].second.plural = form.plural;
    auto written = write_po_interchange(std::move(request));
    ASSERT_TRUE(written.ok()) << written.error().message;
    const std::string bytes = path.bytes();
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><tmx version=\"1.4\"><header ", 0), 0u);
    // The closing tags and the line break behind them are 14 characters: 7 for body, 6 for tmx and
    // 1 for the break.
    EXPECT_EQ(bytes.substr(bytes.size() - 14), "</body></tmx>\n");
    // Forced header fields travel in the head.
    EXPECT_NE(bytes.find("&quot;Content-Type&quot;:&quot;text/plain; charset=UTF-8&quot;"), std::string::npos);
    // The request sets no header fields of its own, so this value comes from the target locale.
    // The quotes are searched in escaped form because the JSON stands inside an XML element.
    EXPECT_NE(bytes.find("&quot;Language&quot;:&quot;de&quot;"), std::string::npos);
    // Two plain units and the two plural forms make 4.
    EXPECT_EQ(written.value(), 4u) << bytes;
}

struct RequestFaultCase {
    const char* name;
    // Applied to a request that is otherwise valid, so the expected message can be traced to this
    // one change.
    std::function<void(PoInterchangeRequest&)> change;
    std::string message;  // the message, or its start
};

class WritePoInterchangeFault : public ::testing::TestWithParam<RequestFaultCase> {};

TEST_P(WritePoInterchangeFault, LeavesTheTargetUntouched) {
    const RequestFaultCase& c = GetParam();
    // Runs twice: a file that exists must keep its bytes, and a file that does not exist must not
    // be created. Both hold only if all checks run before the output is opened.
    for (bool exists : {true, false}) {
        TempFile path;
        if (exists) {
            test_support::write_file(path.path(), "old bytes");
        } else {
            // The temporary file is removed first, so that a file found at this path afterwards
            // could only come from the call under test.
            std::remove(path.path().c_str());
        }
        PoInterchangeRequest request = request_for(path.path(), Format::xliff);
        request.units.emplace_back("a", unit("a", "b"));
        c.change(request);
        auto written = write_po_interchange(std::move(request));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message.rfind(c.message, 0), 0u) << written.error().message;
        struct stat info {};
        if (exists) {
            EXPECT_EQ(path.bytes(), "old bytes");
        } else {
            // A stat that fails means there is still nothing at the path.
            EXPECT_NE(::stat(path.path().c_str(), &info), 0);
        }
    }
}

// The metadata row is valid JSON whose escape decodes to U+0001, so it passes the parser and is
// caught by the character check. In the flags row the bad character stands in the second line. The
// locale row starts with 0x7F, which XML 1.0 allows, so the message names U+0001 instead. The last
// row shows that the entries are checked before the file is touched, not just the head.
INSTANTIATE_TEST_SUITE_P(
    Faults, WritePoInterchangeFault,
    ::testing::Values(
        RequestFaultCase{"bad_metadata_json",
                         [](PoInterchangeRequest& r) { r.extensions = {{"po_metadata_json", "[1]"}}; },
                         "invalid po_metadata_json extension: "},
        RequestFaultCase{"metadata_value",
                         [](PoInterchangeRequest& r) { r.extensions = {{"po_metadata_json", "{\"K\":\"\\u0001\"}"}}; },
                         "PO metadata value contains U+0001"},
        RequestFaultCase{"header_comment",
                         [](PoInterchangeRequest& r) { r.extensions = {{"po_header_flags", "ok\n\x1f"}}; },
                         "PO header comment contains U+001F"},
        RequestFaultCase{"source_locale", [](PoInterchangeRequest& r) { r.source_locale = "e\x01"; },
                         "PO source locale contains U+0001"},
        // The target locale is also the forced Language field, which is checked first.
        RequestFaultCase{"target_locale_as_language", [](PoInterchangeRequest& r) { r.target_locale = "\x7f\x01"; },
                         "PO metadata value contains U+0001"},
        RequestFaultCase{"entry_msgid", [](PoInterchangeRequest& r) { r.units[0].second.source = "a\x01"; },
                         "PO msgid contains U+0001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritePoInterchange, AnUncreatableTargetIsAnIoError) {
    const test_support::TempDir dir;
    // The request has no units and nothing wrong in its texts, so the checks pass and the failure
    // comes from creating the file.
    PoInterchangeRequest request = request_for(dir.absent("x.tmx"), Format::tmx);
    auto written = write_po_interchange(std::move(request));
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(interchange::InterchangeCode::io));
}

}  // namespace
}  // namespace vemra::po
