// The PO reader: the same units and the same faults at every read-buffer
// size and batch size, and its states.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/po/charset.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/reader.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using test_support::k_batch_sizes;
using test_support::k_read_sizes;

// The units read before a fault stay here beside its message, so a test can check both how far the
// reader got and why it stopped.
struct Outcome {
    std::vector<core::NativeUnitEntry> units;
    std::string error;  // empty when the file read to its end
};

// Drains a reader over `bytes` and gives back everything it produced. A failure to open and a
// failure in a later batch land in the same field, so a test need not know which call reports a
// fault. The name "b.po" passed here is why the expected messages in this file begin with "b.po:"
// and a line number.
Outcome read_all(const std::string& bytes, std::size_t buffer_bytes, std::size_t batch_size,
                 PoMode mode = PoMode::gettext) {
    Outcome outcome;
    auto reader = PoReader::open_bytes("b.po", bytes, std::nullopt, std::string("ru"), mode, {buffer_bytes});
    if (!reader) {
        outcome.error = reader.error().message;
        return outcome;
    }
    while (true) {
        auto batch = reader.value().read_batch(batch_size);
        if (!batch) {
            outcome.error = batch.error().message;
            return outcome;
        }
        // Only an empty batch means the end. A batch smaller than `batch_size` is accepted and the
        // loop goes on, so the reader is free to hand out fewer units than asked for.
        if (batch.value().empty()) return outcome;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // function returns an Outcome.
        EXPECT_LE(batch.value().size(), batch_size);
        for (auto& unit : batch.value()) outcome.units.push_back(std::move(unit));
    }
}

// Multi-byte text everywhere, CR LF and LF, a plural entry of three forms, a
// marker, an obsolete entry and continuation lines.
const std::string k_catalogue =
    "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\r\n"
    "msgid \"\"\r\n"
    "msgstr \"\"\r\n"
    "\"Language: ru\\n\"\r\n"
    "\"Plural-Forms: nplurals=3;\\n\"\r\n"
    "\r\n"
    "#. vemra-unit-id-v1:d0bad0bb\n"
    "#: \xE4\xB8\xAD.c:1\n"
    "msgid \"\xE4\xB8\xAD\xE6\x96\x87\"\n"
    "msgstr \"\xF0\x9F\x98\x80\"\n"
    "\n"
    "#, fuzzy\n"
    "msgid \"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\"\n"
    "msgid_plural \"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B\"\n"
    "msgstr[0] \"\\320\\260\"\n"
    "msgstr[1] \"\xD0\xB1\"\n"
    "  \"\xD0\xB2\"\n"
    "msgstr[2] \"\xD0\xB3\"\n"
    "\n"
    "#~ msgid \"old\"\n"
    "\n"
    "msgid \"last\"";

TEST(PoReader, SameUnitsAtEveryBufferAndBatchSize) {
    // The catalogue is checked by hand once, at the default buffer and with a batch larger than
    // its five units. The loops below then only have to compare other sizes with this result.
    const Outcome expected = read_all(k_catalogue, core::k_read_buffer_bytes, 256);
    ASSERT_EQ(expected.error, "");
    // One unit from the entry with the marker, three from the plural entry (one for each msgstr
    // form) and one from "last". The header and the obsolete "#~" entry give none.
    ASSERT_EQ(expected.units.size(), 5u);
    // The hex digits d0bad0bb of the marker are the bytes D0 BA D0 BB, and they become the id in
    // place of the entry's own msgid.
    EXPECT_EQ(expected.units[0].first, "\xD0\xBA\xD0\xBB");  // from the marker
    EXPECT_EQ(expected.units[1].first, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
    // The first plural form keeps the bare msgid as its id, and the later forms add their index,
    // so msgstr[1] gets "[1]". Without the suffix the three units would share one id.
    EXPECT_EQ(expected.units[2].first, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB[1]");
    EXPECT_EQ(expected.units[1].second.source, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
    // The file writes this letter as octal escapes: \320 is 0xD0 and \260 is 0xB0, which together
    // make one UTF-8 character. The escapes must therefore be joined as bytes, not turned into one
    // character each.
    EXPECT_EQ(expected.units[1].second.target, std::optional<std::string>("\xD0\xB0"));
    // The second half comes from the indented continuation literal on the next line, joined on
    // with nothing between.
    EXPECT_EQ(expected.units[2].second.target, std::optional<std::string>("\xD0\xB1\xD0\xB2"));
    // The unit of msgstr[2], the third of the three forms the header declares, with "ru" passed as
    // the language.
    EXPECT_EQ(expected.units[3].second.plural->category, core::NativePluralCategory::many);
    EXPECT_EQ(expected.units[4].first, "last");
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(k_catalogue, buffer, batch);
            EXPECT_EQ(got.error, "") << buffer << "/" << batch;
            EXPECT_EQ(got.units, expected.units) << buffer << "/" << batch;
        }
    }
}

// The "references" extension of each unit: for the first entry (read before
// the first batch), for references over several lines, for references of
// comments that belong to nothing, and for an entry with none after them.
TEST(PoReader, ReferencesExtensionOfEveryEntry) {
    // U+3000 (E3 80 80) stands between one.c:2 and two.c, to show that it separates references as
    // a plain space does. At a one-byte read it also arrives in pieces.
    const std::string bytes =
        "#: first.c:1 x:\n"
        "msgid \"a\"\n"
        "\n"
        "#: one.c:2\xE3\x80\x80two.c\n"
        "#:   \n"
        "#: :5 a,b:3 ::\n"
        "msgid \"b\"\n"
        "msgid_plural \"bs\"\n"
        "msgstr[0] \"x\"\n"
        "msgstr[1] \"y\"\n"
        "\n"
        "#: stray.c:9\n"
        "\n"
        "msgid \"c\"\n"
        "\n"
        "#: d.c:4\n"
        "msgid \"d\"\n";
    // Tells a unit without the extension (nullopt) from one whose extension is an empty string,
    // which a plain string result could not do.
    auto references_of = [](const core::NativeUnit& unit) -> std::optional<std::string> {
        for (const auto& [key, value] : unit.extensions) {
            if (key == "references") return value;
        }
        return std::nullopt;
    };
    using Texts = std::vector<std::optional<std::string>>;
    // References are joined with ", " across lines, and the blank "#:" line adds nothing. A token
    // that ends in a colon comes out with one more: "x:" gives "x::" and "::" gives ":::", while
    // ":5" and "a,b:3" stay as they are. Entry "b" has two plural forms, so its text appears
    // twice. The block with stray.c:9 is cut off from "c" by a blank line, which leaves "c" with
    // no references.
    const Texts expected = {"first.c:1, x::", "one.c:2, two.c, :5, a,b:3, :::", "one.c:2, two.c, :5, a,b:3, :::",
                            std::nullopt, "d.c:4"};
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            const Outcome got = read_all(bytes, buffer, batch);
            ASSERT_EQ(got.error, "") << buffer << "/" << batch;
            Texts texts;
            for (const auto& [id, unit] : got.units) texts.push_back(references_of(unit));
            EXPECT_EQ(texts, expected) << buffer << "/" << batch;
        }
    }
}

// The corpus files: the same units and the same fault at every buffer and batch size.
class CorpusFiles : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusFiles, ReadAlikeAtEveryBufferAndBatchSize) {
    const std::string bytes = test_support::read_file(GetParam().string());
    // The baseline is the reader's own result at the default buffer, not a stored expectation. A
    // seed that fails to read is therefore fine here, as long as it fails with the same message
    // after the same units at the other sizes.
    const Outcome whole = read_all(bytes, core::k_read_buffer_bytes, 256);
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(bytes, buffer, batch);
            EXPECT_EQ(got.error, whole.error) << buffer << "/" << batch;
            EXPECT_EQ(got.units, whole.units) << buffer << "/" << batch;
        }
    }
}

// Each test is named after its seed file's stem. GoogleTest accepts only letters, digits and
// underscores there and wants the names unique, so new seed files must be named to suit.
INSTANTIATE_TEST_SUITE_P(Seeds, CorpusFiles, ::testing::ValuesIn(test_support::corpus_files("formats/po", "seeds")),
                         [](const auto& info) { return info.param.stem().string(); });

TEST(PoReader, SameFaultAfterTheSameUnitsAtEveryBufferAndBatchSize) {
    const std::string bytes = k_catalogue + "\n\n# \xC3\xA9\nmsgid \"x\"\nmsgstr \"\\x\"\n";
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(bytes, buffer, batch);
            // The five good units must arrive even when the batch has room for the faulty entry
            // too; a fault may not swallow units already read in the same call.
            EXPECT_EQ(got.units.size(), 5u) << buffer << "/" << batch;
            EXPECT_EQ(got.error, "b.po:26: PO hexadecimal escape has no digits") << buffer << "/" << batch;
        }
    }
}

TEST(PoReader, StatesAfterTheEndAndAfterClose) {
    auto opened = PoReader::open_bytes("s.po", "msgid \"a\"\n\nmsgid \"b\"\n", std::nullopt, std::nullopt,
                                       PoMode::auto_);
    ASSERT_TRUE(opened.ok());
    PoReader reader = std::move(opened).value();
    // Opened with auto_, the reader reports the mode it settled on, not the one it was given.
    EXPECT_EQ(reader.mode(), PoMode::gettext);
    EXPECT_EQ(reader.read_batch(1).value().size(), 1u);
    EXPECT_FALSE(reader.closed());
    EXPECT_EQ(reader.read_batch(1).value().size(), 1u);
    // The reader counts as closed as soon as the last unit is handed out, without a further call
    // that finds nothing. After the first of the two units it was still open.
    EXPECT_TRUE(reader.closed());
    // Reaching the end is not an error: further reads give empty batches, which is what the loop
    // in read_all relies on.
    EXPECT_TRUE(reader.read_batch(1).value().empty());
    // The batch size is checked even after the end, so zero gives an error and not one more empty
    // batch.
    EXPECT_TRUE(reader.read_batch(0).error().is(core::CoreCode::invalid_argument));
    // An explicit close differs from reaching the end: the same read that gave an empty batch
    // above now fails with `closed`.
    reader.close();
    auto closed = reader.read_batch(1);
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().is(core::CoreCode::closed));
    EXPECT_EQ(closed.error().message, "native PO reader is closed");
    // The header can still be read after the close, and it records the resolved mode, gettext, not
    // auto_.
    EXPECT_EQ(reader.header().extensions,
              (core::NativeExtensions{{"input_format", "po"}, {"po_import_mode", "gettext"}}));
}

// Files in the charset their header declares: read as the same UTF-8 text
// at every read size (a character split between two reads included), or
// refused with the charset named at its line.
struct CharsetCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> units;  // source, target
    std::string error;
};

std::string header_declaring(std::string_view charset) {
    return "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" + std::string(charset) + "\\n\"\n";
}

// `text` with every line ending in a CR alone.
std::string with_cr_line_ends(std::string text) {
    // Only real line ends change. The \n inside a PO literal is a backslash and a letter at this
    // point, so the header text keeps its escapes.
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

const CharsetCase k_charset_cases[] = {
    {"latin1",
     "# Caf\xE9 team\n" + header_declaring("ISO-8859-1") + "\"Last-Translator: Jos\xE9\\n\"\n\n#. caf\xE9\n"
     "msgid \"caf\xE9\"\nmsgstr \"Kaff\xE9" "e \xFC" "ber\"\n",
     {{"caf\xC3\xA9", "Kaff\xC3\xA9" "e \xC3\xBC" "ber"}}, ""},
    {"latin1_alias_split_over_literals",
     "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; \"\n\"CHARSET=latin1\\n\"\n\n"
     "msgid \"\xC0 bient\xF4t\"\nmsgstr \"\xE0 plus\"\n",
     {{"\xC3\x80 bient\xC3\xB4t", "\xC3\xA0 plus"}}, ""},
    {"windows_1252", header_declaring("CP1252") + "\nmsgid \"price\"\nmsgstr \"\x80 5\"\n",
     {{"price", "\xE2\x82\xAC 5"}}, ""},
    // Second bytes that are backslashes: one before a closing quote, one in the header.
    {"shift_jis",
     header_declaring("Shift_JIS") + "\"Last-Translator: \x95\x5C \x83\x5C\\n\"\n\n"
     "msgid \"Table\"\nmsgstr \"\x95\x5C\"\n\nmsgid \"Software\"\n"
     "msgstr \"\x83\x5C\x83t\x83g \x97\x5C\x92m\"\n",
     {{"Table", "\xE8\xA1\xA8"}, {"Software", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88 \xE4\xBA\x88\xE7\x9F\xA5"}}, ""},
    {"big5", header_declaring("Big5") + "\nmsgid \"a\\\\b\"\nmsgstr \"\xA4\x5C\xAB\x5C\"\n",
     {{"a\\b", "\xE4\xB9\x88\xE4\xBF\x9E"}}, ""},
    {"gbk", header_declaring("GBK") + "\nmsgid \"x\"\nmsgstr \"\x81\x5C\"\n", {{"x", "\xE4\xB9\x97"}}, ""},
    {"euc_jp", header_declaring("EUC-JP") + "\nmsgid \"Japan\"\nmsgstr \"\xC6\xFC\xCB\xDC\"\n",
     {{"Japan", "\xE6\x97\xA5\xE6\x9C\xAC"}}, ""},
    // After a block of comments that belongs to no entry.
    {"header_after_a_dropped_block", "# a\n#, fuzzy\n\n" + header_declaring("ISO-8859-15") +
     "\nmsgid \"euro\"\nmsgstr \"\xA4\"\n", {{"euro", "\xE2\x82\xAC"}}, ""},
    // Read as they are: a template, ASCII, UTF-8 by another name, a byte order mark, no header.
    {"template", header_declaring("CHARSET") + "\nmsgid \"\xC3\xA9\"\nmsgstr \"\"\n", {{"\xC3\xA9", "<none>"}}, ""},
    {"ascii", header_declaring("ASCII") + "\nmsgid \"\xC3\xA9\"\nmsgstr \"x\"\n", {{"\xC3\xA9", "x"}}, ""},
    {"utf8_alias", header_declaring("utf8") + "\nmsgid \"\xC3\xA9\"\nmsgstr \"x\"\n", {{"\xC3\xA9", "x"}}, ""},
    {"bom", "\xEF\xBB\xBF" + header_declaring("ISO-8859-1") + "\nmsgid \"\xC3\xA9\"\nmsgstr \"x\"\n",
     {{"\xC3\xA9", "x"}}, ""},
    {"no_header", "msgid \"Content-Type: charset=ISO-8859-1\"\nmsgstr \"\xC3\xA9\"\n",
     {{"Content-Type: charset=ISO-8859-1", "\xC3\xA9"}}, ""},
    {"unknown", header_declaring("klingon") + "\nmsgid \"a\"\nmsgstr \"b\"\n", {},
     "b.po:3: unsupported charset in PO header: klingon"},
    {"unknown_on_its_line", "msgid \"\"\nmsgstr \"Language: de\\n\"\n\"Content-Type: text/plain;\"\n\" charset=x-none\"\n",
     {}, "b.po:4: unsupported charset in PO header: x-none"},
    {"not_ascii_compatible", header_declaring("UTF-16") + "\nmsgid \"a\"\nmsgstr \"b\"\n", {},
     "b.po:3: unsupported charset in PO header: UTF-16"},
    {"undecodable", header_declaring("Shift_JIS") + "\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"\xFF\"\n",
     {{"a", "b"}}, "b.po:9: PO input is not valid Shift_JIS: undecodable byte sequence"},
    // The header is found, and faults are named at their lines, when CR alone ends the lines.
    {"latin1_cr_line_ends",
     with_cr_line_ends(header_declaring("ISO-8859-1") + "\n#. caf\xE9\nmsgid \"caf\xE9\"\nmsgstr \"\xFC\"\n\n"
                       "msgid \"b\"\nmsgstr \"\xE0\"\n"),
     {{"caf\xC3\xA9", "\xC3\xBC"}, {"b", "\xC3\xA0"}}, ""},
    {"latin1_mixed_line_ends", "msgid \"\"\rmsgstr \"\"\r\n\"Content-Type: text/plain; charset=latin1\\n\"\r\r\n"
     "msgid \"\xE9\"\nmsgstr \"x\"\r", {{"\xC3\xA9", "x"}}, ""},
    {"unknown_on_its_line_cr_line_ends",
     with_cr_line_ends("msgid \"\"\nmsgstr \"Language: de\\n\"\n\"Content-Type: text/plain;\"\n\" charset=x-none\"\n"),
     {}, "b.po:4: unsupported charset in PO header: x-none"},
    {"undecodable_cr_line_ends",
     with_cr_line_ends(header_declaring("Shift_JIS") + "\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"\xFF\"\n"),
     {{"a", "b"}}, "b.po:9: PO input is not valid Shift_JIS: undecodable byte sequence"},
};

// GoogleTest finds this by its name in the namespace of CharsetCase and uses it when it prints the
// parameter; otherwise it would dump the raw bytes of the struct.
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class DeclaredCharsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(DeclaredCharsets, ReadAsUtf8AtEveryReadSize) {
    const CharsetCase& c = GetParam();
    for (std::size_t buffer : k_read_sizes) {
        // Only the read size varies here, since it decides where a multi-byte character is cut.
        // The error and the units are both compared, so "undecodable" must still deliver its first
        // entry before it fails.
        const Outcome got = read_all(c.bytes, buffer, 2);
        EXPECT_EQ(got.error, c.error) << buffer;
        std::vector<std::pair<std::string, std::string>> units;
        for (const auto& [id, unit] : got.units) units.emplace_back(unit.source, unit.target.value_or("<none>"));
        EXPECT_EQ(units, c.units) << buffer;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeclaredCharsets, ::testing::ValuesIn(k_charset_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeclaredCharsets, ACatalogueLongerThanTheBuffersIsConvertedWhole) {
    // Every character is two bytes in UTF-8, so conversion boundaries fall inside characters.
    std::string bytes = header_declaring("ISO-8859-1") + "\n";
    std::string expected_target;
    // Each entry is 24 bytes plus its digits, about 83,000 bytes in all, and each target grows
    // from three bytes to six when converted.
    for (int i = 0; i < 3000; ++i) {
        bytes += "msgid \"m" + std::to_string(i) + "\"\nmsgstr \"\xE9\xFC\xE0\"\n\n";
    }
    for (std::size_t buffer : {std::size_t{7}, std::size_t{64}, std::size_t{4096}, core::k_read_buffer_bytes}) {
        const Outcome got = read_all(bytes, buffer, 256);
        ASSERT_EQ(got.error, "") << buffer;
        ASSERT_EQ(got.units.size(), 3000u) << buffer;
        for (const auto& [id, unit] : got.units) {
            // ASSERT stops at the first wrong unit and names its id, rather than reporting up to
            // 3000 failures.
            ASSERT_EQ(unit.target, std::optional<std::string>("\xC3\xA9\xC3\xBC\xC3\xA0")) << buffer << " " << id;
        }
    }
}

TEST(DeclaredCharsets, TheCharsetFieldOfAHeader) {
    struct Row {
        std::string_view msgstr;
        std::optional<std::string_view> name;
        // Byte position of the charset name within `msgstr`; not compared in rows that expect no
        // field.
        std::size_t offset;
    };
    // In the first row "Content-Type: text/plain; charset=" is 34 bytes long, so the name starts
    // at 34. The rows also fix the rules: "CharSet" matches in any case but "content-type" does
    // not, a charset in another field is passed over, and the name stops at a semicolon or a
    // space. An empty value counts as found with an empty name, at 26 + 34 = 60, and is not the
    // same as no field.
    const Row rows[] = {
        {"Content-Type: text/plain; charset=UTF-8\n", "UTF-8", 34},
        {"A: b\nContent-Type : text/plain;CharSet=koi8-r;x\n", "koi8-r", 39},
        {"content-type: text/plain; charset=koi8-r\n", std::nullopt, 0},
        {"Content-Type: text/plain\nX: charset=latin1\n", std::nullopt, 0},
        {"X-Charset: charset=latin1\nContent-Type: text/plain; charset=\n", "", 60},
        {"Content-Type: text/plain; charset=Big5 \n", "Big5", 34},
        {"", std::nullopt, 0},
    };
    for (const Row& row : rows) {
        const std::optional<CharsetField> found = header_charset(row.msgstr);
        // An ASSERT, so that past the `continue` both optionals are known to hold a value before
        // they are dereferenced.
        ASSERT_EQ(found.has_value(), row.name.has_value()) << row.msgstr;
        if (!found) continue;
        EXPECT_EQ(found->name, *row.name) << row.msgstr;
        EXPECT_EQ(found->offset, row.offset) << row.msgstr;
    }
}

TEST(PoReader, MissingFileIsAnIoErrorWithThePath) {
    const test_support::TempDir dir;
    const std::string missing = dir.absent("x.po");
    auto opened = PoReader::open(missing, std::nullopt, std::nullopt, PoMode::auto_);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().is(PoCode::io));
    // The system's error number and the path travel in fields of their own beside the PO code, so
    // a caller need not parse the message.
    EXPECT_EQ(opened.error().os_error, ENOENT);
    EXPECT_EQ(opened.error().path, std::optional<std::string>(missing));
}

}  // namespace
}  // namespace vemra::po
