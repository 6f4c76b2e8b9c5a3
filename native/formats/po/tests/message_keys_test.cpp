// One (msgctxt, msgid) per written file: an entry whose pair is taken moves
// to its unit id as context and keeps the id in its marker.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vemra/po/entries_rebuild.hpp"
#include "vemra/po/message_keys.hpp"
#include "vemra/po/unit_id_marker.hpp"

namespace vemra::po {
namespace {

PoEntry message(std::string msgid, std::optional<std::string> msgctxt = std::nullopt) {
    PoEntry entry;
    entry.msgid = std::move(msgid);
    entry.msgctxt = std::move(msgctxt);
    return entry;
}

struct Claimed {
    bool changed;
    std::optional<std::string> msgctxt;
    std::vector<std::string> extracted;
};

Claimed claim(MessageKeys& keys, PoEntry entry, std::string_view unit_id) {
    auto changed = keys.claim(entry, unit_id);
    EXPECT_TRUE(changed);
    return Claimed{changed && changed.value(), entry.msgctxt, entry.extracted_comments};
}

TEST(MessageKeys, FreePairsKeepTheirEntryUnchanged) {
    MessageKeys keys;
    const Claimed plain = claim(keys, message("May"), "month.may");
    EXPECT_FALSE(plain.changed);
    EXPECT_EQ(plain.msgctxt, std::nullopt);
    EXPECT_TRUE(plain.extracted.empty());
    // An empty context and no context are two pairs; so are two contexts with one msgid.
    EXPECT_FALSE(claim(keys, message("May", ""), "a").changed);
    EXPECT_FALSE(claim(keys, message("May", "verb"), "b").changed);
    EXPECT_FALSE(claim(keys, message("y", "verbMa"), "c").changed);
}

TEST(MessageKeys, ATakenPairMovesToTheUnitIdAndThenToItsSuffixes) {
    MessageKeys keys;
    claim(keys, message("May"), "month.may");
    // The pair (verb.may, May) is an entry of its own before the collision.
    claim(keys, message("May", "verb.may"), "other");
    const Claimed moved = claim(keys, message("May"), "verb.may");
    EXPECT_TRUE(moved.changed);
    EXPECT_EQ(moved.msgctxt, "verb.may#2");
    EXPECT_EQ(moved.extracted, std::vector<std::string>{encode_unit_id_marker("verb.may")});
    const Claimed again = claim(keys, message("May"), "verb.may");
    EXPECT_EQ(again.msgctxt, "verb.may#3");
    // A marker already there is not repeated.
    PoEntry marked = message("May", "verb");
    marked.extracted_comments.push_back(encode_unit_id_marker("verb2"));
    claim(keys, message("May", "verb"), "first");
    ASSERT_TRUE(keys.claim(marked, "verb2"));
    EXPECT_EQ(marked.msgctxt, "verb2");
    EXPECT_EQ(marked.extracted_comments, std::vector<std::string>{encode_unit_id_marker("verb2")});
}

TEST(MessageKeys, AnEmptyMsgidWithoutContextWouldBeTheHeader) {
    MessageKeys keys;
    const Claimed moved = claim(keys, message(""), "blank");
    EXPECT_TRUE(moved.changed);
    EXPECT_EQ(moved.msgctxt, "blank");
}

TEST(MessageKeys, UnitsSharingASourceBecomeEntriesOfTheirOwn) {
    auto unit = [](std::string source) {
        core::NativeUnit out;
        out.source = std::move(source);
        return out;
    };
    auto built = build_po_entries({{"month.may", unit("May")}, {"verb.may", unit("May")}, {"june", unit("June")}},
                                  "de", PoMode::gettext, std::nullopt);
    ASSERT_TRUE(built);
    const std::vector<PoEntry>& entries = built.value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].msgctxt, std::nullopt);
    EXPECT_EQ(entries[1].msgctxt, "verb.may");
    EXPECT_EQ(entries[1].msgid, "May");
    EXPECT_EQ(entries[1].extracted_comments, std::vector<std::string>{encode_unit_id_marker("verb.may")});
    EXPECT_EQ(entries[2].msgctxt, std::nullopt);
}

}  // namespace
}  // namespace vemra::po
