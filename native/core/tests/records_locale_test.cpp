// Enumeration codes and the locale helpers.
#include <gtest/gtest.h>

#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"

namespace vemra::core {
namespace {

// Runs tables of literal cases through the enumeration lookups and the locale helpers, with plain
// tests for what a table row cannot show. Each word goes through all three code lookups, so a row
// also proves that a word of one enumeration is unknown to the other two. Text forms are checked
// by round trip, and the normalising functions by feeding them their own output. The header tests
// make several calls on one header, because what a call leaves there depends on the calls before
// it.
struct CodeCase {
    const char* word;
    // In these three fields 255 is the code expected when the enumeration lacks the word. Real
    // codes start at 0, so 0 must not be read as absent.
    std::uint8_t status;
    std::uint8_t category;
    std::uint8_t tie;
};

class Codes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Codes, ExactLookups) {
    const CodeCase& c = GetParam();
    // The length comes from the terminator, so blanks inside the literal count: "unknown " is
    // looked up with its trailing space and must miss.
    std::string_view word = c.word;
    EXPECT_EQ(status_code_of(word.data(), word.size()), c.status);
    EXPECT_EQ(plural_category_code_of(word.data(), word.size()), c.category);
    EXPECT_EQ(tie_type_code_of(word.data(), word.size()), c.tie);
    // The parser has to accept exactly the words that have a status code, including "new" with
    // code 0.
    EXPECT_EQ(parse_status_word(word).has_value(), c.status != k_no_code);
}

// Near misses matter as much as hits: "br.standalone" is 10 but "br.open" is 255, so a known
// element with the wrong suffix is refused. Case and surrounding blanks are not forgiven either.
INSTANTIATE_TEST_SUITE_P(
    Words, Codes,
    ::testing::Values(CodeCase{"new", 0, 255, 255}, CodeCase{"unknown", 6, 255, 255}, CodeCase{"New", 255, 255, 255},
                      CodeCase{"unknown ", 255, 255, 255}, CodeCase{" new", 255, 255, 255},
                      CodeCase{"fuzzy", 255, 255, 255}, CodeCase{"generic", 255, 0, 255}, CodeCase{"other", 255, 6, 255},
                      CodeCase{"OTHER", 255, 255, 255}, CodeCase{"br.standalone", 255, 255, 10},
                      CodeCase{"img.standalone", 255, 255, 23}, CodeCase{"wbr.standalone", 255, 255, 56},
                      CodeCase{"placeholder.standalone", 255, 255, 60}, CodeCase{"strong.close", 255, 255, 45},
                      CodeCase{"custom.standalone", 255, 255, 59}, CodeCase{"br.open", 255, 255, 255},
                      CodeCase{"img.close", 255, 255, 255}, CodeCase{"p.open", 255, 255, 255},
                      CodeCase{"A_OPEN", 255, 255, 255}, CodeCase{"", 255, 255, 255}));

TEST(Codes, TextFormsRoundTrip) {
    // The cast relies on the values running from 0 to the count without gaps.
    for (std::size_t i = 0; i < k_tie_type_count; ++i) {
        auto type = static_cast<NativeTieType>(i);
        EXPECT_EQ(parse_tie_type(tie_type_text(type)), type) << i;
    }
    for (std::size_t i = 0; i < k_status_count; ++i) {
        auto status = static_cast<NativeStatus>(i);
        EXPECT_EQ(parse_status_word(status_text(status)), status);
    }
    for (std::size_t i = 0; i < k_plural_category_count; ++i) {
        auto category = static_cast<NativePluralCategory>(i);
        EXPECT_EQ(parse_plural_category(plural_category_text(category)), category);
    }
    // A round trip still passes if the enumeration and its texts are reordered together; this pins
    // value 0 to its text.
    EXPECT_EQ(tie_type_text(static_cast<NativeTieType>(0)), "a.open");
}

struct NormaliseCase {
    const char* in;
    const char* out;
    const char* language;
};

class Locales : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Locales, NormaliseAndLanguage) {
    EXPECT_EQ(normalize_locale(GetParam().in), GetParam().out);
    // Normalising a second time must change nothing.
    EXPECT_EQ(normalize_locale(normalize_locale(GetParam().in)), GetParam().out);
    EXPECT_EQ(language_of_locale(GetParam().in), GetParam().language);
}

// Case follows the subtag: "zh-hant-tw" gives a lower-case language, a capitalised script and an
// upper-case region. Empty subtags are kept, so "en--us" becomes "en--US", and a leading separator
// means an empty language.
INSTANTIATE_TEST_SUITE_P(Cases, Locales,
                         ::testing::Values(NormaliseCase{"EN_us", "en-US", "en"},
                                           NormaliseCase{"zh-hant-tw", "zh-Hant-TW", "zh"},
                                           NormaliseCase{"es-419", "es-419", "es"},
                                           NormaliseCase{"sl-rozaj", "sl-rozaj", "sl"}, NormaliseCase{"", "", ""},
                                           NormaliseCase{"-US", "-US", ""}, NormaliseCase{"en--us", "en--US", "en"},
                                           NormaliseCase{"DE", "de", "de"}, NormaliseCase{"_x", "-x", ""}));

struct TagCase {
    const char* in;
    const char* out;
};

class LanguageTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(LanguageTags, GettextLocalesBecomeBcp47) {
    EXPECT_EQ(language_tag(GetParam().in), GetParam().out);
    EXPECT_EQ(language_tag(language_tag(GetParam().in)), GetParam().out);
}

// A script modifier goes before the region and a variant after it: "sr_RS.UTF-8@Latin" drops the
// codeset and gives "sr-Latn-RS", while "ca_ES@valencia" gives "ca-ES-valencia". A script already
// present is not doubled, and a modifier without a language gives an empty tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTags,
    ::testing::Values(TagCase{"sr@latin", "sr-Latn"}, TagCase{"sr_RS@latin", "sr-Latn-RS"},
                      TagCase{"sr_RS.UTF-8@Latin", "sr-Latn-RS"}, TagCase{"uz@cyrillic", "uz-Cyrl"},
                      TagCase{"pa_PK@arabic", "pa-Arab-PK"}, TagCase{"sd@devanagari", "sd-Deva"},
                      TagCase{"ca@valencia", "ca-valencia"}, TagCase{"ca_ES@valencia", "ca-ES-valencia"},
                      TagCase{"zh_TW.Big5", "zh-TW"}, TagCase{"de_DE.UTF-8", "de-DE"}, TagCase{"de_DE@euro", "de-DE"},
                      TagCase{"sr-Latn@latin", "sr-Latn"}, TagCase{"sr@latin.UTF-8", "sr-Latn"},
                      // Tags that are already BCP 47 are what normalize_locale makes of them.
                      TagCase{"sr-Latn-RS", "sr-Latn-RS"}, TagCase{"zh-Hant-TW", "zh-Hant-TW"},
                      TagCase{"es-419", "es-419"}, TagCase{"en_us", "en-US"}, TagCase{"und", "und"},
                      TagCase{"", ""}, TagCase{"@latin", ""}));

TEST(Locales, EqualityAndPropertyKeys) {
    EXPECT_TRUE(locales_equal("en-us", "EN_US"));
    EXPECT_FALSE(locales_equal("en", "en-US"));
    EXPECT_EQ(normalize_property_key("Domain Name"), "domain_name");
    EXPECT_EQ(normalize_property_key("x-Client-ID"), "x_client_id");
    // Only ASCII letters are lowered; the bytes of the accented capital come back unchanged.
    EXPECT_EQ(normalize_property_key("\xC3\x89t\xC3\xA9 A"), "\xC3\x89t\xC3\xA9_a");
    EXPECT_EQ(normalize_property_key(" \xE3\x80\x80po header-Flags \t"), "po_header_flags");
}

TEST(InterchangeHeader, TargetLocales) {
    InterchangeHeader two;
    add_target_locale(two, "de");
    add_target_locale(two, "fr");
    // A repeated locale is not listed twice. With two distinct targets, the single-target fields
    // stay empty.
    add_target_locale(two, "de");
    EXPECT_EQ(two.target_locales, (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(two.target_languages, (std::vector<std::string>{"de", "fr"}));
    EXPECT_FALSE(two.target_locale);
    EXPECT_FALSE(two.target_language);

    InterchangeHeader one;
    add_target_locale(one, "en-US");
    // Duplicates are recognised despite case and separator, and the empty locale is ignored, so
    // this header still has a single target.
    add_target_locale(one, "en_us");
    add_target_locale(one, "");
    EXPECT_EQ(one.target_locales, (std::vector<std::string>{"en-US"}));
    EXPECT_EQ(one.target_locale, "en-US");
    EXPECT_EQ(one.target_language, "en");

    InterchangeHeader english;
    add_target_locale(english, "en-US");
    add_target_locale(english, "en-GB");
    // Languages stay parallel to the locales, one entry for each, so "en" is repeated here.
    EXPECT_EQ(english.target_languages, (std::vector<std::string>{"en", "en"}));
    EXPECT_FALSE(english.target_locale);
}

TEST(InterchangeHeader, FirstSourceLocaleWins) {
    InterchangeHeader header;
    // Neither "*all*" nor an empty locale takes the place of the first source, so "EN_gb" can
    // still set it below.
    set_source_locale(header, "*all*");
    EXPECT_FALSE(header.source_locale);
    set_source_locale(header, "");
    EXPECT_FALSE(header.source_locale);
    set_source_locale(header, "EN_gb");
    set_source_locale(header, "fr");
    EXPECT_EQ(header.source_locale, "en-GB");
    EXPECT_EQ(header.source_language, "en");
}

}  // namespace
}  // namespace vemra::core
