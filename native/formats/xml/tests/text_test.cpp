// The character check of event text: every fault found at its offset, wherever
// it falls in or across the sixteen-byte blocks and eight-byte words of the wide skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/xml/text.hpp"

namespace vemra::xml {
namespace {

// Text lengths around one and two eight-byte words and one, two and three blocks.
const std::size_t k_lengths[] = {0, 1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 48, 50};

// A row of the table: bytes to splice into filler text and the fault check_text() must then
// report. Kind none means that the bytes are acceptable XML text.
struct Insert {
    const char* label;
    std::string bytes;
    TextFault::Kind kind;
    std::uint32_t code_point;  // for not_xml_char
};

// Built on the first call and kept for the whole run, so pointers to its rows stay valid. NUL is
// made with the count constructor because a literal would end at it, and literals such as "\xC2"
// "A" are split because A would be read as part of the escape.
const std::vector<Insert>& inserts() {
    static const std::vector<Insert> table = {
        {"tab", "\t", TextFault::Kind::none, 0},
        {"line feed", "\n", TextFault::Kind::none, 0},
        {"carriage return", "\r", TextFault::Kind::none, 0},
        {"delete", "\x7F", TextFault::Kind::none, 0},
        {"two-byte", "\xC3\xBC", TextFault::Kind::none, 0},
        {"three-byte", "\xE2\x9C\x93", TextFault::Kind::none, 0},
        {"four-byte", "\xF0\x9F\x98\x80", TextFault::Kind::none, 0},
        {"U+FFFD", "\xEF\xBF\xBD", TextFault::Kind::none, 0},
        {"NUL", std::string(1, '\0'), TextFault::Kind::not_xml_char, 0},
        {"U+0001", "\x01", TextFault::Kind::not_xml_char, 1},
        {"U+001F", "\x1F", TextFault::Kind::not_xml_char, 0x1F},
        {"U+FFFE", "\xEF\xBF\xBE", TextFault::Kind::not_xml_char, 0xFFFE},
        {"U+FFFF", "\xEF\xBF\xBF", TextFault::Kind::not_xml_char, 0xFFFF},
        {"stray continuation", "\x80", TextFault::Kind::invalid_utf8, 0},
        {"byte FF", "\xFF", TextFault::Kind::invalid_utf8, 0},
        {"overlong", "\xC0\xAF", TextFault::Kind::invalid_utf8, 0},
        {"surrogate", "\xED\xA0\x80", TextFault::Kind::invalid_utf8, 0},
        {"cut lead", "\xE2\x9C", TextFault::Kind::invalid_utf8, 0},
        // The edges of the sequences taken without decoding, and of those beside them.
        {"U+0080", "\xC2\x80", TextFault::Kind::none, 0},
        {"U+07FF", "\xDF\xBF", TextFault::Kind::none, 0},
        {"U+0800", "\xE0\xA0\x80", TextFault::Kind::none, 0},
        {"U+1000", "\xE1\x80\x80", TextFault::Kind::none, 0},
        {"U+CFFF", "\xEC\xBF\xBF", TextFault::Kind::none, 0},
        {"U+D7FF", "\xED\x9F\xBF", TextFault::Kind::none, 0},
        {"U+E000", "\xEE\x80\x80", TextFault::Kind::none, 0},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", TextFault::Kind::none, 0},
        {"lead C1", "\xC1\xBF", TextFault::Kind::invalid_utf8, 0},
        {"two-byte lead, then ASCII", "\xC2" "A", TextFault::Kind::invalid_utf8, 0},
        {"two-byte lead, then a lead", "\xDF\xC2\x80", TextFault::Kind::invalid_utf8, 0},
        {"three-byte lead, then ASCII", "\xEC" "AA", TextFault::Kind::invalid_utf8, 0},
        {"three-byte lead, one continuation, then ASCII", "\xE1\x80" "A", TextFault::Kind::invalid_utf8, 0},
        {"overlong three-byte", "\xE0\x80\x80", TextFault::Kind::invalid_utf8, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", TextFault::Kind::invalid_utf8, 0},
    };
    return table;
}

TEST(CheckText, EveryInsertAtEveryOffset) {
    for (const Insert& insert : inserts()) {
        for (std::size_t length : k_lengths) {
            // The bound is inclusive: at == length appends the insert, and length 0 tests it
            // alone.
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, insert.bytes);
                // The same text cut right after the insert: the insert ends the buffer.
                for (const std::string& candidate : {text, text.substr(0, at + insert.bytes.size())}) {
                    SCOPED_TRACE(std::string(insert.label) + " at " + std::to_string(at) + " of " +
                                 std::to_string(candidate.size()));
                    TextFault fault = check_text(candidate);
                    EXPECT_EQ(fault.kind, insert.kind);
                    // Offset and code point have a meaning only when there is a fault.
                    if (insert.kind == TextFault::Kind::none) continue;
                    // The offset is that of the first byte of the faulty sequence, not of the byte
                    // where it breaks. The cut lead E2 9C inserted at 5 is reported at 5, although
                    // only the byte at 7 shows that it is incomplete.
                    EXPECT_EQ(fault.offset, at);
                    if (insert.kind == TextFault::Kind::not_xml_char) {
                        EXPECT_EQ(fault.code_point, insert.code_point);
                    }
                }
            }
        }
    }
}

// Two clean characters at every pair of offsets, in spaces and in letters: a
// space right after a control that the last word reads again stays clean.
TEST(CheckText, EveryPairOfCleanInsertsInSpacesAndLetters) {
    std::vector<const Insert*> clean;
    for (const Insert& insert : inserts()) {
        if (insert.kind == TextFault::Kind::none) clean.push_back(&insert);
    }
    for (char filler : {' ', 'a'}) {
        for (std::size_t length : k_lengths) {
            // The work grows with the square of the length: at 25 there are 351 offset pairs for
            // each of the 256 pairs of inserts, 89,856 texts per filler.
            if (length > 25) continue;
            for (const Insert* first : clean) {
                for (const Insert* second : clean) {
                    for (std::size_t at = 0; at <= length; ++at) {
                        for (std::size_t next = at; next <= length; ++next) {
                            std::string text(length, filler);
                            // The later insert goes in first, because the earlier one would shift
                            // the offsets behind it. With at == next the first insert ends up
                            // directly before the second.
                            text.insert(next, second->bytes);
                            text.insert(at, first->bytes);
                            TextFault fault = check_text(text);
                            EXPECT_FALSE(fault) << first->label << " at " << at << ", " << second->label
                                                << " after " << next << " of " << length << " '" << filler << "'";
                            // Stops at the first failure, since one defect would otherwise be
                            // reported for thousands of combinations.
                            if (fault) return;
                        }
                    }
                }
            }
        }
    }
}

// The tails are valid beginnings of characters that the buffer cuts short. They must be reported
// at their lead byte, which is at length, and not at the end of the text.
TEST(CheckText, TruncatedSequenceAtTheEnd) {
    for (std::size_t length : k_lengths) {
        for (const char* tail : {"\xC3", "\xE2", "\xE2\x9C", "\xF0\x9F\x98"}) {
            std::string text = std::string(length, 'b') + tail;
            TextFault fault = check_text(text);
            EXPECT_EQ(fault.kind, TextFault::Kind::invalid_utf8) << length;
            EXPECT_EQ(fault.offset, length);
        }
    }
}

// The control character at offset 1 comes first, yet the broken byte behind it is the expected
// answer. So check_text() cannot return at the first character fault; it has to know that the rest
// is valid UTF-8. With gap 0 the two are neighbours, at 1 and 2.
TEST(CheckText, InvalidUtf8ComesBeforeAnEarlierCharacterFault) {
    for (std::size_t gap : k_lengths) {
        std::string text = "x\x01" + std::string(gap, 'y') + "\xFF";
        TextFault fault = check_text(text);
        EXPECT_EQ(fault.kind, TextFault::Kind::invalid_utf8);
        EXPECT_EQ(fault.offset, 2 + gap);
    }
}

// U+FFFF takes three bytes and U+0002 only one, which a byte scan finds more easily. The earlier
// one must still win: with gap 16 the faults are at 16 and 35, and 16 is expected.
TEST(CheckText, TheFirstOfSeveralCharacterFaults) {
    for (std::size_t gap : k_lengths) {
        std::string text = std::string(gap, 'z') + "\xEF\xBF\xBF" + std::string(gap, 'z') + "\x02";
        TextFault fault = check_text(text);
        EXPECT_EQ(fault.kind, TextFault::Kind::not_xml_char);
        EXPECT_EQ(fault.offset, gap);
        EXPECT_EQ(fault.code_point, 0xFFFFu);
    }
}

TEST(CheckText, MixedTextIsClean) {
    std::string text;
    // The line is 33 bytes long in UTF-8, one more than two blocks, so each repetition starts one
    // byte further into a sixteen-byte block and twenty of them pass through all sixteen
    // positions.
    for (int i = 0; i < 20; ++i) text += "Grüße aus Köln – ✓ 😀\t\r\n";
    EXPECT_FALSE(check_text(text));
    EXPECT_FALSE(check_text(""));
}

}  // namespace
}  // namespace vemra::xml
