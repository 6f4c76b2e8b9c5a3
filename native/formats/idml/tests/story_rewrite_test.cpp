// The story rewrite at every read size: the output of a story with plans,
// line ends and text split across reads, and the stories it leaves to its
// caller (each stopped, with only whole pieces of output written before).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/idml/story_rewrite.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::idml {
namespace {

// Checks the exact bytes and outcome of rewrite_story on small in-memory XML stories. Each test
// passes its XML through rewrite(), which builds a new FakeHost, runs the rewrite once and returns
// the outcome with whatever the host collected. The host answers untagged plan requests from a
// list and declines tagged ones. Looping over k_read_sizes with one fixed expectation shows that
// the result does not depend on where reads split the input.
class FakeHost final : public StoryHost {
public:
    explicit FakeHost(std::vector<StoryPlan> plans) : plans_(std::move(plans)) {}

    // The brackets make the frame visible in the expected strings: a root <r/> gives "[<r/>]"
    // before the content and "[/]" after it.
    bool frame(std::string_view element, std::string& head, std::string& tail) override {
        head = "[" + std::string(element) + "]";
        tail = "[/]";
        return true;
    }
    // Indexes start at zero, and one past the list answers none, so a host without plans leaves
    // the source text as it is.
    PlanAnswer take(std::uint64_t index, StoryPlan& plan) override {
        if (index >= plans_.size()) return PlanAnswer::none;
        plan = plans_[index];
        return PlanAnswer::plan;
    }
    PlanAnswer take_tagged(StoryPlan&) override { return PlanAnswer::none; }
    bool write(std::string_view bytes) override {
        written += bytes;
        return true;
    }

    std::string written;

private:
    std::vector<StoryPlan> plans_;
};

struct Outcome {
    StoryOutcome outcome;
    std::string written;
};

Outcome rewrite(const std::string& xml, std::size_t read_size, std::vector<StoryPlan> plans = {}) {
    FakeHost host(std::move(plans));
    const StoryOutcome outcome = rewrite_story(core::make_view_source(xml), host, {read_size});
    return {outcome, host.written};
}

StoryPlan untagged(std::string text) {
    StoryPlan plan;
    plan.target_text = std::move(text);
    return plan;
}

TEST(StoryRewrite, PlansLandInTheirParagraphsAtEveryReadSize) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r xmlns:p=\"urn:p\"><!--c--><S a=\"1&#10;\">"
        "<ParagraphStyleRange><CharacterStyleRange><Content>one</Content><Br/><Content>two</Content>"
        "</CharacterStyleRange></ParagraphStyleRange>\r\n<ParagraphStyleRange><CharacterStyleRange "
        "AppliedCharacterStyle=\"B\"><Content>b</Content></CharacterStyleRange><CharacterStyleRange>"
        "<Content>p</Content></CharacterStyleRange></ParagraphStyleRange><p:X/></S>tail &amp; \xc3\xa9</r>";
    // The two texts go to different ranges: "fett" replaces "b" in the range styled B, and
    // "schlicht" replaces "p" in the range without a style. target_text "x" must not show up in
    // the output.
    StoryPlan tagged;
    tagged.target_text = "x";
    tagged.tagged = true;
    tagged.range_texts = {{"pair0", "fett"}};
    tagged.plain_text = "schlicht";
    // The XML declaration is gone, \r\n has become \n, and S now carries the xmlns:p declared on
    // the root, which p:X inside it still needs.
    const std::string expected =
        "[<r xmlns:p=\"urn:p\"/>]<!--c--><S xmlns:p=\"urn:p\" a=\"1&#10;\"><ParagraphStyleRange>"
        "<CharacterStyleRange><Content>eins</Content><Br/><Content>zwei\ndrei</Content>"
        "</CharacterStyleRange></ParagraphStyleRange>\n<ParagraphStyleRange><CharacterStyleRange "
        "AppliedCharacterStyle=\"B\"><Content>fett</Content></CharacterStyleRange><CharacterStyleRange>"
        "<Content>schlicht</Content></CharacterStyleRange></ParagraphStyleRange><p:X/></S>tail &amp; \xc3\xa9[/]";
    for (const std::size_t read_size : test_support::k_read_sizes) {
        SCOPED_TRACE(read_size);
        // Three lines meet two Content elements around one Br: "eins" fills the first, and the
        // last takes the rest, "zwei\ndrei", with its line break kept.
        const Outcome outcome = rewrite(xml, read_size, {untagged("eins\nzwei\ndrei"), tagged});
        EXPECT_EQ(outcome.outcome, StoryOutcome::rewritten);
        EXPECT_EQ(outcome.written, expected);
    }
}

TEST(StoryRewrite, EscapesAsTheTreeIsWritten) {
    const std::string xml = "<r><a b='\"&lt;&#9;\t'>x&gt;y&#13;z<?pi  d ?><e></e></a></r>";
    for (const std::size_t read_size : test_support::k_read_sizes) {
        SCOPED_TRACE(read_size);
        const Outcome outcome = rewrite(xml, read_size);
        EXPECT_EQ(outcome.outcome, StoryOutcome::rewritten);
        // A literal tab in an attribute becomes a space while &#9; stays a reference, single
        // quotes turn into double ones so the inner quote needs &quot;, and <e></e> collapses to
        // <e/>.
        EXPECT_EQ(outcome.written, "[<r/>]<a b=\"&quot;&lt;&#9; \">x&gt;y&#13;z<?pi d ?><e/></a>[/]");
    }
}

TEST(StoryRewrite, LeavesWhatItDoesNotWriteExactlyToItsCaller) {
    // The cases mix malformed XML, such as an undeclared prefix, an unclosed element or an invalid
    // UTF-8 byte, with well-formed input like CDATA, a DOCTYPE or a default namespace.
    const std::string cases[] = {
        "<r><a><![CDATA[x]]></a></r>",
        "<!DOCTYPE r><r/>",
        "<r xmlns=\"urn:d\"/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
        "<r>&nbsp;</r>",
        "<r><p:a/></r>",
        "<r>a]]>b</r>",
        "<r><!-- a -- b --></r>",
        "<r><a>",
        "<r/>junk",
        "<r>&#1;</r>",
        "<r>\xff</r>",
        "",
    };
    for (const std::string& xml : cases) {
        for (const std::size_t read_size : test_support::k_read_sizes) {
            SCOPED_TRACE(xml + " at " + std::to_string(read_size));
            EXPECT_EQ(rewrite(xml, read_size).outcome, StoryOutcome::stopped);
        }
    }
}

}  // namespace
}  // namespace vemra::idml
