// A reader's units projected before they reach Python: a unit that cannot
// change skips the engine, a unit that can is projected under its own gettext
// flags, and a unit whose projection fails is left exactly as it came.
#include <gtest/gtest.h>

#include <string>

#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/reader_projection.hpp"
#include "vemra/placeholders/unit_projection.hpp"

namespace vemra::placeholders {
namespace {

// Leaves the tags unset, so that only the text can make a unit count.
core::NativeTarget target_of(std::string text) {
    core::NativeTarget target;
    target.text = std::move(text);
    return target;
}

// The default target is free of trigger bytes, so a test that passes only a source depends on that
// source.
core::NativeUnit unit_of(std::string source, std::string target = "plain") {
    core::NativeUnit unit;
    unit.source = std::move(source);
    unit.target = std::move(target);
    return unit;
}

TEST(UnitMayProject, OnlyTriggersTagsAndOverlongTextsCount) {
    const PlaceholderLimits limits;
    EXPECT_FALSE(unit_may_project(unit_of("Plain text \xC3\xA9 #@!&<b>"), limits));
    // Each trigger byte is tried alone in the source, the target and a locale's target, so missing
    // any one of these places fails the test.
    for (char trigger : k_trigger_bytes) {
        EXPECT_TRUE(unit_may_project(unit_of(std::string("a ") + trigger), limits)) << trigger;
        EXPECT_TRUE(unit_may_project(unit_of("a", std::string("b ") + trigger), limits)) << trigger;
        core::NativeUnit in_target = unit_of("a");
        in_target.targets.emplace_back("de", target_of(std::string("c ") + trigger));
        EXPECT_TRUE(unit_may_project(in_target, limits)) << trigger;
    }
    core::NativeUnit tagged = unit_of("a");
    // The tags are present but empty: their presence is enough, whatever they hold.
    tagged.tags.emplace();
    EXPECT_TRUE(unit_may_project(tagged, limits));
    core::NativeUnit target_tagged = unit_of("a");
    // A locale's target with neither text nor tags does not count; giving it empty tags does.
    target_tagged.targets.emplace_back("de", core::NativeTarget());
    EXPECT_FALSE(unit_may_project(target_tagged, limits));
    target_tagged.targets.back().second.tags.emplace();
    EXPECT_TRUE(unit_may_project(target_tagged, limits));
    PlaceholderLimits small;
    // The limit is inclusive: four bytes pass in both slots. In the first check the source and the
    // default target "plain" are five bytes each, and count without any trigger byte.
    small.max_input_bytes = 4;
    EXPECT_TRUE(unit_may_project(unit_of("five!"), small));
    EXPECT_FALSE(unit_may_project(unit_of("four", "four"), small));
}

TEST(ReaderProjection, EqualsTheEngineUnderTheUnitsFlags) {
    // One projection serves all four units, so the flags of one must not carry over to the next.
    ReaderProjection projection({}, true, true);
    for (const char* flags : {"", "python-brace-format", "no-c-format, qt-format", "lisp-format"}) {
        core::NativeUnit unit = unit_of("{0} and %1 and %d and ~a", "%s {name}");
        // The key "flags" stands twice, and the expected options are built from the second value
        // alone: the last entry wins. In the first round it is empty, which leaves no flags at all
        // rather than falling back to "c-format".
        unit.extensions = {{"flags", "c-format"}, {"other", "x"}, {"flags", flags}};
        std::vector<std::string> gettext_flags;
        if (*flags != '\0') gettext_flags.emplace_back(flags);
        PlaceholderOptions options = parse_placeholder_options({}, gettext_flags, true, {}).value();
        // Worked out before project() runs, because that call changes the unit in place while the
        // engine works on a copy.
        auto expected = project_unit_placeholders(unit, options);
        ASSERT_TRUE(expected.ok());
        ASSERT_TRUE(projection.project(unit).ok()) << flags;
        EXPECT_EQ(unit, expected.value()) << flags;
        EXPECT_TRUE(unit.tags.has_value()) << flags;
    }
}

TEST(ReaderProjection, UnchangedUnitsAndFailuresKeepTheUnit) {
    ReaderProjection projection({"python-brace"}, true, false);
    core::NativeUnit plain = unit_of("Nothing to see");
    const core::NativeUnit plain_copy = plain;
    ASSERT_TRUE(projection.project(plain).ok());
    EXPECT_EQ(plain, plain_copy);
    std::string many;
    // The target holds 5000 occurrences and breaks the limit, while the source "ok {0}" could be
    // projected by itself. Comparing with the copy afterwards shows that no half-done change to
    // the source stays behind.
    for (int i = 0; i < 5000; ++i) many += "{0}";
    core::NativeUnit failing = unit_of("ok {0}", many);
    const core::NativeUnit failing_copy = failing;
    const Status failed = projection.project(failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(PlaceholderCode::too_many_occurrences));
    EXPECT_EQ(failing, failing_copy);
}

TEST(ReaderProjection, UnknownSyntaxFailsEachUnitThatMayProject) {
    // The constructor accepts the unknown name. The error comes out only with a unit that may
    // project, so "plain", which holds no trigger byte, still succeeds and "{x}" fails with its
    // source unchanged.
    ReaderProjection projection({"no-such-syntax"}, true, true);
    core::NativeUnit plain = unit_of("plain");
    EXPECT_TRUE(projection.project(plain).ok());
    core::NativeUnit candidate = unit_of("{x}");
    const Status failed = projection.project(candidate);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(PlaceholderCode::unknown_syntax));
    EXPECT_EQ(candidate.source, "{x}");
}

}  // namespace
}  // namespace vemra::placeholders
