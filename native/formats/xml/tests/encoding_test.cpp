// Documents in other encodings reach the tokenizer as UTF-8, at every read size.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "vemra/core/input.hpp"
#include "vemra/test_support/support.hpp"
#include "vemra/xml/encoding.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xml {
namespace {

// Runs documents in several encodings through the tokenizer and compares the UTF-8 text and the
// encoding name it reports. utf16() builds the wide inputs from UTF-8 literals, k_cases pairs
// bytes with results, and the Encodings suite sends each row through text_of() at each read size.
// Two further tests call the label lookup and the UTF-16 decoder directly. Undecodable input is
// expected as the byte FF, which cannot occur in valid UTF-8.
std::string utf16(const std::string& ascii_or_utf8, bool little_endian) {
    // Enough for the BMP text of these tests.
    std::string out;
    for (std::size_t i = 0; i < ascii_or_utf8.size();) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test
        // below without this cast.
        auto c = static_cast<unsigned char>(ascii_or_utf8[i]);
        std::uint32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0) {
            // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. The 0x3F mask also removes the sign bits of a
            // negative char.
            cp = ((c & 0x1Fu) << 6) | (ascii_or_utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            cp = ((c & 0x0Fu) << 12) | ((ascii_or_utf8[i + 1] & 0x3F) << 6) | (ascii_or_utf8[i + 2] & 0x3F);
            i += 3;
        }
        // A single 16-bit unit is written per character: U+2713 becomes 13 27 in little-endian
        // order and 27 13 in big-endian order.
        char lo = static_cast<char>(cp & 0xFF), hi = static_cast<char>(cp >> 8);
        out += little_endian ? lo : hi;
        out += little_endian ? hi : lo;
    }
    return out;
}

// The text content of <a> and the encoding found, or the error.
std::pair<std::string, std::string> text_of(const std::string& bytes, std::size_t read_size) {
    Tokenizer tokenizer(core::make_memory_source(bytes), TokenizerOptions{read_size});
    std::string text;
    while (true) {
        auto event = tokenizer.next();
        // The message takes the place of the text, so a failing case shows it in the comparison.
        if (!event) return {event.error().text(), ""};
        if (event.value().kind == EventKind::end_of_file) break;
        // Text can arrive in several pieces, depending on the read size, so the pieces are joined.
        if (event.value().kind == EventKind::text) text += event.value().content;
    }
    return {text, std::string(tokenizer.encoding())};
}

using Case = std::tuple<const char*, std::string, std::string, std::string>;  // name, bytes, text, encoding

// The label gives no byte order. The rows without a byte order mark still expect both orders, so
// the order has to come from the bytes themselves. Must stay above k_cases, whose initialiser
// reads it.
const std::string k_doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93</a>";

const Case k_cases[] = {
    {"utf16le_bom", "\xFF\xFE" + utf16(k_doc, true), "d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93", "utf-16le"},
    {"utf16be_bom", "\xFE\xFF" + utf16(k_doc, false), "d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93", "utf-16be"},
    {"utf16le_no_bom", utf16(k_doc, true), "d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93", "utf-16le"},
    {"utf16be_no_bom", utf16(k_doc, false), "d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93", "utf-16be"},
    {"latin1_label_is_windows1252", "<?xml version='1.0' encoding='ISO-8859-1'?><a>d\xE9j\xE0 \x80</a>",
     "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC", "windows-1252"},
    {"shift_jis", "<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xFA\x96\x7B</a>", "\xE6\x97\xA5\xE6\x9C\xAC",
     "shift_jis"},
    {"utf16_label_on_ascii_bytes", "<?xml version='1.0' encoding='utf-16'?><a>\xC3\xA9</a>", "\xC3\xA9", "utf-8"},
    {"bom_wins_over_label", "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1252'?><a>\xC3\xA9</a>", "\xC3\xA9",
     "utf-8"},
    {"invalid_bytes_become_the_marker", "<?xml version='1.0' encoding='shift_jis'?><a>\x81</a>", "\xFF", "shift_jis"},
    {"x_user_defined", "<?xml version='1.0' encoding='x-user-defined'?><a>\x80</a>", "\xEF\x9E\x80", "x-user-defined"},
};

class Encodings : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(Encodings, DecodeToUtf8) {
    const auto& [c, read_size] = GetParam();
    auto [text, encoding] = text_of(std::get<1>(c), read_size);
    EXPECT_EQ(text, std::get<2>(c));
    EXPECT_EQ(encoding, std::get<3>(c));
}

INSTANTIATE_TEST_SUITE_P(Table, Encodings, ::testing::Combine(::testing::ValuesIn(k_cases), ::testing::ValuesIn(test_support::k_read_sizes)),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so row
                             // names must keep to them; the read size makes the name unique.
                             return std::string(std::get<0>(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Surrounding spaces and letter case do not matter, and an unknown label gives no value rather
// than a default.
TEST(EncodingLabels, FollowTheStandard) {
    EXPECT_EQ(encoding_for_label("  Latin1 "), "windows-1252");
    EXPECT_EQ(encoding_for_label("ascii"), "windows-1252");
    EXPECT_EQ(encoding_for_label("UTF-16"), "utf-16le");
    EXPECT_EQ(encoding_for_label("utf8"), "utf-8");
    EXPECT_EQ(encoding_for_label("sjis"), "shift_jis");
    EXPECT_FALSE(encoding_for_label("klingon").has_value());
    EXPECT_FALSE(encoding_for_label("").has_value());
}

TEST(Decoders, SplitSurrogatePairsAndLoneOnes) {
    // U+1F600 as a pair, then a lone high surrogate before 'a'.
    std::string bytes = std::string("\x3D\xD8\x00\xDE", 4) + std::string("\x3D\xD8", 2) + std::string("a\0", 2);
    // Sizes 1 to 3 are smaller than the four bytes of U+1F600 in UTF-8, so the decoder has to
    // carry the rest of a character over to later reads.
    for (std::size_t size : {1u, 2u, 3u, 100u}) {
        auto decoder = make_decoder("utf-16le", "", core::make_memory_source(bytes));
        ASSERT_TRUE(decoder);
        std::string out;
        char buffer[128];
        while (true) {
            auto n = decoder.value()->read(buffer, size);
            ASSERT_TRUE(n);
            if (n.value() == 0) break;
            out.append(buffer, n.value());
        }
        // The lone surrogate becomes one marker and the 'a' behind it survives. The literal is
        // split because 'a' is a hex digit and would join the escape.
        EXPECT_EQ(out, "\xF0\x9F\x98\x80\xFF" "a");
    }
}

}  // namespace
}  // namespace vemra::xml
