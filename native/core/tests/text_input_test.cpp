// The core's text checks, its buffered input and the converting source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/core/text.hpp"
#include "vemra/core/transcode.hpp"
#include "vemra/core/xml_chars.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::core {
namespace {

struct CodePointCase {
    std::uint32_t code_point;
    bool allowed;
};

class XmlChars : public ::testing::TestWithParam<CodePointCase> {};

TEST_P(XmlChars, FollowTheXml10Ranges) { EXPECT_EQ(is_xml_char(GetParam().code_point), GetParam().allowed); }

INSTANTIATE_TEST_SUITE_P(Bounds, XmlChars,
                         ::testing::Values(CodePointCase{0x00, false}, CodePointCase{0x08, false},
                                           CodePointCase{0x09, true}, CodePointCase{0x0A, true},
                                           CodePointCase{0x0B, false}, CodePointCase{0x0C, false},
                                           CodePointCase{0x0D, true}, CodePointCase{0x1F, false},
                                           CodePointCase{0x20, true}, CodePointCase{0x7F, true},
                                           CodePointCase{0xD7FF, true}, CodePointCase{0xD800, false},
                                           CodePointCase{0xDFFF, false}, CodePointCase{0xE000, true},
                                           CodePointCase{0xFFFD, true}, CodePointCase{0xFFFE, false},
                                           CodePointCase{0xFFFF, false}, CodePointCase{0x10000, true},
                                           CodePointCase{0x10FFFF, true}, CodePointCase{0x110000, false}));

struct TextCase {
    const char* name;
    std::string text;
    std::optional<XmlCharFault> expected;
};

std::vector<TextCase> text_cases() {
    return {
        {"empty", "", std::nullopt},
        {"plain", "a\tb\r\nc", std::nullopt},
        {"multibyte", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\xEF\xBF\xBD", std::nullopt},
        {"control_first", std::string("\x01x", 2), XmlCharFault{0, 0x01}},
        {"nul_after_multibyte", std::string("\xC3\xA9\0", 3), XmlCharFault{2, 0x00}},
        {"fffe_after_ascii", "ab\xEF\xBF\xBE", XmlCharFault{2, 0xFFFE}},
        {"first_of_two", "\xC3\xA9\x0B\x0C", XmlCharFault{2, 0x0B}},
        {"ffff_first", "\xEF\xBF\xBFy", XmlCharFault{0, 0xFFFF}},
        {"control_after_astral", "\xF0\x9F\x98\x80\x1F", XmlCharFault{4, 0x1F}},
        {"truncated_tail", "\xEF\xBF", std::nullopt},
    };
}

class XmlText : public ::testing::TestWithParam<TextCase> {};

TEST_P(XmlText, ReportsTheFirstOffendingCharacter) {
    auto found = first_non_xml_char(GetParam().text);
    ASSERT_EQ(found.has_value(), GetParam().expected.has_value());
    if (found) {
        EXPECT_EQ(found->code_point, GetParam().expected->code_point);
        EXPECT_EQ(found->offset, GetParam().expected->offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlText, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Valid text of exactly `bytes` bytes, mixing ASCII, tab and line feed with
// two- and three-byte characters (U+FFFD among them, whose EF lead the XML
// scan looks at), so that the wide scans meet them in every block position.
std::string mixed_text(std::size_t bytes) {
    const std::vector<std::string> pieces = {"a", "\xC3\xA9", "\t", "\xE2\x9C\x93", "bc", "\xEF\xBF\xBD", "\n"};
    std::string text;
    for (std::size_t i = 0;; ++i) {
        const std::string& piece = pieces[i % pieces.size()];
        if (text.size() + piece.size() > bytes) break;
        text += piece;
    }
    text.append(bytes - text.size(), 'x');
    return text;
}

constexpr std::size_t k_offsets = 3 * 16 + 2;  // the first blocks of sixteen bytes and a partial one

TEST(XmlText, FindsAFaultAtEveryOffsetBetweenMultibyteCharacters) {
    const std::vector<std::pair<std::string, std::uint32_t>> faults = {{std::string(1, '\0'), 0x00},
                                                                       {"\x01", 0x01},
                                                                       {"\x1F", 0x1F},
                                                                       {"\xEF\xBF\xBE", 0xFFFE},
                                                                       {"\xEF\xBF\xBF", 0xFFFF}};
    for (std::size_t at = 0; at < k_offsets; ++at) {
        EXPECT_FALSE(first_non_xml_char(mixed_text(at)).has_value()) << at;
        for (const auto& [fault, code_point] : faults) {
            const std::string text = mixed_text(at) + fault + mixed_text(17) + "\x02";
            auto found = first_non_xml_char(text);
            ASSERT_TRUE(found.has_value()) << at;
            EXPECT_EQ(found->offset, at);
            EXPECT_EQ(found->code_point, code_point);
        }
    }
}

TEST(Utf8Prefix, StopsAtAFaultAtEveryOffsetBetweenMultibyteCharacters) {
    // A stray continuation, an overlong form, a surrogate, a lead past U+10FFFF, a cut sequence.
    const std::vector<std::string> faults = {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE2\x9C"};
    for (std::size_t at = 0; at < k_offsets; ++at) {
        EXPECT_EQ(valid_utf8_prefix(mixed_text(at)), at);
        EXPECT_EQ(valid_utf8_prefix(mixed_text(at) + "\xE2\x9C"), at);  // cut at the end
        for (const std::string& fault : faults) {
            EXPECT_EQ(valid_utf8_prefix(mixed_text(at) + fault + mixed_text(17) + "\xFF"), at) << at;
        }
    }
}

struct SequenceCase {
    std::string bytes;
    std::size_t length;          // of the well-formed sequence at the start; 0 when there is none
    std::uint32_t code_point;    // when there is one
    std::optional<std::size_t> invalid;  // what invalid_utf8_length says of the start otherwise
};

class Utf8Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8Sequences, HaveTheirLengthCodePointOrFault) {
    const SequenceCase& c = GetParam();
    const auto* s = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(utf8_sequence_length(s, c.bytes.size()), c.length);
    if (c.length > 0) {
        EXPECT_EQ(utf8_code_point(s, c.length), c.code_point);
        EXPECT_EQ(utf8_length(s[0]), c.length);
        std::uint32_t decoded = 0;
        EXPECT_EQ(decode_utf8(c.bytes, 0, decoded), c.length);
        EXPECT_EQ(decoded, c.code_point);
        EXPECT_EQ(valid_utf8_prefix(c.bytes), c.bytes.size());
    } else {
        EXPECT_EQ(valid_utf8_prefix(c.bytes), 0u);
        EXPECT_EQ(invalid_utf8_length(c.bytes, 0), c.invalid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Utf8Sequences,
    ::testing::Values(SequenceCase{"\xC2\x80", 2, 0x80, {}}, SequenceCase{"\xDF\xBF", 2, 0x7FF, {}},
                      SequenceCase{"\xE0\xA0\x80", 3, 0x800, {}}, SequenceCase{"\xED\x9F\xBF", 3, 0xD7FF, {}},
                      SequenceCase{"\xEE\x80\x80", 3, 0xE000, {}}, SequenceCase{"\xEF\xBF\xBF", 3, 0xFFFF, {}},
                      SequenceCase{"\xF0\x90\x80\x80", 4, 0x10000, {}},
                      SequenceCase{"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, {}},
                      // A stray continuation, C0 and C1, leads beyond U+10FFFF: the byte alone.
                      SequenceCase{"\x80", 0, 0, 1}, SequenceCase{"\xC0\xAF", 0, 0, 1},
                      SequenceCase{"\xC1\xBF", 0, 0, 1}, SequenceCase{"\xF5\x80\x80\x80", 0, 0, 1},
                      SequenceCase{"\xFF", 0, 0, 1},
                      // Overlong, a surrogate, beyond U+10FFFF: the lead, refused at its second byte.
                      SequenceCase{"\xE0\x9F\xBF", 0, 0, 1}, SequenceCase{"\xED\xA0\x80", 0, 0, 1},
                      SequenceCase{"\xF0\x8F\xBF\xBF", 0, 0, 1}, SequenceCase{"\xF4\x90\x80\x80", 0, 0, 1},
                      // A bad byte after fitting ones: the lead and the bytes that fitted.
                      SequenceCase{"\xE2\x9C\x41", 0, 0, 2}, SequenceCase{"\xF0\x9F\x98\x41", 0, 0, 3},
                      SequenceCase{"\xC3\x41", 0, 0, 1},
                      // Cut short by the end of the bytes.
                      SequenceCase{"\xE2\x9C", 0, 0, std::nullopt}, SequenceCase{"\xF0", 0, 0, std::nullopt}));

TEST(Utf8Decode, BytesMissingAtTheEndCountAsZeroBits) {
    std::uint32_t code_point = 0;
    EXPECT_EQ(decode_utf8("a\xE2\x9C", 1, code_point), 3u);
    EXPECT_EQ(code_point, 0x2700u);
    EXPECT_EQ(decode_utf8("a\xE2\x9C", 0, code_point), 1u);
    EXPECT_EQ(code_point, static_cast<std::uint32_t>('a'));
}

TEST(AsciiRun, EndsAtTheFirstByteBeyondAsciiAtEveryOffset) {
    // Offsets on both sides of the wide steps (16 and 8 bytes) and of the byte loop.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string ascii(length, 'a');
        const auto* s = reinterpret_cast<const unsigned char*>(ascii.data());
        EXPECT_EQ(ascii_run(s, ascii.size()), length);
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = ascii;
            text[at] = '\x80';
            EXPECT_EQ(ascii_run(reinterpret_cast<const unsigned char*>(text.data()), text.size()), at) << length;
        }
    }
}

TEST(ViewSource, ReadsTheBytesInPlaceAtAnyCapacity) {
    const std::string bytes = "abcdefghij";
    for (std::size_t capacity : {1u, 3u, 64u}) {
        BufferedInput input(make_view_source(bytes), capacity);
        std::string out;
        while (input.fill()) {
            out.append(input.data(), input.available());
            input.consume(input.available());
        }
        EXPECT_EQ(out, bytes);
    }
    BufferedInput empty(make_view_source(std::string_view()));
    EXPECT_FALSE(empty.fill());
    EXPECT_EQ(empty.take_error(), 0);
}

// Reads everything through a buffer of `size` bytes, one fill at a time.
std::string drain(BufferedInput& input, std::vector<std::size_t>* fills = nullptr) {
    std::string out;
    while (input.fill()) {
        if (fills) fills->push_back(input.available());
        out.append(input.data(), input.available());
        input.consume(input.available());
    }
    return out;
}

class Buffered : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Buffered, HandsOverEveryByteInBufferfuls) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    BufferedInput input(make_memory_source(bytes), GetParam());
    std::vector<std::size_t> fills;
    EXPECT_EQ(drain(input, &fills), bytes);
    for (std::size_t n : fills) EXPECT_LE(n, GetParam());
    EXPECT_FALSE(input.fill());
    EXPECT_EQ(input.take_error(), 0);
}

TEST_P(Buffered, PartlyConsumedBytesStayAvailable) {
    BufferedInput input(make_memory_source("abcdef"), GetParam());
    ASSERT_TRUE(input.fill());
    std::size_t first = input.available();
    input.consume(first - 1);
    ASSERT_TRUE(input.fill());  // the unconsumed byte is still there
    EXPECT_EQ(input.available(), 1u);
    EXPECT_EQ(input.data()[0], std::string("abcdef")[first - 1]);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Buffered, ::testing::ValuesIn(test_support::k_read_sizes));

TEST(Buffered, ZeroSizeMeansOneByte) {
    BufferedInput input(make_memory_source("xyz"), 0);
    std::vector<std::size_t> fills;
    EXPECT_EQ(drain(input, &fills), "xyz");
    EXPECT_EQ(fills, (std::vector<std::size_t>{1, 1, 1}));
}

TEST(Buffered, ReadFailureEndsTheInputWithItsErrno) {
    // A directory opens for reading, and reading it fails.
    auto source = open_file_source("/");
    ASSERT_TRUE(source);
    BufferedInput input(std::move(source).value());
    EXPECT_FALSE(input.fill());
    EXPECT_EQ(input.take_error(), EISDIR);
    EXPECT_EQ(input.take_error(), 0);
    EXPECT_FALSE(input.fill());
}

TEST(Buffered, AnInterruptedReadAsksItsPolicy) {
    // A read of an empty pipe blocks; a repeating timer interrupts it.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const test_support::RepeatingAlarm alarm;
    test_support::CountingPolicy policy(2);
    BufferedInput input(make_fd_source(FileDescriptor(ends[0]), &policy));
    EXPECT_FALSE(input.fill());
    EXPECT_EQ(input.take_error(), EINTR);
    EXPECT_EQ(policy.calls(), 3);  // two retries, then the end
    ::close(ends[1]);
}

TEST(Buffered, OpenFailureGivesTheErrno) {
    const test_support::TempDir dir;
    auto source = open_file_source(dir.absent("vemra-input"));
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), ENOENT);
}

// A prefix, then the rest of the source, whatever the read size.
TEST_P(Buffered, PrefixedSourceHandsOverThePrefixFirst) {
    BufferedInput input(make_prefixed_source("head:", make_memory_source("rest of it")), GetParam());
    EXPECT_EQ(drain(input), "head:rest of it");
    BufferedInput bare(make_prefixed_source("", make_memory_source("only")), GetParam());
    EXPECT_EQ(drain(bare), "only");
}

// Shift_JIS with second bytes that are backslashes (表, ソ, 予), an
// undecodable byte, and ASCII: the same UTF-8 at every chunk and read size,
// with the prefix ending inside a character.
TEST_P(Buffered, IcuDecoderConvertsAcrossChunkBoundaries) {
    const std::string raw = "a\x95\x5C\x83\x5C\xFF\x97\x5C\"z";
    const std::string utf8 = "a\xE8\xA1\xA8\xE3\x82\xBD\xFF\xE4\xBA\x88\"z";
    for (std::size_t split : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, k_read_buffer_bytes}) {
            auto decoder = make_icu_decoder("Shift_JIS", raw.substr(0, split), make_memory_source(raw.substr(split)), chunk);
            ASSERT_NE(decoder, nullptr);
            BufferedInput input(std::move(decoder), GetParam());
            EXPECT_EQ(drain(input), utf8) << split << "/" << chunk;
        }
    }
}

TEST(IcuDecoder, ALeadByteAtTheEndIsUndecodable) {
    BufferedInput input(make_icu_decoder("Shift_JIS", "", make_memory_source("x\x95")), 3);
    EXPECT_EQ(drain(input), "x\xFF");
}

TEST(IcuDecoder, ConvertersAreFoundByIcuNames) {
    struct Row {
        std::string_view name;
        std::optional<std::string_view> canonical;  // none: ICU has no such converter
        bool ascii_compatible;
    };
    const Row rows[] = {
        {"latin1", "ISO-8859-1", true},
        {"ISO-8859-1", "ISO-8859-1", true},
        {"utf8", "UTF-8", true},
        {"ASCII", "US-ASCII", true},
        {"UTF-16", "UTF-16", false},
        // EBCDIC: its ASCII bytes are other characters.
        {"ibm-37", "ibm-37_P100-1995", false},
        {"klingon", std::nullopt, false},
    };
    for (const Row& row : rows) {
        const std::optional<ConverterInfo> found = find_converter(row.name);
        ASSERT_EQ(found.has_value(), row.canonical.has_value()) << row.name;
        if (!found) continue;
        EXPECT_EQ(found->name, *row.canonical) << row.name;
        EXPECT_EQ(found->ascii_compatible, row.ascii_compatible) << row.name;
    }
    EXPECT_EQ(make_icu_decoder("klingon", "", make_memory_source("")), nullptr);
}

}  // namespace
}  // namespace vemra::core
