// The entry parser at every read-buffer size (boundaries inside lines, CR LF
// pairs and multi-byte characters), and the decoding of quoted strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/core/text.hpp"
#include "vemra/po/entry_parser.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using test_support::k_read_sizes;

std::vector<PoEntry> parse_all(const std::string& bytes, std::size_t buffer_bytes, std::string* error = nullptr) {
    PoEntryParser parser("t.po", core::make_memory_source(bytes), buffer_bytes);
    std::vector<PoEntry> entries;
    while (true) {
        auto next = parser.next_entry();
        if (!next) {
            if (error != nullptr) *error = next.error().message;
            break;
        }
        if (!next.value().has_value()) break;
        entries.push_back(std::move(*next.value()));
    }
    return entries;
}

// Multi-byte text (2, 3 and 4 bytes), CR LF ends, a byte order mark, an
// obsolete entry and a file that ends without a line feed.
const std::string k_document =
    "\xEF\xBB\xBF# translator \xC3\xA9\r\n"
    "#. extracted \xE4\xB8\xAD\n"
    "#: src/a.c:12 b.c\n"
    "#, fuzzy, c-format\n"
    "#| msgid \"old\"\n"
    "msgctxt \"menu\"\n"
    "msgid \"Open \xF0\x9F\x98\x80\"\r\n"
    "msgstr \"\xC3\x96\"\n"
    "  \"ffnen\"\n"
    "\n"
    "msgid \"file\"\n"
    "msgid_plural \"files\"\n"
    "msgstr[0] \"Datei\"\n"
    "msgstr[1] \"Dateien\"\n"
    "\n"
    "#~ msgid \"gone\"\n"
    "#~ msgstr \"weg\"\n"
    "\n"
    "msgid \"last\"\n"
    "msgstr \"\\303\\251t\\xc3\\xa9\"";

TEST(EntryParser, SameEntriesAtEveryBufferSize) {
    for (std::size_t size : k_read_sizes) {
        std::string error;
        std::vector<PoEntry> entries = parse_all(k_document, size, &error);
        ASSERT_EQ(error, "") << size;
        ASSERT_EQ(entries.size(), 4u) << size;
        const PoEntry& first = entries[0];
        EXPECT_EQ(first.translator_comments, std::vector<std::string>{"translator \xC3\xA9"});
        EXPECT_EQ(first.extracted_comments, std::vector<std::string>{"extracted \xE4\xB8\xAD"});
        EXPECT_EQ(first.references, (std::vector<PoReference>{{"src/a.c", "12"}, {"b.c", ""}}));
        EXPECT_EQ(first.flags, (std::vector<std::string>{"fuzzy", "c-format"}));
        EXPECT_EQ(first.previous, std::vector<std::string>{"msgid \"old\""});
        EXPECT_EQ(first.msgctxt, std::optional<std::string>("menu"));
        EXPECT_EQ(first.msgid, "Open \xF0\x9F\x98\x80");
        EXPECT_EQ(first.msgstr, "\xC3\x96" "ffnen");
        EXPECT_EQ(first.msgid_line, 7u);
        EXPECT_FALSE(first.obsolete);
        const PoEntry& plural = entries[1];
        EXPECT_EQ(plural.msgid_plural, "files");
        EXPECT_EQ(plural.msgstr_forms, (std::map<std::uint32_t, std::string>{{0, "Datei"}, {1, "Dateien"}}));
        EXPECT_TRUE(entries[2].obsolete);
        EXPECT_EQ(entries[2].msgid, "gone");
        EXPECT_EQ(entries[3].msgstr, "\xC3\xA9t\xC3\xA9");
    }
}

// A line is read in place when the read buffer holds all of it and pieced
// together otherwise: a buffer boundary at every offset gives the same
// entries, also for a second "#:" line, a bare "#" and a "#~ #" comment.
TEST(EntryParser, LinesReadInPlaceOrPiecedAgree) {
    const std::string document = k_document +
                                 "\n\n#\n#: one.c:1\n#:two.c three.c:3\n#~ # kept\n"
                                 "msgid \"x\\\"y\"\nmsgstr \"z\"\n";
    std::string whole_error;
    const std::vector<PoEntry> whole = parse_all(document, document.size(), &whole_error);
    ASSERT_EQ(whole_error, "");
    ASSERT_EQ(whole.size(), 5u);
    const PoEntry& last = whole.back();
    EXPECT_EQ(last.translator_comments, (std::vector<std::string>{"", "kept"}));
    EXPECT_EQ(last.references, (std::vector<PoReference>{{"one.c", "1"}, {"two.c", ""}, {"three.c", "3"}}));
    EXPECT_EQ(last.msgid, "x\"y");
    EXPECT_TRUE(last.obsolete);
    for (std::size_t size = 1; size < document.size(); ++size) {
        std::string error;
        std::vector<PoEntry> entries = parse_all(document, size, &error);
        ASSERT_EQ(error, "") << size;
        ASSERT_EQ(entries.size(), whole.size()) << size;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(entries[i].msgid, whole[i].msgid) << size;
            EXPECT_EQ(entries[i].msgstr, whole[i].msgstr) << size;
            EXPECT_EQ(entries[i].msgstr_forms, whole[i].msgstr_forms) << size;
            EXPECT_EQ(entries[i].references, whole[i].references) << size;
            EXPECT_EQ(entries[i].translator_comments, whole[i].translator_comments) << size;
            EXPECT_EQ(entries[i].msgid_line, whole[i].msgid_line) << size;
        }
    }
}

// White_Space beyond ASCII (U+00A0, U+3000, U+2028), alone and after ASCII
// spaces, is trimmed like ASCII; other non-ASCII text at the edges stays.
TEST(EntryParser, WhiteSpaceBeyondAsciiIsTrimmed) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_separator = "\xE2\x80\xA8";
    const std::string document = "#" + nbsp + "note" + "\n"
                                 "#. \t" + ideographic + "\xC3\xA9x\n"
                                 "#, " + nbsp + "c-format" + ideographic + ", \xC3\xA9" + nbsp + "\n"
                                 "#~" + nbsp + " msgctxt \"c\"\n"
                                 "msgid" + ideographic + "\"a\"\n"
                                 " " + line_separator + "\"b\"" + nbsp + " \n"
                                 "msgstr\t" + nbsp + "\"\xC3\xA9\"\n" +
                                 ideographic + "\n"
                                 "msgid \"z\"\n";
    for (std::size_t size : k_read_sizes) {
        std::string error;
        std::vector<PoEntry> entries = parse_all(document, size, &error);
        ASSERT_EQ(error, "") << size;
        ASSERT_EQ(entries.size(), 2u) << size;
        const PoEntry& first = entries[0];
        EXPECT_EQ(first.translator_comments, std::vector<std::string>{"note"}) << size;
        EXPECT_EQ(first.extracted_comments, std::vector<std::string>{"\xC3\xA9x"}) << size;
        EXPECT_EQ(first.flags, (std::vector<std::string>{"c-format", "\xC3\xA9"})) << size;
        EXPECT_EQ(first.msgctxt, std::optional<std::string>("c")) << size;
        EXPECT_TRUE(first.obsolete) << size;
        EXPECT_EQ(first.msgid, "ab") << size;
        EXPECT_EQ(first.msgstr, "\xC3\xA9") << size;
        EXPECT_EQ(entries[1].msgid, "z") << size;
    }
}

// Every field of an entry, so that a field left over from the entry before
// shows.
void expect_same_entry(const PoEntry& got, const PoEntry& expected, std::size_t index) {
    EXPECT_EQ(got.msgid, expected.msgid) << index;
    EXPECT_EQ(got.msgid_plural, expected.msgid_plural) << index;
    EXPECT_EQ(got.msgstr, expected.msgstr) << index;
    EXPECT_EQ(got.flags, expected.flags) << index;
    EXPECT_EQ(got.extracted_comments, expected.extracted_comments) << index;
    EXPECT_EQ(got.translator_comments, expected.translator_comments) << index;
    EXPECT_EQ(got.references, expected.references) << index;
    EXPECT_EQ(got.previous, expected.previous) << index;
    EXPECT_EQ(got.msgctxt, expected.msgctxt) << index;
    EXPECT_EQ(got.msgstr_forms, expected.msgstr_forms) << index;
    EXPECT_EQ(got.msgid_line, expected.msgid_line) << index;
    EXPECT_EQ(got.obsolete, expected.obsolete) << index;
}

// One entry refilled for each gives what fresh entries give: a full entry
// followed by bare ones, comments that belong to nothing, an obsolete entry,
// and the fault after them.
TEST(EntryParser, AReusedEntryHoldsOnlyTheLatest) {
    const std::string document = k_document +
                                 "\n\n#. stray\n#: s.c:1\n\nmsgid \"bare\"\n\n"
                                 "#~ msgid \"o\"\n\nmsgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[1] \"y\"\n\n"
                                 "# a\n#, c-format\n#| msgid \"p\"\nmsgctxt \"\"\nmsgid \"q\"\n\nmsgid \"r\"\n\nbad\n";
    for (std::size_t size : k_read_sizes) {
        std::string fresh_error;
        const std::vector<PoEntry> fresh = parse_all(document, size, &fresh_error);
        ASSERT_EQ(fresh.size(), 9u) << size;
        PoEntryParser parser("t.po", core::make_memory_source(document), size);
        PoEntry entry;
        entry.msgid = "left over";
        entry.msgstr_forms[4] = "left over";
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            auto next = parser.read_entry(entry);
            ASSERT_TRUE(next) << next.error().message;
            ASSERT_TRUE(next.value()) << i;
            expect_same_entry(entry, fresh[i], i);
        }
        auto failed = parser.read_entry(entry);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, fresh_error);
        EXPECT_EQ(fresh_error, "t.po:41: unsupported PO syntax: \"bad\"");
        auto after = parser.read_entry(entry);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after.value());
        expect_same_entry(entry, PoEntry{}, fresh.size());
    }
}

// Lines that start like a keyword: each one taken as its field, or refused
// as it is written.
TEST(EntryParser, KeywordLinesAndNearMisses) {
    struct Case {
        std::string line;
        std::string field;  // "msgctxt", "msgid", "msgid_plural", "msgstr", "form 3"; empty: refused
    };
    const std::vector<Case> cases = {
        {"msgctxt \"v\"", "msgctxt"},       {"msgctxt\t\"v\"", "msgctxt"},
        {"msgctxt\xE3\x80\x80\"v\"", "msgctxt"}, {"msgid_plural \"v\"", "msgid_plural"},
        {"msgid \"v\"", "msgid"},           {"msgstr \"v\"", "msgstr"},
        {"msgstr[3] \"v\"", "form 3"},      {"msgstr[+3]\"v\"", "form 3"},
        {"msgctxt\"v\"", ""},               {"msgid_pluralx \"v\"", ""},
        {"msgidx \"v\"", ""},               {"msgstrx \"v\"", ""},
        {"msgstr[3]", ""},                  {"msgc \"v\"", ""},
        {"msgi \"v\"", ""},                 {"msgs \"v\"", ""},
        {"msg \"v\"", ""},                  {"msg", ""},
        {"msgx \"v\"", ""},                 {"mxgid \"v\"", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // A form needs a plural entry to belong to.
        const std::string plural = c.field == "form 3" ? "msgid_plural \"ks\"\n" : "";
        const std::vector<PoEntry> entries = parse_all("msgid \"k\"\n" + plural + c.line + "\n", 65536, &error);
        if (c.field.empty()) {
            EXPECT_EQ(error, "t.po:2: unsupported PO syntax: " + core::quote_for_message(c.line)) << c.line;
            continue;
        }
        ASSERT_EQ(error, "") << c.line;
        ASSERT_EQ(entries.size(), 1u) << c.line;
        const PoEntry& entry = entries[0];
        const std::string other;
        EXPECT_EQ(entry.msgctxt, c.field == "msgctxt" ? std::optional<std::string>("v") : std::nullopt) << c.line;
        EXPECT_EQ(entry.msgid, c.field == "msgid" ? "v" : "k") << c.line;
        EXPECT_EQ(entry.msgid_plural, c.field == "msgid_plural" ? "v" : plural.empty() ? other : "ks") << c.line;
        EXPECT_EQ(entry.msgstr, c.field == "msgstr" ? "v" : other) << c.line;
        EXPECT_EQ(entry.msgstr_forms.size(), c.field == "form 3" ? 1u : 0u) << c.line;
        if (c.field == "form 3") {
            EXPECT_EQ(entry.msgstr_forms.at(3), "v") << c.line;
        }
    }
}

TEST(EntryParser, LineLimitIsFoundAtEveryBufferSize) {
    const std::string accepted = "msgid \"" + std::string(k_max_po_line_bytes - 8, 'a') + "\"\r\nmsgstr \"\"\n";
    const std::string refused = "\n" + std::string(k_max_po_line_bytes + 1, 'a');
    for (std::size_t size : {std::size_t{7}, std::size_t{4096}, core::k_read_buffer_bytes}) {
        std::string error;
        EXPECT_EQ(parse_all(accepted, size, &error).size(), 1u);
        EXPECT_EQ(error, "");
        parse_all(refused, size, &error);
        EXPECT_EQ(error, "t.po:2: PO physical line exceeds the 1048576-byte content limit");
    }
}

TEST(EntryParser, InvalidUtf8IsDescribedAtEveryBufferSize) {
    for (std::size_t size : k_read_sizes) {
        std::string error;
        parse_all("msgid \"a\"\nmsgstr \"\xC3\xA9\xE4\xB8\"\n", size, &error);
        EXPECT_EQ(error, "t.po:2: PO input is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 10")
            << size;
        parse_all("msgid \"\xF0\x9F\x98", size, &error);
        EXPECT_EQ(error, "t.po:1: PO input is not valid UTF-8: incomplete utf-8 byte sequence from index 7") << size;
    }
}

// Every field of the entries, as one text per entry, so that two reads compare whole.
std::vector<std::string> summaries(const std::vector<PoEntry>& entries) {
    std::vector<std::string> out;
    for (const PoEntry& e : entries) {
        std::string forms;
        for (const auto& [index, text] : e.msgstr_forms) forms += std::to_string(index) + "=" + text + ";";
        std::string comments;
        for (const std::string& c : e.translator_comments) comments += c + ";";
        out.push_back(e.msgctxt.value_or("-") + "|" + e.msgid + "|" + e.msgid_plural + "|" + e.msgstr + "|" + forms +
                      "|" + comments + "|" + std::to_string(e.msgid_line) + (e.obsolete ? "|obsolete" : ""));
    }
    return out;
}

std::string with_line_ends(std::string text, std::string_view ending) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ending;
        } else {
            out += c;
        }
    }
    return out;
}

// A carriage return alone ends a line, as LF and CR LF do: a file of CR line
// ends reads as the same entries and line numbers as its LF form, with the
// buffer boundary at every offset (a CR at the end of the buffer waits for the
// byte after it), and so does a file that mixes all three.
TEST(EntryParser, EveryLineEndReadsAlike) {
    const std::string lf = "# note\nmsgctxt \"c\"\nmsgid \"a\"\n\"b\"\nmsgstr \"x\"\n\n\n"
                           "msgid \"p\"\nmsgid_plural \"ps\"\nmsgstr[0] \"q\"\nmsgstr[1] \"qs\"\n\n"
                           "#~ msgid \"old\"\n#~ msgstr \"alt\"\n\nmsgid \"last\"\nmsgstr \"\"";
    std::string lf_error;
    const std::vector<std::string> expected = summaries(parse_all(lf, 65536, &lf_error));
    ASSERT_EQ(lf_error, "");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[0], "c|ab||x||note;|3");
    EXPECT_EQ(expected[3], "-|last|||||16");
    const std::string mixed = "# note\r\nmsgctxt \"c\"\rmsgid \"a\"\n\"b\"\r\nmsgstr \"x\"\r\r\n\n"
                              "msgid \"p\"\rmsgid_plural \"ps\"\r\nmsgstr[0] \"q\"\rmsgstr[1] \"qs\"\r\r"
                              "#~ msgid \"old\"\n#~ msgstr \"alt\"\r\n\rmsgid \"last\"\rmsgstr \"\"\r";
    for (const std::string& document : {with_line_ends(lf, "\r"), with_line_ends(lf, "\r\n"), mixed}) {
        for (std::size_t size = 1; size <= document.size(); ++size) {
            std::string error;
            EXPECT_EQ(summaries(parse_all(document, size, &error)), expected) << size;
            EXPECT_EQ(error, "") << size;
        }
    }
}

// A fault is named at its line, whichever line ends come before it.
TEST(EntryParser, LinesCountedAtEveryLineEnd) {
    for (std::string_view ending : {"\n", "\r\n", "\r"}) {
        const std::string document = with_line_ends("msgid \"a\"\nmsgstr \"b\"\n\n# c\nmsgid \"d\"\nbad\n", ending);
        for (std::size_t size : k_read_sizes) {
            std::string error;
            EXPECT_EQ(parse_all(document, size, &error).size(), 1u) << size;
            EXPECT_EQ(error, "t.po:6: unsupported PO syntax: \"bad\"") << size;
        }
    }
    // CR CR LF is a line end and a blank line; a CR inside a literal ends its line.
    std::string error;
    EXPECT_EQ(summaries(parse_all("msgid \"a\"\r\r\nmsgid \"b\"\r\n", 3, &error)),
              (std::vector<std::string>{"-|a|||||1", "-|b|||||3"}));
    parse_all("msgid \"a\rb\"\n", 2, &error);
    EXPECT_EQ(error, "t.po:1: invalid PO string literal: \"\\\"a\"");
}

// Line limits hold for CR line ends: the content before a CR counts, the CR
// does not.
TEST(EntryParser, LineLimitWithCarriageReturns) {
    const std::string accepted = "msgid \"" + std::string(k_max_po_line_bytes - 8, 'a') + "\"\rmsgstr \"\"\r";
    const std::string refused = "msgid \"\"\r" + std::string(k_max_po_line_bytes + 1, 'a') + "\r";
    for (std::size_t size : {std::size_t{7}, std::size_t{4096}, core::k_read_buffer_bytes}) {
        std::string error;
        EXPECT_EQ(parse_all(accepted, size, &error).size(), 1u) << size;
        EXPECT_EQ(error, "") << size;
        parse_all(refused, size, &error);
        EXPECT_EQ(error, "t.po:2: PO physical line exceeds the 1048576-byte content limit") << size;
    }
}

// A translation the entry's kind has no place for (a plain msgstr in a plural
// entry, msgstr[N] text in a singular one) is refused at its line when the
// entry ends, whatever the buffer size; the entries before it are read. An
// empty one loses nothing and reads.
struct TranslationKindCase {
    std::string name;
    std::string document;
    std::string error;  // empty: read, as `read`
    std::vector<std::string> read;
};

TEST(EntryParser, TranslationOfTheWrongKind) {
    const std::string plain = "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]";
    const std::string forms = "PO msgstr[N] in an entry without msgid_plural";
    const std::vector<TranslationKindCase> cases = {
        {"plain msgstr in a plural entry", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"b\"\n", "t.po:5: " + plain, {}},
        {"continued from an empty one", "#, fuzzy\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"\"\n\"b\"\n\nmsgid \"c\"\n",
         "t.po:6: " + plain, {}},
        {"msgid_plural after the msgstr", "msgid \"a\"\nmsgstr \"\"\n\"b\"\nmsgid_plural \"as\"\n", "t.po:4: " + plain, {}},
        {"the last plain msgstr is named", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"b\"\nmsgstr \"c\"\n",
         "t.po:6: " + plain, {}},
        {"obsolete", "#~ msgid \"a\"\n#~ msgid_plural \"as\"\n#~ msgstr \"b\"\n", "t.po:5: " + plain, {}},
        {"no msgid", "msgid_plural \"as\"\nmsgstr \"b\"\n\nmsgid \"c\"\n", "t.po:4: " + plain, {}},
        {"form in a singular entry", "msgid \"a\"\nmsgstr[0] \"b\"\n", "t.po:4: " + forms, {}},
        {"the first form is named", "msgid \"a\"\nmsgstr[0] \"\"\nmsgstr[1] \"b\"\n", "t.po:4: " + forms, {}},
        {"form continued", "msgid \"a\"\nmsgstr[2] \"\"\n\"b\"\n\n", "t.po:4: " + forms, {}},
        {"empty msgid_plural is singular", "msgid \"a\"\nmsgid_plural \"\"\nmsgstr[0] \"b\"\n", "t.po:5: " + forms, {}},
        {"empty plain msgstr", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"\"\n", "", {"-|a|as||||3"}},
        {"plain msgstr emptied again", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"b\"\nmsgstr \"\"\n", "",
         {"-|a|as||||3"}},
        {"empty forms", "msgid \"a\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n", "", {"-|a|||0=;1=;||3"}},
        {"singular with empty msgid_plural", "msgid \"a\"\nmsgid_plural \"\"\nmsgstr \"b\"\n", "", {"-|a||b|||3"}},
        {"plural", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\nmsgstr[1] \"bs\"\n", "",
         {"-|a|as||0=b;1=bs;||3"}},
    };
    for (const TranslationKindCase& c : cases) {
        for (std::size_t size : k_read_sizes) {
            std::string error;
            const std::vector<std::string> read = summaries(parse_all("msgid \"ok\"\n\n" + c.document, size, &error));
            EXPECT_EQ(error, c.error) << c.name << " " << size;
            std::vector<std::string> expected = {"-|ok|||||1"};
            expected.insert(expected.end(), c.read.begin(), c.read.end());
            EXPECT_EQ(read, expected) << c.name << " " << size;
        }
    }
}

struct DecodeCase {
    std::string literal;
    std::string expected;  // decoded text, or the message when `fails`
    bool fails;
};

class DecodePoString : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePoString, DecodesOrNamesTheFault) {
    const DecodeCase& c = GetParam();
    std::string out;
    auto decoded = decode_po_string(c.literal, out);
    if (c.fails) {
        ASSERT_FALSE(decoded.ok()) << c.literal;
        EXPECT_EQ(decoded.error(), c.expected);
    } else {
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(out, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literals, DecodePoString,
    ::testing::Values(
        DecodeCase{R"("\x41\101\q\'")", "AAq'", false},
        DecodeCase{R"("\a\b\f\n\r\t\v\"\\")", "\a\b\f\n\r\t\v\"\\", false},
        DecodeCase{R"("\0")", std::string(1, '\0'), false},
        DecodeCase{R"("\1234")", "S4", false},  // three octal digits at most
        DecodeCase{R"("\777")", "\xC7\xBF", false},  // 511 is U+01FF
        DecodeCase{R"("\8\9\?")", "89?", false},
        DecodeCase{"\"\\\xC3\xA9\"", "\xC3\xA9", false},  // an escaped non-ASCII character stands for itself
        DecodeCase{R"("\x0000041")", "A", false},
        DecodeCase{R"("\x1F600")", "\xF0\x9F\x98\x80", false},
        // Numeric escapes of 0x80-0xFF are the file's bytes where they form UTF-8.
        DecodeCase{R"("\303\251")", "\xC3\xA9", false},
        DecodeCase{R"("\xe4\xb8\xad\xf0\x9f\x98\x80")", "\xE4\xB8\xAD\xF0\x9F\x98\x80", false},
        DecodeCase{R"("\xC3\xA9\xFF")", "\xC3\xA9\xC3\xBF", false},  // ÿ stays a code point
        DecodeCase{R"("\351t\351")", "\xC3\xA9t\xC3\xA9", false},  // lone Latin-1 bytes: code points
        DecodeCase{R"("\303x\251")", "\xC3\x83x\xC2\xA9", false},  // a literal breaks the run
        DecodeCase{R"("\303\x41\251")", "\xC3\x83" "A\xC2\xA9", false},  // so does a value below 0x80
        DecodeCase{R"("\303\u0100")", "\xC3\x83u0100", false},
        DecodeCase{R"("\xC3\x100")", "\xC3\x83\xC4\x80", false},  // above 0xFF: a code point, ends the run
        DecodeCase{R"("abc\")", "PO string ends with an escape prefix", true},
        DecodeCase{R"("\x")", "PO hexadecimal escape has no digits", true},
        DecodeCase{R"("\xg")", "PO hexadecimal escape has no digits", true},
        DecodeCase{R"("\x100000000")", "invalid PO escape: number too large to fit in target type", true},
        DecodeCase{R"("\x110000")", "PO escape does not encode a Unicode scalar value: U+110000", true},
        DecodeCase{R"("\xD800")", "PO escape does not encode a Unicode scalar value: U+D800", true},
        DecodeCase{R"("\xdfff")", "PO escape does not encode a Unicode scalar value: U+DFFF", true},
        DecodeCase{R"("abc)", "invalid PO string literal: \"\\\"abc\"", true},
        DecodeCase{R"(")", "invalid PO string literal: \"\\\"\"", true},
        DecodeCase{R"("a" )", "invalid PO string literal: \"\\\"a\\\" \"", true},
        // Literals that only white space separates are one text; a double quote
        // that no backslash escapes closes a literal.
        DecodeCase{R"("Hallo" "again")", "Halloagain", false},
        DecodeCase{R"("Hallo""again")", "Halloagain", false},
        DecodeCase{"\"a\" \t \"b\"\xE3\x80\x80\"c\"", "abc", false},
        DecodeCase{R"("say \"hi\"" " now")", "say \"hi\" now", false},
        DecodeCase{R"("back\\" "slash")", "back\\slash", false},
        DecodeCase{R"("" "x" "")", "x", false},
        DecodeCase{R"("\x41" "42")", "A42", false},  // an escape ends with its literal
        DecodeCase{R"("\101" "1")", "A1", false},
        DecodeCase{R"("\303" "\251")", "\xC3\x83\xC2\xA9", false},  // so does a run of bytes
        DecodeCase{R"("a"b")", "invalid PO string literal: \"\\\"a\\\"b\\\"\"", true},
        DecodeCase{R"("say "hi" now")", "invalid PO string literal: \"\\\"say \\\"hi\\\" now\\\"\"", true},
        DecodeCase{R"("a" x "b")", "invalid PO string literal: \"\\\"a\\\" x \\\"b\\\"\"", true},
        DecodeCase{R"("a\" "b")", "invalid PO string literal: \"\\\"a\\\\\\\" \\\"b\\\"\"", true},
        DecodeCase{R"("a" ")", "invalid PO string literal: \"\\\"a\\\" \\\"\"", true},
        DecodeCase{R"("a"")", "invalid PO string literal: \"\\\"a\\\"\\\"\"", true},
        DecodeCase{R"("a" "b\")", "PO string ends with an escape prefix", true},
        DecodeCase{R"("\x" "b")", "PO hexadecimal escape has no digits", true}));

}  // namespace
}  // namespace vemra::po
