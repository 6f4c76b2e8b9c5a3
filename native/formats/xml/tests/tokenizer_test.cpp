// The tokenizer at many read sizes: every construct, split anywhere, gives
// the same events; malformed input gives its message at its position.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/test_support/support.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xml {
namespace {

using test_support::k_read_sizes;

// These names appear in the expected strings of the tests, so changing one means changing those
// too. The switch has no default, which lets compilers warn when a new kind has no case.
const char* kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::start: return "start";
        case EventKind::empty: return "empty";
        case EventKind::end: return "end";
        case EventKind::text: return "text";
        case EventKind::cdata: return "cdata";
        case EventKind::entity_ref: return "entity";
        case EventKind::char_ref: return "char";
        case EventKind::comment: return "comment";
        case EventKind::declaration: return "decl";
        case EventKind::processing_instruction: return "pi";
        case EventKind::doctype: return "doctype";
        case EventKind::end_of_file: return "eof";
    }
    return "?";
}

// A whole run in a form that compares with plain strings. An event reads as kind, colon and name,
// then its attributes, then a bar and the content, as in "pi:go|now".
struct Outcome {
    std::vector<std::string> events;  // pieces of one construct joined
    std::string error;                // empty when the document was read to its end
    std::string encoding;
};

// Reads until the end-of-file event or the first error. Events seen before an error are kept, and
// the encoding is recorded in both cases.
Outcome tokenize(const std::string& bytes, std::size_t read_size) {
    Tokenizer tokenizer(core::make_memory_source(bytes), TokenizerOptions{read_size});
    Outcome outcome;
    bool joining = false;
    while (true) {
        auto event = tokenizer.next();
        if (!event) {
            outcome.error = event.error().text();
            break;
        }
        const Event& e = event.value();
        std::string rendered = std::string(kind_name(e.kind)) + ":" + std::string(e.name);
        if (e.kind == EventKind::start || e.kind == EventKind::empty) {
            // Attributes belong to the tokenizer and not to the event, so they are read before the
            // next step.
            for (const Attribute& a : tokenizer.attributes()) rendered += " " + std::string(a.name) + "=" + std::string(a.value);
        }
        // A text event keeps its bar even when empty, while other kinds without content have none,
        // as in "end:tu".
        if (!e.content.empty() || e.kind == EventKind::text) rendered += "|" + std::string(e.content);
        // The previous event was an unfinished piece, so this one adds only its content; kind and
        // name are already in the string. This makes the result independent of where the tokenizer
        // cut the construct.
        if (joining) {
            outcome.events.back() += std::string(e.content);
        } else {
            outcome.events.push_back(rendered);
        }
        joining = !e.complete;
        // Tested after the event is stored, which is why the expected lists end with "eof:".
        if (e.kind == EventKind::end_of_file) break;
    }
    outcome.encoding = std::string(tokenizer.encoding());
    return outcome;
}

class EveryReadSize : public ::testing::TestWithParam<std::size_t> {};
INSTANTIATE_TEST_SUITE_P(ReadSizes, EveryReadSize, ::testing::ValuesIn(k_read_sizes));

TEST_P(EveryReadSize, EveryConstructSplitAnywhere) {
    // Full of delimiters that must not end their construct: '>' in quoted values, "] >" and "]>"
    // inside a comment and an instruction within the doctype, "--" inside a comment, and "]] ]>"
    // just before the real end of the CDATA section.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE tmx [<!ENTITY e \"a>b\"> <!-- ] > --> <?p ]>?>]>"
        "<tmx a='1' b=\"x>y\"><?go now?><!-- a -- comment -->"
        "<tu>d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80&amp;&#x1F600;&lt;x<![CDATA[<raw> ]] ]>]]></tu>"
        "<e/><e q = \"\xE2\x9C\x93\" /></tmx >\n";
    Outcome outcome = tokenize(document, GetParam());
    EXPECT_EQ(outcome.error, "");
    // References are events of their own and are not resolved, so they split the text around them.
    // Content starts right after the markup's keyword, hence the leading space in the declaration,
    // and the line feed after the root element is a text event too.
    std::vector<std::string> expected = {
        "decl:| version=\"1.0\" encoding=\"UTF-8\"",
        "text:|\n",
        "doctype:| tmx [<!ENTITY e \"a>b\"> <!-- ] > --> <?p ]>?>]",
        "start:tmx a=1 b=x>y",
        "pi:go|now",
        "comment:| a -- comment ",
        "start:tu",
        "text:|d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80",
        "entity:amp",
        "char:#x1F600",
        "entity:lt",
        "text:|x",
        "cdata:|<raw> ]] ]>",
        "end:tu",
        "empty:e",
        "empty:e q=\xE2\x9C\x93",
        "end:tmx",
        "text:|\n",
        "eof:",
    };
    EXPECT_EQ(outcome.events, expected);
}

// Each event as its kind, name, content and offsets, read by next() (a copy
// of each event) or by advance() (the event read where the tokenizer keeps it).
std::vector<std::string> events_with_offsets(const std::string& bytes, std::size_t read_size, bool in_place) {
    Tokenizer tokenizer(core::make_memory_source(bytes), TokenizerOptions{read_size});
    std::vector<std::string> out;
    while (true) {
        Event copy;
        if (in_place) {
            auto stepped = tokenizer.advance();
            if (!stepped) {
                out.push_back(stepped.error().text());
                break;
            }
        } else {
            auto event = tokenizer.next();
            if (!event) {
                out.push_back(event.error().text());
                break;
            }
            copy = event.value();
        }
        // Refers to the tokenizer's own event or to the copy, which is declared in the loop body
        // so that it lives as long as this reference.
        const Event& e = in_place ? tokenizer.event() : copy;
        // Pieces are not joined here but marked "more", so the two ways of reading must also agree
        // on where a long construct is cut.
        out.push_back(std::string(kind_name(e.kind)) + ":" + std::string(e.name) + "|" + std::string(e.content) + " " +
                      std::to_string(e.start) + "-" + std::to_string(e.end) + (e.complete ? "" : " more") +
                      (e.matched ? "" : " unmatched"));
        if (e.kind == EventKind::end_of_file) break;
    }
    return out;
}

TEST_P(EveryReadSize, StepInPlaceGivesTheEventsOfNext) {
    std::string long_text(70000, 'a');
    // The first document ends with an end tag that has nothing left to close, the second has
    // constructs of 70,000 bytes, and the third fails on a mismatched end tag, so that the error
    // path is compared as well.
    const std::string documents[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d><d a='1'><?pi x?><!-- c -->t&amp;&#65;<![CDATA[x]]><e/></d></x>",
        "<a>" + long_text + "<!--" + long_text + "--><?p " + long_text + "?></a>",
        "<a><b></a>",
    };
    for (const std::string& document : documents) {
        std::vector<std::string> copied = events_with_offsets(document, GetParam(), false);
        EXPECT_EQ(events_with_offsets(document, GetParam(), true), copied);
        // Two runs that both stopped at once would also be equal, so a minimum of three entries is
        // required. The third document gives exactly that: two start tags and the error.
        EXPECT_GT(copied.size(), 2u);
    }
}

TEST_P(EveryReadSize, EndTagsCloseTheirElements) {
    // The names share beginnings and endings (a and ab, a and x:a, ab and ns:ab), and the end tags
    // have a space, a tab or a line feed before '>', which must not count as part of the name.
    Outcome outcome = tokenize("<ns:ab><a></a ><ab\t></ab\n><x:a></x:a></ns:ab>", GetParam());
    EXPECT_EQ(outcome.error, "");
    std::vector<std::string> expected = {"start:ns:ab", "start:a", "end:a", "start:ab", "end:ab",
                                         "start:x:a", "end:x:a", "end:ns:ab", "eof:"};
    EXPECT_EQ(outcome.events, expected);
}

TEST_P(EveryReadSize, EndTagNamesDifferingInAnyByteDoNotClose) {
    // Names of every length up to past two words, each byte changed in turn.
    for (std::size_t length = 1; length <= 20; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i);
        Outcome closed = tokenize("<" + name + "></" + name + ">", GetParam());
        EXPECT_EQ(closed.error, "") << name;
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = name;
            // Names use the letters a to t only, so the capital differs at whichever position it
            // lands.
            other[at] = 'Z';
            Outcome outcome = tokenize("<" + name + "></" + other + ">", GetParam());
            // The start tag takes length + 2 characters, so the end tag begins at column length +
            // 3: for <a></Z> that is column 4.
            EXPECT_EQ(outcome.error, "invalid XML: end tag \"" + other + "\" does not match the start tag \"" + name +
                                         "\" at line 1, column " + std::to_string(length + 3))
                << name << " / " << other;
        }
    }
}

TEST_P(EveryReadSize, DeeplyNestedNamesOfEveryLengthCloseInTurn) {
    // Past the first storage of the open names, in depth and in bytes.
    std::string document;
    std::vector<std::string> expected;
    // Names grow by seven bytes per level, from 7 to 280, and come to 5,740 bytes for all forty
    // open at once. Letters repeat after 26 levels, but the lengths then differ.
    for (std::size_t depth = 1; depth <= 40; ++depth) {
        std::string name(depth * 7, static_cast<char>('a' + depth % 26));
        document += "<" + name + ">";
        expected.push_back("start:" + name);
    }
    // Closes from the innermost element outwards. The index is unsigned, so the loop has to stop
    // at 1; a test for >= 0 would not end.
    for (std::size_t depth = 40; depth >= 1; --depth) {
        std::string name(depth * 7, static_cast<char>('a' + depth % 26));
        document += "</" + name + ">";
        expected.push_back("end:" + name);
    }
    expected.push_back("eof:");
    Outcome outcome = tokenize(document, GetParam());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events, expected);
}

TEST_P(EveryReadSize, LongTextComesInPiecesThatKeepCharactersWhole) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\xC3\xA9";  // 80,000 bytes of two-byte characters
    Tokenizer tokenizer(core::make_memory_source("<a>" + text + "</a>"), TokenizerOptions{GetParam()});
    ASSERT_TRUE(tokenizer.next());
    std::string joined;
    std::size_t pieces = 0;
    while (true) {
        auto event = tokenizer.next();
        ASSERT_TRUE(event);
        if (event.value().kind != EventKind::text) break;
        // All characters here take two bytes, so a piece with an odd size would have cut one in
        // half.
        EXPECT_EQ(event.value().content.size() % 2, 0u);
        joined += event.value().content;
        ++pieces;
    }
    EXPECT_EQ(joined, text);
    // If the text came in one piece, the evenness check above would show nothing.
    EXPECT_GT(pieces, 1u);
}

using Malformed = std::tuple<const char*, std::string, std::string>;  // case, document, message

class MalformedDocuments : public ::testing::TestWithParam<std::tuple<Malformed, std::size_t>> {};

// Columns count characters, not bytes: after two two-byte letters the end tag is at column 3. A
// construct without an end is reported where it opens and not at the end of the file, so "<a><!--
// x" gives column 4. A repeated attribute is reported at its second occurrence.
const Malformed k_malformed[] = {
    {"mismatched_end", "<a><b></a>", "invalid XML: end tag \"a\" does not match the start tag \"b\" at line 1, column 7"},
    {"mismatch_after_multibyte", "<a>\n\xC3\xA9\xC3\xA9</b>", "invalid XML: end tag \"b\" does not match the start tag \"a\" at line 2, column 3"},
    {"duplicate_attribute", "<a x='1' y='2' x='3'/>", "invalid XML: duplicate attribute \"x\" at line 1, column 16"},
    {"unquoted_value", "<a x=1/>", "invalid XML: the value of attribute \"x\" is not quoted at line 1, column 6"},
    {"no_value", "<a x/>", "invalid XML: attribute \"x\" has no value at line 1, column 4"},
    {"no_space", "<a x='1'y='2'/>", "invalid XML: white space is expected before an attribute at line 1, column 9"},
    {"lt_in_value", "<a x='<'/>", "invalid XML: '<' in an attribute value at line 1, column 7"},
    {"empty_name", "< a/>", "invalid XML: an element name is expected after '<' at line 1, column 1"},
    {"bare_ampersand", "<a>fish & chips</a>", "invalid XML: '&' is not followed by a reference ending in ';' at line 1, column 9"},
    {"empty_reference", "<a>&;</a>", "invalid XML: empty reference at line 1, column 4"},
    {"unterminated_comment", "<a><!-- x", "invalid XML: unexpected end of file inside a comment at line 1, column 4"},
    {"unterminated_cdata", "<a>\xE2\x9C\x93<![CDATA[x", "invalid XML: unexpected end of file inside a CDATA section at line 1, column 5"},
    {"unterminated_tag", "<a b='1'", "invalid XML: unexpected end of file inside a tag at line 1, column 1"},
    {"unterminated_doctype", "<!DOCTYPE a [", "invalid XML: unexpected end of file inside the doctype at line 1, column 1"},
    {"unknown_bang", "<a><!ELEMENT x></a>", "invalid XML: unknown markup after '<!' at line 1, column 4"},
    {"slash_in_tag", "<a / >", "invalid XML: '/' in a tag is not followed by '>' at line 1, column 4"},
    {"end_is_prefix_of_open", "<ab></a>", "invalid XML: end tag \"a\" does not match the start tag \"ab\" at line 1, column 5"},
    {"end_extends_open", "<a></ab>", "invalid XML: end tag \"ab\" does not match the start tag \"a\" at line 1, column 4"},
    {"slash_before_space", "<a x='1'/ >", "invalid XML: '/' in a tag is not followed by '>' at line 1, column 9"},
    {"lt_after_value", "<a x='>'<b>", "invalid XML: '<' inside a tag at line 1, column 9"},
    {"end_tag_junk", "<a></a x>", "invalid XML: unexpected characters in the end tag of \"a\" at line 1, column 8"},
    {"unknown_encoding", "<?xml version='1.0' encoding='klingon'?><a/>", "invalid XML: unknown XML encoding label \"klingon\" at line 1, column 1"},
    {"unsupported_encoding", "<?xml version='1.0' encoding='iso-2022-kr'?><a/>", "invalid XML: XML encoding \"iso-2022-kr\" is not supported at line 1, column 1"},
    {"malformed_declaration", "<?xml version=1.0?><a/>", "invalid XML: malformed XML declaration at line 1, column 1"},
};

TEST_P(MalformedDocuments, FailWithTheirMessage) {
    const auto& [malformed, read_size] = GetParam();
    Outcome outcome = tokenize(std::get<1>(malformed), read_size);
    EXPECT_EQ(outcome.error, std::get<2>(malformed));
}

// A read size of 1 splits the input at every byte, 3 splits it at uneven places, and 65536 takes
// any of these short documents in one read. The message and position must be the same for all
// three.
INSTANTIATE_TEST_SUITE_P(Table, MalformedDocuments,
                         ::testing::Combine(::testing::ValuesIn(k_malformed), ::testing::Values(1, 3, 65536)),
                         [](const auto& info) {
                             return std::string(std::get<0>(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Tokenizer, LimitsNameTheirBound) {
    std::string deep;
    // The inclusive bound gives one tag more than allowed. The 1,024 permitted tags take 3
    // characters each, so the one too many starts at column 3073.
    for (std::size_t i = 0; i <= k_max_depth; ++i) deep += "<d>";
    EXPECT_EQ(tokenize(deep, 65536).error,
              "invalid XML: XML element nesting exceeds the 1024-level limit at line 1, column 3073");
    EXPECT_EQ(tokenize("<" + std::string(k_max_name_bytes + 1, 'n') + "/>", 65536).error,
              "invalid XML: XML name exceeds the 4096-byte limit at line 1, column 1");
    std::string many = "<a";
    // The names are numbered to be distinct; repeated ones would bring the duplicate-attribute
    // error instead of the limit.
    for (std::size_t i = 0; i <= k_max_attributes; ++i) many += " a" + std::to_string(i) + "=''";
    EXPECT_EQ(tokenize(many + "/>", 65536).error,
              "invalid XML: XML element has more than 4096 attributes at line 1, column 1");
    // The value alone is as long as the limit, so the rest of the tag takes it over.
    std::string huge = "<a x='" + std::string(k_max_markup_bytes, 'v') + "'/>";
    EXPECT_EQ(tokenize(huge, 65536).error, "invalid XML: XML tag exceeds the 16777216-byte limit at line 1, column 1");
}

TEST(Tokenizer, DuplicatesAmongManyAttributes) {
    std::string tag = "<a";
    // "<a" takes 2 characters, a0 to a9 take 6 each with their space and quotes, and a10 to a99
    // take 7 each: 2 + 60 + 630 = 692. A space follows, so the second a57 starts at column 694.
    for (int i = 0; i < 100; ++i) tag += " a" + std::to_string(i) + "=''";
    EXPECT_EQ(tokenize(tag + " a57='x'/>", 65536).error, "invalid XML: duplicate attribute \"a57\" at line 1, column 694");
}

// With no element open, an end tag is no error: the event arrives with matched unset and the
// caller decides. With a different element open, the same tag fails, as the mismatched_end row
// shows.
TEST(Tokenizer, UnmatchedEndTagIsAnEventForTheCaller) {
    Tokenizer tokenizer(core::make_memory_source("</a>"));
    auto event = tokenizer.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event.value().kind, EventKind::end);
    EXPECT_FALSE(event.value().matched);
}

TEST(Tokenizer, OffsetsCountTheFileBytes) {
    Tokenizer tokenizer(core::make_memory_source("\xEF\xBB\xBF<a>\xC3\xA9<b/></a>"), TokenizerOptions{1});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    while (true) {
        auto event = tokenizer.next();
        ASSERT_TRUE(event);
        spans.emplace_back(event.value().start, event.value().end);
        if (event.value().kind == EventKind::end_of_file) break;
    }
    // Ends are exclusive and the byte order mark counts, so <a> covers 3 to 6. The two-byte letter
    // then covers 6 to 8, and the end-of-file event is empty at 16.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{3, 6}, {6, 8}, {8, 12}, {12, 16}, {16, 16}};
    EXPECT_EQ(spans, expected);
}

TEST_P(EveryReadSize, CaptureKeepsBytesAcrossRefills) {
    std::string body(100000, 'x');
    std::string document = "<r><u>" + body + "</u></r>";
    Tokenizer tokenizer(core::make_memory_source(document), TokenizerOptions{GetParam()});
    ASSERT_TRUE(tokenizer.next());
    // After <r> has been read, this is the offset where <u> begins.
    std::uint64_t start = tokenizer.offset();
    ASSERT_TRUE(tokenizer.next());
    // The start lies behind the current position, as <u> has already been read, so the capture has
    // to include bytes of the event just delivered. The limit of 1,048,576 is well above the
    // 100,007 bytes expected.
    tokenizer.begin_capture(start, 1 << 20);
    while (true) {
        auto event = tokenizer.next();
        ASSERT_TRUE(event);
        if (event.value().kind == EventKind::end) break;
    }
    std::string captured;
    // The offset is now just past </u>, so the end tag belongs to the capture.
    ASSERT_TRUE(tokenizer.take_capture(tokenizer.offset(), captured));
    EXPECT_EQ(captured, "<u>" + body + "</u>");
}

TEST(Tokenizer, CaptureBeyondItsLimitIsRefused) {
    Tokenizer tokenizer(core::make_memory_source("<r><u>" + std::string(200000, 'x') + "</u></r>"), TokenizerOptions{4096});
    ASSERT_TRUE(tokenizer.next());
    std::uint64_t start = tokenizer.offset();
    ASSERT_TRUE(tokenizer.next());
    tokenizer.begin_capture(start, 1000);
    // Reading must go on to the end tag although the element is far longer than the 1,000 bytes
    // allowed; the excess shows only when the capture is taken.
    while (tokenizer.next().value().kind != EventKind::end) {
    }
    std::string captured;
    EXPECT_FALSE(tokenizer.take_capture(tokenizer.offset(), captured));
}

}  // namespace
}  // namespace vemra::xml

namespace vemra::xml {
namespace {

// The wide search block by block: a delimiter at every offset of the first
// blocks and of the last (partial) one, next to multi-byte characters, in a
// range allocated to its exact length so a read past its end shows.
TEST(ByteScan, FindsTheFirstDelimiterAtEveryOffset) {
    const std::size_t block = detail::k_scan_block_bytes;
    // Runs from an empty range through three whole blocks and one byte more, so that every size of
    // the last partial block occurs.
    for (std::size_t length = 0; length <= 3 * block + 1; ++length) {
        std::vector<char> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = i % 3 == 0 ? '\xC3' : i % 3 == 1 ? '\xA9' : 'x';
        // Without a match the result is the length itself. The byte BC has its high bit set like
        // C3 and A9 in the filler, and must not be taken for either of them.
        EXPECT_EQ(detail::find_any(bytes.data(), length, '<', '&', '\xBC', '"'), length) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (char delimiter : {'<', '&', '"'}) {
                std::vector<char> marked = bytes;
                marked[at] = delimiter;
                // Left out when the marker is already the last byte, since it would overwrite the
                // delimiter under test.
                if (at + 1 < length) marked[length - 1] = '<';  // a later one does not count
                EXPECT_EQ(detail::find_any(marked.data(), length, '<', '&', '"', '"'), at) << length << " " << at;
            }
        }
    }
}

// Tags, attribute values and text whose delimiters and faults fall at every
// offset of a search block, and at the end of the buffer.
TEST_P(EveryReadSize, DelimitersAtEveryBlockOffset) {
    for (std::size_t n = 1; n <= 2 * detail::k_scan_block_bytes + 1; ++n) {
        const std::string pad(n, 'v');
        std::string wide;
        for (std::size_t i = 0; i < n; ++i) wide += "\xC3\xA9";
        // The second value holds '>' and a double quote inside single quotes, and neither may end
        // the value or the tag. The text of two-byte letters puts delimiters at even distances,
        // while the plain padding covers the odd ones too.
        const std::string document = "<r a=\"" + pad + "\" b='" + pad + ">\"'>" + wide + "&amp;" + pad + "</r>" + wide;
        Outcome outcome = tokenize(document, GetParam());
        ASSERT_EQ(outcome.error, "") << n;
        const std::vector<std::string> expected = {
            "start:r a=" + pad + " b=" + pad + ">\"", "text:|" + wide, "entity:amp", "text:|" + pad, "end:r", "text:|" + wide,
            "eof:",
        };
        EXPECT_EQ(outcome.events, expected) << n;
        // Six characters come before the padding, so the '<' stands at column 7 + n.
        EXPECT_EQ(tokenize("<r a=\"" + pad + "<\"/>", GetParam()).error,
                  "invalid XML: '<' in an attribute value at line 1, column " + std::to_string(7 + n));
        // "<r", the padding, the six characters of the attribute and the padding again make 8 +
        // 2n. The letters stuck to the closing quote would be an error themselves, but the '<'
        // behind them is expected to be reported first.
        EXPECT_EQ(tokenize("<r" + pad + " a='1'" + pad + "<>", GetParam()).error,
                  "invalid XML: '<' inside a tag at line 1, column " + std::to_string(9 + 2 * n));
        EXPECT_EQ(tokenize("<r a='" + wide + "'", GetParam()).error,
                  "invalid XML: unexpected end of file inside a tag at line 1, column 1");
        // The end tag opens after "<r>" and n letters, at column 4 + n, although those letters
        // take 2n bytes. Its name does not match either, yet the missing '>' is what must be
        // reported.
        EXPECT_EQ(tokenize("<r>" + wide + "</r" + pad, GetParam()).error,
                  "invalid XML: unexpected end of file inside a tag at line 1, column " + std::to_string(4 + n));
    }
}

}  // namespace
}  // namespace vemra::xml
