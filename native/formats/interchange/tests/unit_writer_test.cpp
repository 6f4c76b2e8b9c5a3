// The unit writer byte for byte: identifier attributes, status property or
// state, the source-locale requirement and which targets each unit carries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vemra/interchange/unit_writer.hpp"
#include "writer_support.hpp"

namespace vemra::interchange {
namespace {

using namespace vemra::interchange::test;

// Builds the smallest unit the cases start from: id "k", source "Hello", and nothing set for
// target, targets or extensions. The default status "unknown" shows up in neither format's
// expected bytes, so a case that keeps it is checking something other than status.
InterchangeUnit record(std::string status = "unknown") {
    InterchangeUnit unit;
    unit.unit_id = "k";
    unit.source = "Hello";
    unit.status = std::move(status);
    return unit;
}

// One row of the table. `header` goes to the unit writer alone; the head of the file is written
// from a fixed header in the test body.
struct UnitCase {
    const char* name;
    Format format;
    InterchangeUnit unit;
    core::InterchangeHeader header;
    // Decides on pairs with empty text: {"de", ""} gives a tuv with an empty seg when true and
    // nothing at all when false.
    bool write_empty_targets;
    std::string expected;  // the unit's bytes, or "error: ..." followed by what was written of it
};

class UnitWriter : public ::testing::TestWithParam<UnitCase> {};

// Exports a file that holds just this unit, cuts away the known head and tail, and compares what
// is left. The expected strings therefore spell only the unit's own bytes.
TEST_P(UnitWriter, WritesTheUnit) {
    const UnitCase& c = GetParam();
    std::string written;
    const std::string head = c.format == Format::tmx ? k_tmx_head : k_xliff_head;
    const std::string tail = c.format == Format::tmx ? k_tmx_tail : k_xliff_tail;
    // The head constants spell source "en" and, for XLIFF, target "de", so the head is written
    // from these two locales whatever the case says. A case can then leave out or misspell a
    // locale without changing the bytes that get cut away.
    core::InterchangeHeader head_header = header_with("en", "de");
    std::string bytes = export_bytes(c.format, head_header, [&](InterchangeOutput& out) {
        return write_interchange_unit(out, c.unit, c.write_empty_targets, c.header);
    });
    // A failed export comes back as "error: text|" followed by the partial file, so the head sits
    // in the middle of the string and no tail follows it.
    if (bytes.rfind("error: ", 0) == 0) {
        // The first bar ends the message, which holds as long as no error text contains a bar
        // itself.
        std::size_t bar = bytes.find('|');
        ASSERT_NE(bar, std::string::npos);
        ASSERT_EQ(bytes.compare(bar + 1, head.size(), head), 0);
        // Removes the head but keeps the message and its bar: "error: E|" + head + "<tu>" becomes
        // "error: E|<tu>". The check above has shown that the whole head is there, so the second
        // substr starts inside the string or at its end.
        written = bytes.substr(0, bar + 1) + bytes.substr(bar + 1 + head.size());
    } else {
        ASSERT_EQ(bytes.compare(0, head.size(), head), 0);
        // Keeps head and tail from overlapping. Without it the unsigned subtractions below could
        // wrap around for a file that is too short.
        ASSERT_GE(bytes.size(), head.size() + tail.size());
        ASSERT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
        written = bytes.substr(head.size(), bytes.size() - head.size() - tail.size());
    }
    EXPECT_EQ(written, c.expected);
}

// Takes the unit by value and returns the changed copy, so a case can adjust a record inside the
// Values list, where statements can't stand.
InterchangeUnit with(InterchangeUnit unit, const std::function<void(InterchangeUnit&)>& change) {
    change(unit);
    return unit;
}

// TMX takes the tuid from a non-empty "unit_id" extension, not from the record's own id "k", which
// appears in none of these outputs. The two error rows also pin down how far writing got: a
// missing source locale is reported after the status property, a missing target locale after the
// source tuv.
INSTANTIATE_TEST_SUITE_P(
    Tmx, UnitWriter,
    ::testing::Values(
        UnitCase{"no_unit_id_extension_no_tuid", Format::tmx, record(), header_with("en"), true,
                 "<tu><tuv xml:lang=\"en\"><seg>Hello</seg></tuv></tu>"},
        UnitCase{"empty_unit_id_extension_no_tuid", Format::tmx,
                 with(record(), [](auto& u) { u.extensions = {{"unit_id", ""}}; }), header_with("en"), true,
                 "<tu><tuv xml:lang=\"en\"><seg>Hello</seg></tuv></tu>"},
        UnitCase{"tuid_and_status", Format::tmx,
                 with(record("draft"), [](auto& u) { u.extensions = {{"x", "y"}, {"unit_id", "t1"}}; }),
                 header_with("en"), true,
                 "<tu tuid=\"t1\"><prop type=\"x-status\">draft</prop><tuv xml:lang=\"en\"><seg>Hello</seg></tuv>"
                 "</tu>"},
        UnitCase{"single_target_first_then_pairs", Format::tmx,
                 with(record(), [](auto& u) {
                     // The single target goes out under the header's "de-DE" and comes before the
                     // pairs. The pair "de" is a different locale string, so both appear.
                     u.target = "Hallo";
                     u.targets = {{"de", "Hallo!"}, {"fr", "Salut"}};
                 }),
                 header_with("en", "de-DE"), true,
                 "<tu><tuv xml:lang=\"en\"><seg>Hello</seg></tuv><tuv xml:lang=\"de-DE\"><seg>Hallo</seg></tuv>"
                 "<tuv xml:lang=\"de\"><seg>Hallo!</seg></tuv><tuv xml:lang=\"fr\"><seg>Salut</seg></tuv></tu>"},
        UnitCase{"empty_pair_skipped", Format::tmx,
                 with(record(), [](auto& u) { u.targets = {{"de", ""}, {"fr", "Salut"}}; }), header_with("en"),
                 false,
                 "<tu><tuv xml:lang=\"en\"><seg>Hello</seg></tuv><tuv xml:lang=\"fr\"><seg>Salut</seg></tuv></tu>"},
        UnitCase{"empty_pair_written", Format::tmx,
                 with(record(), [](auto& u) { u.targets = {{"de", ""}}; }), header_with("en"), true,
                 "<tu><tuv xml:lang=\"en\"><seg>Hello</seg></tuv><tuv xml:lang=\"de\"><seg></seg></tuv></tu>"},
        UnitCase{"no_source_locale", Format::tmx, record("new"), header_with(std::nullopt), true,
                 "error: TMX export requires a source locale|<tu><prop type=\"x-status\">new</prop>"},
        UnitCase{"single_target_without_target_locale", Format::tmx,
                 with(record(), [](auto& u) { u.target = "Hallo"; }), header_with("en"), true,
                 "error: TMX export requires a locale for the selected target|<tu><tuv xml:lang=\"en\"><seg>Hello"
                 "</seg></tuv>"}),
    [](const auto& info) { return std::string(info.param.name); });

// XLIFF carries at most one target in a unit: the single one, or the pair whose locale matches the
// header's target. Only the pair's side is normalised for that match: "de_de" finds a header with
// "de-DE", while a header with "de_DE" does not find the pair "de-DE".
INSTANTIATE_TEST_SUITE_P(
    Xliff, UnitWriter,
    ::testing::Values(
        UnitCase{"id_from_record", Format::xliff, record(), header_with("en", "de"), true,
                 "<trans-unit id=\"k\"><source>Hello</source></trans-unit>"},
        // An empty one would repeat in every unit without an id of its own.
        UnitCase{"empty_unit_id_extension_gives_the_record_id", Format::xliff,
                 with(record(), [](auto& u) { u.extensions = {{"unit_id", ""}, {"space", ""}}; }),
                 header_with("en", "de"), true, "<trans-unit id=\"k\"><source>Hello</source></trans-unit>"},
        UnitCase{"space_and_final_state", Format::xliff,
                 with(record("approved"), [](auto& u) {
                     // "space" becomes the xml:space attribute when it has a value; the row above
                     // shows that an empty one leaves the attribute out.
                     u.extensions = {{"space", "preserve"}};
                     u.target = "Hallo";
                 }),
                 header_with("en", "de"), true,
                 "<trans-unit id=\"k\" xml:space=\"preserve\"><source>Hello</source><target state=\"final\">Hallo"
                 "</target></trans-unit>"},
        UnitCase{"unknown_status_no_state", Format::xliff,
                 with(record(), [](auto& u) { u.target = ""; }), header_with("en", "de"), true,
                 "<trans-unit id=\"k\"><source>Hello</source><target></target></trans-unit>"},
        UnitCase{"unlisted_status_no_state", Format::xliff,
                 with(record("Approved"), [](auto& u) { u.target = "x"; }), header_with("en", "de"), true,
                 "<trans-unit id=\"k\"><source>Hello</source><target>x</target></trans-unit>"},
        UnitCase{"matching_pair_by_normalised_locale", Format::xliff,
                 with(record("rejected"), [](auto& u) { u.targets = {{"fr", "Salut"}, {"de_de", "Hallo"}}; }),
                 header_with("en", "de-DE"), true,
                 "<trans-unit id=\"k\"><source>Hello</source><target state=\"needs-translation\">Hallo</target>"
                 "</trans-unit>"},
        UnitCase{"header_locale_not_normalised", Format::xliff,
                 with(record(), [](auto& u) { u.targets = {{"de-DE", "Hallo"}}; }), header_with("en", "de_DE"),
                 true, "<trans-unit id=\"k\"><source>Hello</source></trans-unit>"},
        UnitCase{"no_header_target_no_target", Format::xliff,
                 with(record(), [](auto& u) { u.targets = {{"de", "Hallo"}}; }), header_with("en"), true,
                 "<trans-unit id=\"k\"><source>Hello</source></trans-unit>"},
        UnitCase{"duplicate_targets", Format::xliff,
                 with(record(), [](auto& u) {
                     // The quote checks two escapings at once: a backslash in the error message
                     // and &quot; in the id attribute.
                     u.unit_id = "a\"b";
                     // Both spellings normalise to "de-DE" and so both match the header. The error
                     // comes after the source element and before any target is written.
                     u.targets = {{"de_DE", "1"}, {"de-DE", "2"}};
                 }),
                 header_with("en", "de-DE"), true,
                 "error: translation unit \"a\\\"b\" has duplicate targets for de-DE|<trans-unit id=\"a&quot;b\">"
                 "<source>Hello</source>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A status and the XLIFF state it must give, tested directly, without writing a file.
struct StateCase {
    const char* status;
    const char* state;  // null: none
};

class XliffState : public ::testing::TestWithParam<StateCase> {};

TEST_P(XliffState, FollowsTheWritingTable) {
    auto state = xliff_state_of_status(GetParam().status);
    if (GetParam().state == nullptr) {
        EXPECT_FALSE(state.has_value());
    } else {
        // Stops the test here when there is no state, since the next line dereferences the
        // optional.
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(*state, GetParam().state);
    }
}

// The mapping can't be reversed, because "draft" and "rejected" both give "needs-translation". The
// last row shows that a state's name is not accepted as a status: "final" gives no state.
INSTANTIATE_TEST_SUITE_P(Table, XliffState,
                         ::testing::Values(StateCase{"new", "new"}, StateCase{"draft", "needs-translation"},
                                           StateCase{"translated", "translated"},
                                           StateCase{"reviewed", "needs-review-l10n"}, StateCase{"approved", "final"},
                                           StateCase{"rejected", "needs-translation"}, StateCase{"unknown", nullptr},
                                           StateCase{"", nullptr}, StateCase{"final", nullptr}));

}  // namespace
}  // namespace vemra::interchange
