// The shared-strings reader and table at every read size: item texts (runs,
// phonetic runs, leading texts, nested items, line ends, escapes), the
// limits, malformed tables, and the table on demand, in memory and in its
// file, looked up in any order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/test_support/support.hpp"
#include "vemra/xlsx/shared_strings.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::xlsx {
namespace {

// Checks the reading of shared strings at two levels: read_all drains a SharedStringReader into an
// Outcome, and the table tests ask a SharedStringTable for items by index. Several tests repeat
// the same XML at each of the shared read sizes, so a result that depends on where a read cuts the
// input shows up. An Outcome keeps the texts read before a failure beside the error, and an empty
// error means the reader came to its end.
struct Outcome {
    std::vector<std::string> texts;
    std::string error;
};

// Each call to next has three results: an error, true with an item in text, or false at the end.
// The same string goes into every call, so each item is copied out before the next one.
Outcome read_all(const std::string& xml, std::size_t read_size) {
    SharedStringReader reader(core::make_view_source(xml), {read_size});
    Outcome outcome;
    std::string text;
    while (true) {
        auto next = reader.next(text);
        if (!next.ok()) {
            outcome.error = next.error().text();
            break;
        }
        if (!next.value()) break;
        outcome.texts.push_back(text);
    }
    return outcome;
}

std::string sst(const std::string& items) { return "<?xml version=\"1.0\"?><sst xmlns=\"m\">" + items + "</sst>"; }

// An item's text joins the leading text of its own t elements and those of its runs. In the third
// line "loose" is dropped, the comment cuts "xy" to "x", the t inside z is ignored and q cuts "zw"
// to "z", which gives "xz". A nested si discards what the outer item had gathered: "a" is lost,
// then "b" and "c" come out as two items.
TEST(SharedStrings, ItemTexts) {
    const std::string xml = sst(
        "<si><t xml:space=\"preserve\"> a &amp; b </t></si><si/>"
        "<si><r><rPr><b/></rPr><t>bold</t></r><r><t>&#x41;<![CDATA[<c>]]></t></r><rPh><t>skip</t></rPh></si>"
        "<si>loose<t>x<!-- cut -->y</t><z><t>deep</t></z><t>z<q/>w</t></si>"
        "<si><t>a</t><si><t>b</t></si><t>c</t></si>"
        "<si><r><t>d</t><si><t>e</t></si><t>f</t></r><t>g</t></si>"
        "<o:si xmlns:o=\"p\"><o:t>ns</o:t></o:si>"
        "<si><t>1\r\n2\r3&#13;</t></si>");
    for (const std::size_t size : test_support::k_read_sizes) {
        const Outcome outcome = read_all(xml, size);
        ASSERT_EQ(outcome.error, "") << size;
        // Raw CR LF and a lone CR both become LF, but the CR written as &#13; stays, hence the
        // last text.
        EXPECT_EQ(outcome.texts, (std::vector<std::string>{" a & b ", "", "boldA<c>", "xz", "b", "c", "e", "fg", "ns",
                                                           "1\n2\n3\r"}))
            << size;
    }
}

TEST(SharedStrings, Escapes) {
    // An escape is _x, four hex digits of either case and an underscore. D83D followed by DE00 is
    // a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. A surrogate without its partner
    // becomes U+FFFD. In _x005F_x0041_ the first escape yields an underscore and uses up its
    // closing one, so the rest stays literal.
    const std::pair<const char*, const char*> table[] = {
        {"a_x000D_b", "a\rb"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"_xd83d_ alone", "\xEF\xBF\xBD alone"},
        {"_xDE00__xD83D_", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"_xD83D__xD83D__xDE00_", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"_x005F_x0041_", "_x0041_"},
        {"_x_x0042_", "_xB"},
        {"_x41_ _xZZZZ_", "_x41_ _xZZZZ_"},
        {"_x00e9_", "\xC3\xA9"},
    };
    for (const auto& [raw, text] : table) {
        std::string out;
        append_unescaped(raw, out);
        EXPECT_EQ(out, text) << raw;
    }
    // An escape split over two runs is one escape of the item's text.
    EXPECT_EQ(read_all(sst("<si><r><t>_x00</t></r><r><t>41_</t></r></si>"), 1).texts, (std::vector<std::string>{"A"}));
}

TEST(SharedStrings, Limits) {
    const std::string longest(k_max_cell_characters, 'z');
    // With at(0) a read that gave no text throws and fails the test, instead of indexing an empty
    // vector.
    EXPECT_EQ(read_all(sst("<si><t>" + longest + "</t></si>"), 65536).texts.at(0), longest);
    std::string escaped;
    // 5000 escapes of 7 characters are 35000 raw characters, over the 32767 limit, but decode to
    // 5000. The limit therefore counts decoded text.
    for (int i = 0; i < 5000; ++i) escaped += "_x0041_";
    EXPECT_EQ(read_all(sst("<si><t>" + escaped + "</t></si>"), 65536).texts.at(0), std::string(5000, 'A'));
    // One character over the limit. The item before it must still come out.
    const Outcome long_text = read_all(sst("<si><t>a</t></si><si><t>" + longest + "y</t></si>"), 65536);
    EXPECT_EQ(long_text.texts, (std::vector<std::string>{"a"}));
    EXPECT_EQ(long_text.error, "XLSX shared string exceeds Excel's 32767-character limit");
    std::string runs;
    while (runs.size() <= k_max_shared_string_xml_bytes) runs += "<t>1</t>";
    // Each t element is 8 bytes, so the loop stops at 524289 of them. Their text is over the
    // character limit too, yet the XML limit is the one that must be reported.
    const Outcome huge = read_all(sst("<si><t>a</t></si><si>" + runs + "</si>"), 65536);
    EXPECT_EQ(huge.texts, (std::vector<std::string>{"a"}));
    EXPECT_EQ(huge.error, "XLSX shared string exceeds the 4194304-byte XML limit");
}

// The column is where the failing event starts: 13 characters precede &e; in the first case, so it
// is column 14. The third case shows that a reference inside an ignored element is still checked.
TEST(SharedStrings, MalformedTables) {
    const std::pair<const char*, const char*> table[] = {
        {"<sst><si><t>a&e;b</t></si></sst>", "XLSX package cannot be read: XML entity &e; is not defined at line 1, column 14"},
        {"<sst><si><t>a</t></si>", "XLSX package cannot be read: XML document ended before its root element was closed at line 1, column 23"},
        {"<sst><x>&bad;</x></sst>", "XLSX package cannot be read: XML entity &bad; is not defined at line 1, column 9"},
        {"<!DOCTYPE sst><sst/>", "XLSX package cannot be read: XML document type declarations are not allowed at line 1, column 1"},
        {"<sst/><sst/>", "XLSX package cannot be read: XML document has more than one root element at line 1, column 7"},
    };
    for (const auto& [xml, message] : table) {
        for (const std::size_t size : test_support::k_read_sizes) {
            EXPECT_EQ(read_all(xml, size).error, message) << xml << " at " << size;
        }
    }
}

// The index makes each text unique and the filler varies its length, so a lookup that returns the
// wrong item or cuts it wrongly cannot match. Index 98 gives "text 98x".
std::string item_text(std::uint64_t index) { return "text " + std::to_string(index) + std::string(index % 97, 'x'); }

TEST(SharedStrings, TableOnDemandInMemoryAndOnDisk) {
    constexpr std::uint64_t count = 5000;
    std::string items;
    for (std::uint64_t i = 0; i < count; ++i) items += "<si><t>" + item_text(i) + "</t></si>";
    const std::string xml = sst(items);
    std::mt19937_64 random(11);
    for (const std::size_t memory : {std::size_t{1}, std::size_t{4096}, k_shared_strings_memory_bytes}) {
        SharedStringTable table(core::make_view_source(xml), {7}, memory);
        // In the first 5000 lookups every fourth index is random and may lie ahead, which makes
        // the table read forward to it. The last 10000 are all random.
        for (std::uint64_t i = 0; i < 3 * count; ++i) {
            // Mostly the next item, now and then any item read so far.
            const std::uint64_t index = i < count && i % 4 != 0 ? i : random() % count;
            auto found = table.get(index);
            ASSERT_TRUE(found.ok()) << found.error().text();
            ASSERT_TRUE(found.value().has_value()) << index;
            ASSERT_EQ(std::string(*found.value()), item_text(index)) << index << " with " << memory;
        }
        // The budgets of 1 and 4096 bytes must have sent the table to its file, and the default
        // one must not.
        EXPECT_EQ(table.spooled(), memory < k_shared_strings_memory_bytes) << memory;
        // The index just past the last item is not an error: the result is ok and holds no value.
        auto beyond = table.get(count);
        ASSERT_TRUE(beyond.ok());
        EXPECT_FALSE(beyond.value().has_value());
        EXPECT_EQ(table.count(), count);
    }
}

TEST(SharedStrings, TableReadsOnlyWhatIsAskedUntilFinished) {
    const std::string xml = sst("<si><t>a</t></si><si><t>b</t></si>") + "<tail";
    SharedStringTable unused(core::make_view_source(xml));
    // The XML ends in a broken tag, yet finish succeeds, because a table that was never asked for
    // an item has nothing to finish.
    EXPECT_TRUE(unused.finish().ok());
    SharedStringTable table(core::make_view_source(xml), {1});
    auto first = table.get(0);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::string(*first.value()), "a");
    // Only the item asked for has been read, so the broken tail has not been met yet. The finish
    // below reads on and meets it.
    EXPECT_EQ(table.count(), 1u);
    auto finished = table.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_NE(finished.error().text().find("XLSX package cannot be read: "), std::string::npos);
    // The failure stays: every later call gives it.
    auto again = table.get(0);
    // Item 0 was given out before the failure and is refused all the same.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), finished.error().text());
}

}  // namespace
}  // namespace vemra::xlsx
