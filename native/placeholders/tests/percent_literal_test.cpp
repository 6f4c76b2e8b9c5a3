// "%%" is one literal percent sign in the printf families and Python's
// %-formatting: the pair is passed over whole, so neither of its signs opens a
// directive, wherever it stands and however many pairs follow one another. Qt's
// and KDE's "%1" have no such escape: asked for alone, "%%1" holds "%1".
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vemra/placeholders/detect.hpp"

namespace vemra::placeholders {
namespace {

struct PercentCase {
    std::vector<std::string> syntaxes;  // none: automatic detection
    std::string text;
    std::vector<std::string> found;  // the original texts, in order
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

std::vector<std::string> originals(const std::string& text, const std::vector<std::string>& syntaxes) {
    const PlaceholderOptions options = parse_placeholder_options(syntaxes, {}, true, {}).value();
    auto found = detect_occurrences(text, options);
    EXPECT_TRUE(found.ok()) << text;
    std::vector<std::string> out;
    if (!found.ok()) return out;
    for (const Occurrence& occurrence : found.value()) out.push_back(occurrence.original_text);
    return out;
}

class DoublePercent : public ::testing::TestWithParam<PercentCase> {};

TEST_P(DoublePercent, IsNoDirective) {
    const PercentCase& c = GetParam();
    EXPECT_EQ(originals(c.text, c.syntaxes), c.found) << c.text;
    // Behind multi-byte characters the same signs pair up.
    EXPECT_EQ(originals("\xC3\xA9\xE2\x82\xAC " + c.text, c.syntaxes), c.found) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    EverySyntaxAtPercent, DoublePercent,
    ::testing::Values(PercentCase{{"python-percent"}, "%(p)s%% complete", {"%(p)s"}},
                      PercentCase{{"python-percent"}, "%%(p)s", {}},
                      PercentCase{{"c-printf"}, "100%% sure", {}},
                      PercentCase{{"c-printf"}, "%%d", {}},
                      PercentCase{{"c-printf"}, "%d%% done", {"%d"}},
                      PercentCase{{"c-printf"}, "%%%d", {"%d"}},
                      PercentCase{{"c-printf"}, "%%%%d", {}},
                      PercentCase{{"php-printf"}, "%%s %s%%", {"%s"}},
                      PercentCase{{"object-pascal"}, "%%s", {}},
                      PercentCase{{"gcc-internal"}, "%%qD", {}},
                      PercentCase{{"boost"}, "%%1%", {}},
                      PercentCase{{"qt-arg"}, "%%1", {"%1"}},
                      PercentCase{{"kde"}, "%%1 %%", {"%1"}},
                      PercentCase{{}, "%s%% of %1", {"%s", "%1"}},
                      PercentCase{{}, "%%d %%1", {}}));

}  // namespace
}  // namespace vemra::placeholders
