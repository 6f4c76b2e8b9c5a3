// ICU character properties and the quoted form of messages.
#include <gtest/gtest.h>

#include <string>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"

namespace vemra::core {
namespace {

TEST(Unicode, Printable) {
    for (std::uint32_t cp : {0x20u, 0x41u, 0xE9u, 0x4E2Du, 0x1F600u}) EXPECT_TRUE(is_printable(cp)) << std::hex << cp;
    // These have no visible glyph of their own or none assigned: controls, the no-break space, the
    // soft hyphen, zero-width and direction-changing format characters, a line separator, a
    // private-use code point and the unassigned U+0378.
    for (std::uint32_t cp : {0x00u, 0x1Fu, 0x7Fu, 0x9Fu, 0xA0u, 0xADu, 0x200Bu, 0x2028u, 0x202Eu, 0xE000u, 0xFEFFu,
                             0x0378u}) {
        EXPECT_FALSE(is_printable(cp)) << std::hex << cp;
    }
}

TEST(Unicode, GraphemeExtend) {
    EXPECT_TRUE(is_grapheme_extend(0x0301));
    // The zero width non-joiner is a format character, yet Unicode gives it Grapheme_Extend.
    EXPECT_TRUE(is_grapheme_extend(0x200C));
    EXPECT_FALSE(is_grapheme_extend('e'));
    EXPECT_FALSE(is_grapheme_extend(0xE9));
}

TEST(Unicode, WhiteSpace) {
    for (std::uint32_t cp : {0x09u, 0x0Bu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                             0x202Fu, 0x205Fu, 0x3000u}) {
        EXPECT_TRUE(is_white_space(cp)) << std::hex << cp;
    }
    // Zero-width space and the byte order mark are not White_Space.
    for (std::uint32_t cp : {0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x200Bu, 0xFEFFu, 0x180Eu}) {
        EXPECT_FALSE(is_white_space(cp)) << std::hex << cp;
    }
}

TEST(Unicode, Alphabetic) {
    for (std::uint32_t cp : {0x41u, 0x7Au, 0xE9u, 0x3B1u, 0x5D0u, 0x4E2Du, 0x2160u, 0x10400u}) {
        EXPECT_TRUE(is_alphabetic(cp)) << std::hex << cp;
    }
    // 0x40, 0x5B and 0x7B sit right beside the ASCII letter ranges and catch a bound that is off
    // by one.
    for (std::uint32_t cp : {0x30u, 0x5Fu, 0x20u, 0x5Bu, 0x7Bu, 0x40u, 0x660u, 0xBDu, 0x301u, 0x1F600u}) {
        EXPECT_FALSE(is_alphabetic(cp)) << std::hex << cp;
    }
}

TEST(Unicode, Numeric) {
    // U+2160, a Roman numeral, is in the alphabetic list as well: the two properties overlap.
    for (std::uint32_t cp : {0x30u, 0x39u, 0x660u, 0x967u, 0xFF15u, 0xBDu, 0xB2u, 0x2160u, 0x3007u}) {
        EXPECT_TRUE(is_numeric(cp)) << std::hex << cp;
    }
    // U+4E00 means one but is a letter by general category, so it is not numeric here.
    for (std::uint32_t cp : {0x41u, 0x2Eu, 0x2Bu, 0x20u, 0x4E00u, 0xE9u}) {
        EXPECT_FALSE(is_numeric(cp)) << std::hex << cp;
    }
}

TEST(Unicode, TrimWhiteSpace) {
    // U+3000 and U+00A0 around, U+2003 inside stays.
    const std::string text = "\xe3\x80\x80 a\xe2\x80\x83" "b\t\xc2\xa0";
    // The literal is split before "b" because a hex escape takes every hex digit that follows it.
    EXPECT_EQ(trim_white_space(text), "a\xe2\x80\x83" "b");
    EXPECT_EQ(trim_white_space_start(text), "a\xe2\x80\x83" "b\t\xc2\xa0");
    EXPECT_EQ(trim_white_space_end(text), "\xe3\x80\x80 a\xe2\x80\x83" "b");
    EXPECT_EQ(trim_white_space(" \t\n"), "");
    // U+200B is not White_Space, so trimming keeps it.
    EXPECT_EQ(trim_white_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");
}

TEST(QuoteForMessage, EscapesWhatWouldMislead) {
    EXPECT_EQ(quote_for_message("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length is passed because the NUL would otherwise end the string early.
    EXPECT_EQ(quote_for_message(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
    EXPECT_EQ(quote_for_message("\x01\xc2\xa0x"), "\"\\u{1}\\u{a0}x\"");
    // A combining acute accent on its own would attach itself to the quote.
    EXPECT_EQ(quote_for_message("e\xcc\x81"), "\"e\\u{301}\"");
    // Printable characters beyond ASCII pass through as their own UTF-8 bytes.
    EXPECT_EQ(quote_for_message("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"");
}

}  // namespace
}  // namespace vemra::core
