// The sweep answers every balanced scan exactly as the plain scan from its
// opener does, on random texts of delimiters, quotes and escapes; detection
// gives the same occurrences or error whichever way its scans are answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vemra/placeholders/detail/balanced_scan.hpp"
#include "vemra/placeholders/detect.hpp"

namespace vemra::placeholders {
namespace {

using detail::BalancedKind;
using detail::BalancedOutcome;
using detail::BalancedScanner;
using detail::ScanMode;

// The length is drawn from 0 to max_length inclusive. The alphabet must not be empty, or its size
// minus one would wrap. A character repeated in it is drawn more often: in "{{{}}'\"\\a" the
// opener holds three of nine places.
std::string random_text(std::mt19937_64& random, std::string_view alphabet, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), ' ');
    for (char& c : text) c = alphabet[pick(random)];
    return text;
}

// The closing position counts only when a scan closed; for the other kinds it is left out of the
// comparison.
bool same(const BalancedOutcome& a, const BalancedOutcome& b) {
    return a.kind == b.kind && (a.kind != BalancedKind::closed || a.close == b.close);
}

struct ScanCase {
    char open;
    char close;
    std::string_view alphabet;
};

class SweepMatchesPlainScans : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SweepMatchesPlainScans, OnRandomTexts) {
    const ScanCase scan = GetParam();
    // A fixed seed makes a failing text come up again on the next run.
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::uint64_t> bytes(1, 80);
    std::uniform_int_distribution<std::uint64_t> nesting(1, 7);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_text(random, scan.alphabet, 160);
        // The usual limits, 1 to 80 bytes and 1 to 7 levels, are small against texts of up to 160
        // characters, so that scans run into them. Every tenth round lifts the byte limit and
        // every seventh the nesting limit; round 0 and each 70th after it lift both.
        const std::uint64_t max_bytes = round % 10 == 0 ? UINT64_MAX : bytes(random);
        const std::uint64_t max_nesting = round % 7 == 0 ? UINT64_MAX : nesting(random);
        // The three scanners live as long as the text, so whatever the sweep and the adaptive one
        // keep from one query is put to use in the next. The plain one gives the expected answer.
        BalancedScanner plain(text, scan.open, scan.close, max_bytes, max_nesting, ScanMode::direct_only);
        BalancedScanner sweep(text, scan.open, scan.close, max_bytes, max_nesting, ScanMode::sweep_only);
        BalancedScanner adaptive(text, scan.open, scan.close, max_bytes, max_nesting, ScanMode::adaptive);
        // Openers are asked about in ascending order, including those inside quotes or behind a
        // backslash, since each scan is judged from its own opener.
        for (std::uint64_t start = 0; start < text.size(); ++start) {
            if (text[start] != scan.open) continue;
            const BalancedOutcome expected = plain.scan(start);
            ASSERT_TRUE(same(expected, sweep.scan(start))) << "text " << text << " start " << start;
            ASSERT_TRUE(same(expected, adaptive.scan(start))) << "text " << text << " start " << start;
        }
    }
}

// The first two alphabets favour openers, for deep and unclosed nesting. The third gives
// backslashes two of five places, so runs of them are common, and the fourth gives single quotes
// two of six.
INSTANTIATE_TEST_SUITE_P(Delimiters, SweepMatchesPlainScans,
                         ::testing::Values(ScanCase{'{', '}', "{{{}}'\"\\a"}, ScanCase{'(', ')', "((())'\"\\x{"},
                                           ScanCase{'{', '}', "{}\\\\a"}, ScanCase{'{', '}', "{}''ab"}));

TEST(SweepMatchesPlainScans, FromALaterFirstQuery) {
    // A sweep that starts at the first opener it is asked about.
    const std::string text = "{'{\\{}'}{\"}{\\}}{{}}";
    BalancedScanner plain(text, '{', '}', 100, 10, ScanMode::direct_only);
    // Each value of first needs a fresh sweep, because the first query fixes where it starts. With
    // first at 1 the opener at 0 is never asked about, and the sweep starts at the opener at 2,
    // which stands inside quotes when read from 0.
    for (std::uint64_t first = 0; first < text.size(); ++first) {
        BalancedScanner sweep(text, '{', '}', 100, 10, ScanMode::sweep_only);
        for (std::uint64_t start = first; start < text.size(); ++start) {
            if (text[start] != '{') continue;
            ASSERT_TRUE(same(plain.scan(start), sweep.scan(start))) << first << " " << start;
        }
    }
}

TEST(SweepMatchesPlainScans, AnEarlierOpenerIsScannedPlainly) {
    const std::string text = "{a}{{b}}";
    BalancedScanner scanner(text, '{', '}', 100, 10, ScanMode::sweep_only);
    // The first query starts the sweep at 3, where the outer pair closes at 7. The opener at 0
    // then lies before the sweep's start and must still give its own close, 2.
    ASSERT_TRUE(same(scanner.scan(3), {BalancedKind::closed, 7}));
    ASSERT_TRUE(same(scanner.scan(0), {BalancedKind::closed, 2}));
}

// Five selections under two limits make ten option sets. The empty selection stands for automatic
// detection. The limit of 12 bytes and 3 levels is easily passed in the texts of up to 120
// characters used below, while 65536 bytes is more than any of them holds.
std::vector<PlaceholderOptions> option_sets() {
    std::vector<PlaceholderOptions> sets;
    const std::vector<std::vector<std::string>> selections = {
        {}, {"python-brace", "dotnet-composite"}, {"fluent", "icu-message-format-1", "unicode-message-format-2"},
        {"ecmascript-template", "shell-parameter"}, {"swift-interpolation", "mustache"}};
    for (const auto& names : selections) {
        for (std::uint64_t limit : {std::uint64_t{12}, std::uint64_t{65536}}) {
            LimitArguments limits;
            limits.max_placeholder_bytes = limit;
            limits.max_nesting = limit == 12 ? 3 : 64;
            sets.push_back(parse_placeholder_options(names, {}, true, limits).value());
        }
    }
    return sets;
}

TEST(DetectionWithTheSweep, GivesTheSameOccurrencesAndErrors) {
    std::mt19937_64 random(7);
    const std::vector<PlaceholderOptions> sets = option_sets();
    for (int round = 0; round < 4000; ++round) {
        const std::string text = random_text(random, "{}()'\"\\$a:,! x", 120);
        for (const PlaceholderOptions& options : sets) {
            auto plain = detect_occurrences(text, options, {BalancedScans::plain_only});
            auto sweep = detect_occurrences(text, options, {BalancedScans::sweep_only});
            // Success is compared first, as only then is it known whether both results hold a
            // value or both an error. The whole message is compared, so the two ways must also
            // agree on which error they meet.
            ASSERT_EQ(plain.ok(), sweep.ok()) << text;
            if (plain.ok()) {
                ASSERT_EQ(plain.value(), sweep.value()) << text;
            } else {
                ASSERT_EQ(plain.error().message, sweep.error().message) << text;
            }
        }
    }
}

}  // namespace
}  // namespace vemra::placeholders
