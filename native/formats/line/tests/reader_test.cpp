// Reading valid documents: header, every unit field, batching, the deferred
// fault of a batch, closing, and the single-target projection.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace vemra::line::testing {
namespace {

// Checks that valid documents yield the expected header and units whatever the batch and
// read-buffer sizes, and how the reader behaves at the end of input, on a fault and after closing.
// This document feeds the field-by-field test, while units_document() generates numbered units for
// the batching tests. An empty batch marks the end and leaves the reader open; a fault that is
// returned closes it. The projection tests call project_unit_to_locale directly on a unit built in
// memory, without a reader.
const std::string k_full_document = R"(# leading comment

@vemra 1
document {
  source_locale = "en"
  target_locale = "de"
  target_locales = ["de", "fr"]
  format_version = "0.2"
  export_origin = "tool"
  export_timestamp = "2024-01-01"
  source_language = "en"
  target_language = "de"
  target_languages = [ ]
  extension "a" = "1"
  extension "b" = "2"
}

unit "u1" {
  source = "Hello\tworld \ud83d\ude00 a\/b"
  target = "legacy"
  target "de" {
    text = "Hallo"
    status = approved
    tags {
      tag "t1" {
        id = "1"
        type = b.open
        attribute "class" = "x"
        position = -3
        order = 9223372036854775807
        pair_id = "p"
      }
      parts {
        text = "Hal"
        code = "t1"
      }
    }
    plural {
      variant = "v"
      category = few
    }
    meta {
      usage_count = 0
      extension "m" = "1"
    }
    comment {
      context = "c"
    }
    extension "k" = "3"
  }
  target "fr" {
  }
  plural {
    variant = "one"
    count = -9223372036854775808
    category = one
    extension "p" = "q"
  }
  tags {
    source_tag "s" {
      id = "9"
      type = placeholder.standalone
      attribute_data = "d"
      original_name = "n"
      original_text = "o"
    }
    target_tag "s" {
      id = "9"
      type = br.standalone
    }
    source_parts {
      text = "a"
      code = "s"
      text = "b"
    }
  }
  meta {
    usage_count = 007
    last_used = "l"
    first_used = "f"
    created = "c"
    updated = "u"
    max_length = 10
    min_length = 1
  }
  status = translated
  comment {
    context = "first"
    timestamp = "t"
    origin {
      creator_id = "me"
      extension "o" = "1"
    }
    context_key = "ck"
    extension "ce" = "1"
  }
  comment {
    context = "second"
  }
  previous_context {
    unit_id = "u0"
  }
  next_context {
    source = "next"
    target = "weiter"
    extension "n" = "1"
  }
  extension "k" = "1"
  extension "j" = "2"
}

unit "" {
  source = ""
}
)";

// Whole-document reads at every read-buffer size.
class AtBuffer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AtBuffer, ReadsHeaderAndEveryField) {
    // The buffer size decides where the input is cut between reads, so the same expectations must
    // hold wherever a token is split.
    auto reader = LineFormatReader::open_bytes(k_full_document, ReadOptions{GetParam()});
    ASSERT_TRUE(reader) << reader.error().text();
    const NativeDocumentHeader& h = reader.value().header();
    EXPECT_EQ(h.source_locale, "en");
    EXPECT_EQ(h.target_locale, "de");
    EXPECT_EQ(h.target_locales, (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(h.format_version, "0.2");
    EXPECT_EQ(h.export_origin, "tool");
    EXPECT_EQ(h.export_timestamp, "2024-01-01");
    EXPECT_EQ(h.source_language, "en");
    EXPECT_EQ(h.target_language, "de");
    // A list with nothing but a space between its brackets is an empty list, not a fault.
    EXPECT_TRUE(h.target_languages.empty());
    EXPECT_EQ(h.extensions, (NativeExtensions{{"a", "1"}, {"b", "2"}}));

    // 256 is more than the two units in the document, so a single call returns both.
    auto batch = reader.value().read_batch(256);
    ASSERT_TRUE(batch) << batch.error().text();
    ASSERT_EQ(batch.value().size(), 2u);
    const auto& [id, u] = batch.value()[0];
    EXPECT_EQ(id, "u1");
    EXPECT_EQ(u.source, "Hello\tworld \xF0\x9F\x98\x80 a/b");
    // The bare target field is separate from the named target blocks: it does not become an entry
    // in targets, and they do not overwrite it.
    EXPECT_EQ(u.target, "legacy");
    ASSERT_EQ(u.targets.size(), 2u);
    const NativeTarget& de = u.targets[0].second;
    EXPECT_EQ(u.targets[0].first, "de");
    EXPECT_EQ(de.text, "Hallo");
    EXPECT_EQ(de.status, NativeStatus::approved);
    ASSERT_TRUE(de.tags);
    ASSERT_EQ(de.tags->tag_map.size(), 1u);
    const NativeTie& t1 = de.tags->tag_map[0].second;
    EXPECT_EQ(t1.id, "1");
    EXPECT_EQ(t1.type, *parse_tie_type("b.open"));
    EXPECT_EQ(t1.attributes, (NativeExtensions{{"class", "x"}}));
    EXPECT_EQ(t1.position, -3);
    // The largest signed 64-bit value must be accepted without overflow.
    EXPECT_EQ(t1.order, INT64_MAX);
    EXPECT_EQ(t1.pair_id, "p");
    // A field left out of the block stays unset.
    EXPECT_FALSE(t1.original_name);
    ASSERT_EQ(de.tags->parts.size(), 2u);
    // Parts keep their written order, and a code part refers to a tag by its key in the tag map,
    // here "t1".
    EXPECT_EQ(de.tags->parts[1].kind, NativePartKind::code);
    EXPECT_EQ(de.tags->parts[1].ref(), "t1");
    ASSERT_TRUE(de.plural);
    EXPECT_EQ(de.plural->category, NativePluralCategory::few);
    EXPECT_EQ(de.meta.usage_count, 0);
    EXPECT_EQ(de.comments.size(), 1u);
    EXPECT_EQ(de.extensions, (NativeExtensions{{"k", "3"}}));
    // An empty block still creates an entry for its locale, with no text, unknown status and
    // default metadata.
    const NativeTarget& fr = u.targets[1].second;
    EXPECT_FALSE(fr.text);
    EXPECT_EQ(fr.status, NativeStatus::unknown);
    EXPECT_TRUE(fr.meta.is_default());

    ASSERT_TRUE(u.plural);
    // The magnitude of this number is one more than INT64_MAX, so a reader that parsed the digits
    // as positive and negated afterwards would overflow.
    EXPECT_EQ(u.plural->count, INT64_MIN);
    EXPECT_EQ(u.plural->extensions, (NativeExtensions{{"p", "q"}}));
    ASSERT_TRUE(u.tags);
    // Comparing with a number pins the value of the enumerator, so renumbering the enum fails here
    // even if the names still parse.
    EXPECT_EQ(u.tags->source_tag_map[0].second.type, static_cast<NativeTieType>(60));
    EXPECT_EQ(u.tags->source_tag_map[0].second.attribute_data, "d");
    EXPECT_EQ(u.tags->target_tag_map[0].second.type, static_cast<NativeTieType>(10));
    // Repeated text lines in a parts block are successive parts, not duplicate fields: a, then the
    // code s, then b.
    EXPECT_EQ(u.tags->source_parts.size(), 3u);
    EXPECT_TRUE(u.tags->target_parts.empty());
    // Leading zeros are allowed and do not mean octal: 007 reads as 7.
    EXPECT_EQ(u.meta.usage_count, 7);
    EXPECT_EQ(u.meta.max_length, 10);
    EXPECT_EQ(u.meta.updated, "u");
    EXPECT_EQ(u.status, NativeStatus::translated);
    ASSERT_EQ(u.comments.size(), 2u);
    ASSERT_TRUE(u.comments[0].origin);
    // The origin block exists but names only a creator, so the system field stays unset.
    EXPECT_FALSE(u.comments[0].origin->system);
    EXPECT_EQ(u.comments[0].origin->creator_id, "me");
    EXPECT_EQ(u.comments[0].context_key, "ck");
    EXPECT_EQ(u.comments[1].context, "second");
    ASSERT_TRUE(u.previous_context);
    EXPECT_EQ(u.previous_context->unit_id, "u0");
    EXPECT_FALSE(u.previous_context->source);
    ASSERT_TRUE(u.next_context);
    EXPECT_EQ(u.next_context->target, "weiter");
    EXPECT_EQ(u.extensions, (NativeExtensions{{"k", "1"}, {"j", "2"}}));

    const auto& [empty_id, empty] = batch.value()[1];
    EXPECT_EQ(empty_id, "");
    EXPECT_EQ(empty.source, "");
    // Blocks that the unit leaves out stay unset or at their defaults, and nothing carries over
    // from the unit before it.
    EXPECT_FALSE(empty.tags);
    EXPECT_TRUE(empty.meta.is_default());
    EXPECT_EQ(empty.status, NativeStatus::unknown);
}

TEST_P(AtBuffer, DefaultsOfAMinimalHeader) {
    // Puts the loose forms the grammar allows into one input: a blank line and a comment before
    // the version line, trailing spaces, CRLF and LF endings together, and no spaces around the
    // brace or the equals sign.
    auto reader = LineFormatReader::open_bytes("\n# c\n@vemra 1   \r\ndocument{\r\n  source_locale=\"en\"\r\n}\r\n",
                                               ReadOptions{GetParam()});
    ASSERT_TRUE(reader) << reader.error().text();
    const NativeDocumentHeader& h = reader.value().header();
    // The header does not give a format version, so this is the reader's default.
    EXPECT_EQ(h.format_version, "0.1");
    EXPECT_TRUE(h.export_origin.empty());
    EXPECT_FALSE(h.target_locale);
    EXPECT_FALSE(h.source_language);
    auto batch = reader.value().read_batch(1);
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch.value().empty());
    // Reaching the end does not close the reader, so the next call gives another empty batch and
    // not a closed error.
    EXPECT_FALSE(reader.value().closed());
    auto again = reader.value().read_batch(1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.value().empty());
}

INSTANTIATE_TEST_SUITE_P(ReadBuffers, AtBuffer, ::testing::ValuesIn(k_read_sizes));

std::string units_document(int count) {
    std::string text = k_head;
    for (int i = 0; i < count; ++i) {
        text += "\nunit \"u" + std::to_string(i) + "\" {\n  source = \"s" + std::to_string(i) + "\"\n";
        // Only odd units get a "de" target, which is what the target batch test filters on.
        if (i % 2 == 1) text += "  target \"de\" {\n    text = \"d" + std::to_string(i) + "\"\n  }\n";
        text += "}\n";
    }
    return text;
}

// Every (batch size, read-buffer size) pair.
class Batches : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
protected:
    // The tuple order is batch size, then buffer size, as in the Combine call at the end of this
    // group.
    std::size_t batch() const { return std::get<0>(GetParam()); }
    ReadOptions options() const { return ReadOptions{std::get<1>(GetParam())}; }
};

TEST_P(Batches, ReturnEveryUnitInOrder) {
    ReadOutcome outcome = read_everything(units_document(20), batch(), options().buffer_bytes);
    ASSERT_FALSE(outcome.fault) << *outcome.fault;
    ASSERT_EQ(outcome.units.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(outcome.units[static_cast<std::size_t>(i)].first, "u" + std::to_string(i));
}

TEST_P(Batches, FaultAfterUnitsIsDeferredToTheNextCall) {
    std::size_t n = batch();
    // The extra line is not a unit block, so the fault comes after three complete units.
    auto reader = LineFormatReader::open_bytes(units_document(3) + "title = \"x\"\n", options());
    ASSERT_TRUE(reader);
    std::size_t collected = 0;
    // A small batch size needs several calls to collect the units. A large one meets the fault in
    // the first call and must still hand over the units it has read.
    while (collected < 3) {
        auto batch = reader.value().read_batch(n);
        ASSERT_TRUE(batch) << batch.error().text();
        collected += batch.value().size();
        // The reader stays open while units are being returned, even if it has already met the
        // fault.
        EXPECT_FALSE(reader.value().closed());
    }
    EXPECT_EQ(collected, 3u);
    auto failed = reader.value().read_batch(n);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().in<DiagnosticKind>());
    EXPECT_EQ(failed.error().text(), "VMR014 at line 20, column 1: expected a top-level `unit \"id\" {` block");
    EXPECT_TRUE(reader.value().closed());
    // The fault is delivered once. Later calls get the closed error, which is a core code and not
    // a diagnostic.
    auto closed = reader.value().read_batch(n);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(CoreCode::closed));
    EXPECT_EQ(closed.error().text(), "Vemra reader is closed");
}

TEST_P(Batches, DuplicateUnitIdsAreRefused) {
    std::string text = k_head + "unit \"a\" {\n  source = \"1\"\n}\nunit \"a\" {\n  source = \"2\"\n}\n";
    ReadOutcome outcome = read_everything(text, batch(), options().buffer_bytes);
    ASSERT_EQ(outcome.units.size(), 1u);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(*outcome.fault, "VMR009 at line 8, column 1: duplicate unit id \"a\"");
}

TEST_P(Batches, TargetBatchSkipsUnitsWithoutTheLocale) {
    std::size_t n = batch();
    auto reader = LineFormatReader::open_bytes(units_document(10), options());
    ASSERT_TRUE(reader);
    std::vector<std::string> ids;
    while (true) {
        auto batch = reader.value().read_target_batch("de", std::nullopt, false, n);
        ASSERT_TRUE(batch) << batch.error().text();
        // An empty batch may mean only the end of input. At a batch size of 1 the first call has
        // to pass over u0 and go on to u1; if it returned empty instead, the loop would stop with
        // no ids.
        if (batch.value().empty()) break;
        // The batch size limits the units returned, not the units read on the way.
        EXPECT_LE(batch.value().size(), n);
        for (auto& [id, unit] : batch.value()) {
            EXPECT_TRUE(unit.targets.empty());
            // Takes the number from the id: unit "u3" must carry the text "d3" of its "de" block
            // in the plain target field.
            EXPECT_EQ(unit.target, "d" + id.substr(1));
            ids.push_back(id);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3", "u5", "u7", "u9"}));
}

INSTANTIATE_TEST_SUITE_P(AllSizes, Batches,
                         ::testing::Combine(::testing::ValuesIn(k_batch_sizes), ::testing::ValuesIn(k_read_sizes)));

TEST(Reader, FaultBeforeAnyUnitClosesAtOnce) {
    auto reader = LineFormatReader::open_bytes(units_document(3) + "title = \"x\"\n");
    ASSERT_TRUE(reader);
    // The batch is exactly as large as the number of units, so this call fills up without having
    // to report the fault. The second call meets it with no units in hand and has nothing to
    // deliver first.
    auto first = reader.value().read_batch(3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value().size(), 3u);
    auto second = reader.value().read_batch(3);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().in<DiagnosticKind>());
    EXPECT_TRUE(reader.value().closed());
}

TEST(Reader, CloseDiscardsAPendingFault) {
    auto reader = LineFormatReader::open_bytes(units_document(3) + "title = \"x\"\n");
    ASSERT_TRUE(reader);
    // Asking for ten when there are three makes the reader run into the fault, which it then holds
    // back for the next call.
    auto first = reader.value().read_batch(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value().size(), 3u);
    reader.value().close();
    // Closing twice must do no harm.
    reader.value().close();
    EXPECT_TRUE(reader.value().closed());
    auto next = reader.value().read_batch(10);
    ASSERT_FALSE(next);
    // The closed error replaces the pending fault, which is dropped for good.
    EXPECT_TRUE(next.error().is(CoreCode::closed));
    // The header stays readable after the reader is closed.
    EXPECT_EQ(reader.value().header().source_locale, "en");
}

TEST(Reader, BatchSizeBoundsAreCheckedFirst) {
    auto reader = LineFormatReader::open_bytes(units_document(1));
    ASSERT_TRUE(reader);
    // The two sizes just outside the range, 0 and 16385. A refused size must leave the reader open
    // and usable.
    for (std::size_t bad : {std::size_t{0}, k_max_batch_size + 1}) {
        auto batch = reader.value().read_batch(bad);
        ASSERT_FALSE(batch);
        EXPECT_TRUE(batch.error().is(CoreCode::invalid_argument));
        EXPECT_EQ(batch.error().text(), "batch_size must be between 1 and 16384");
        EXPECT_FALSE(reader.value().closed());
    }
    EXPECT_TRUE(reader.value().read_batch(k_max_batch_size));
    reader.value().close();
    // The reader is closed and the size is 0, so both errors would apply. Getting invalid_argument
    // shows that the size is checked first.
    auto closed = reader.value().read_target_batch("de", std::nullopt, true, 0);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(CoreCode::invalid_argument));
}

TEST(Reader, MissingFileIsThePathFormOfAnOsError) {
    TempDir dir;
    std::string path = dir.file("missing.vemra");
    auto reader = LineFormatReader::open(path);
    ASSERT_FALSE(reader);
    // A file that cannot be opened gives an operating-system error with its errno and path.
    // ReadFailureIsVmr001 below covers the other case, where opening works and reading fails.
    EXPECT_TRUE(reader.error().is(CoreCode::os));
    EXPECT_EQ(reader.error().os_error, ENOENT);
    EXPECT_EQ(reader.error().path, path);
    EXPECT_EQ(reader.error().error_class(), ErrorClass::os);
}

TEST(Reader, ReadsFromAFileAcrossBufferBoundaries) {
    // Units larger than the 64 KiB read buffer, at every batch size.
    std::string text = k_head;
    for (int i = 0; i < 5; ++i) {
        // 64 KiB is 65536 bytes, so each source alone overruns one buffer. The lengths differ by
        // unit, so text attached to the wrong unit would show.
        text += "unit \"" + std::to_string(i) + "\" {\n  source = \"" + std::string(70000 + i, 'x') + "\"\n}\n";
    }
    TempDir dir;
    std::string path = dir.file("big.vemra");
    write_file(path, text);
    for (std::size_t n : k_batch_sizes) {
        auto reader = LineFormatReader::open(path);
        ASSERT_TRUE(reader) << reader.error().text();
        std::size_t count = 0;
        while (true) {
            auto batch = reader.value().read_batch(n);
            ASSERT_TRUE(batch) << batch.error().text();
            if (batch.value().empty()) break;
            for (auto& [id, unit] : batch.value()) {
                // The id is the loop index, so unit "3" must have 70003 characters.
                EXPECT_EQ(unit.source.size(), 70000u + std::stoul(id));
                ++count;
            }
        }
        EXPECT_EQ(count, 5u);
    }
}

// Single-target form.
NativeUnit unit_with_targets() {
    NativeUnit unit;
    unit.source = "s";
    unit.target = "legacy";
    unit.status = NativeStatus::draft;
    unit.meta.usage_count = 1;
    unit.meta.created = "c";
    // The key mk also appears in the metadata of "de" with another value, so the projection has to
    // choose between them.
    unit.meta.extensions = {{"mk", "1"}};
    // k is shared with "de" while j is not, which lets the merge tests tell replacing from
    // keeping.
    unit.extensions = {{"k", "1"}, {"j", "2"}};
    unit.comments.push_back(NativeComment{"unit comment", {}, {}, {}, {}});
    NativeTags tags;
    tags.source_parts = {NativePart::text_part("src")};
    // Belongs to the plain target text, so it has to give way when a named target is projected.
    tags.target_parts = {NativePart::text_part("old")};
    unit.tags = tags;
    NativeTarget fr;
    fr.text = "fr";
    NativeTarget de;
    de.text = "de";
    de.status = NativeStatus::approved;
    de.meta.created = "dc";
    de.meta.extensions = {{"mk", "2"}, {"mx", "3"}};
    de.extensions = {{"k", "3"}, {"m", "4"}};
    NativeTargetTags de_tags;
    de_tags.parts = {NativePart::code_part("r")};
    de.tags = de_tags;
    // "de" comes second so that a lookup has to pass "fr" first. Other tests reach it as
    // targets[1], so the order matters.
    unit.targets = {{"fr", fr}, {"de", de}};
    return unit;
}

TEST(Projection, MovesTheLocaleIntoTheLegacyFields) {
    auto projected = project_unit_to_locale(unit_with_targets(), "de", std::nullopt, true);
    ASSERT_TRUE(projected);
    EXPECT_TRUE(projected->targets.empty());
    EXPECT_EQ(projected->target, "de");
    EXPECT_EQ(projected->status, NativeStatus::approved);
    // "de" sets no usage count, so the unit's value remains, while created is set on both and the
    // target's value wins.
    EXPECT_EQ(projected->meta.usage_count, 1);
    EXPECT_EQ(projected->meta.created, "dc");
    EXPECT_EQ(projected->meta.extensions, (NativeExtensions{{"mk", "2"}, {"mx", "3"}}));
    // k keeps its first place but takes the value 3, j is untouched, and m is new and goes to the
    // end.
    EXPECT_EQ(projected->extensions, (NativeExtensions{{"k", "3"}, {"j", "2"}, {"m", "4"}}));
    EXPECT_EQ(projected->comments.size(), 1u);
    ASSERT_TRUE(projected->tags);
    // The source parts stay with the unit; only the target parts are replaced, by the code part of
    // "de".
    EXPECT_EQ(projected->tags->source_parts.size(), 1u);
    ASSERT_EQ(projected->tags->target_parts.size(), 1u);
    EXPECT_EQ(projected->tags->target_parts[0].kind, NativePartKind::code);
}

TEST(Projection, UnknownTargetStatusKeepsTheUnitStatus) {
    NativeUnit unit = unit_with_targets();
    // Index 1 is "de". An unknown status is treated as not given, so the draft status of the unit
    // must survive.
    unit.targets[1].second.status = NativeStatus::unknown;
    unit.targets[1].second.tags.reset();
    auto projected = project_unit_to_locale(std::move(unit), "de", std::nullopt, true);
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->status, NativeStatus::draft);
    ASSERT_TRUE(projected->tags);
    // The unit's old target parts describe the plain target, so they are dropped even though "de"
    // brings no tags to replace them.
    EXPECT_TRUE(projected->tags->target_parts.empty());
}

TEST(Projection, TargetTagsOnAUnitWithoutTags) {
    NativeUnit unit = unit_with_targets();
    // With no tags on the unit, the projection has to create them to hold the target's parts,
    // leaving the source side empty.
    unit.tags.reset();
    auto projected = project_unit_to_locale(std::move(unit), "de", std::nullopt, true);
    ASSERT_TRUE(projected && projected->tags);
    EXPECT_TRUE(projected->tags->source_parts.empty());
    EXPECT_EQ(projected->tags->target_parts.size(), 1u);
}

struct MissingCase {
    const char* name;
    // The locale that the plain target field is taken to be in, if one is given.
    std::optional<std::string> legacy_locale;
    // Whether a unit without any text for the requested locale is kept.
    bool include_missing;
    bool kept;
    // The expected target text; nullopt means the unit is kept but the plain text must not pass
    // for the requested locale.
    std::optional<std::string> target;
};

class MissingLocale : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingLocale, LegacyLocaleAndIncludeMissing) {
    const MissingCase& c = GetParam();
    NativeUnit unit = unit_with_targets();
    auto projected = project_unit_to_locale(std::move(unit), "it", c.legacy_locale, c.include_missing);
    ASSERT_EQ(projected.has_value(), c.kept);
    if (!projected) return;
    EXPECT_TRUE(projected->targets.empty());
    EXPECT_EQ(projected->target, c.target);
    // The target parts follow the plain text: both are kept when the legacy locale matches, and
    // both are cleared when it does not.
    EXPECT_EQ(projected->tags->target_parts.empty(), !c.target.has_value());
}

// The first case is kept although include_missing is false, because a matching legacy locale
// counts as having the target. In the last, "IT" does not match "it", so the unit is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingLocale,
    ::testing::Values(MissingCase{"legacy_matches", "it", false, true, "legacy"},
                      MissingCase{"legacy_differs", "fr", true, true, std::nullopt},
                      MissingCase{"no_legacy_locale", std::nullopt, true, true, std::nullopt},
                      MissingCase{"left_out", std::nullopt, false, false, std::nullopt},
                      MissingCase{"legacy_case_differs", "IT", false, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Projection, LocaleMatchingIsExact) {
    NativeUnit unit;
    unit.targets = {{"de-DE", NativeTarget{}}};
    // One name differs from "de-DE" in the separator and the other in letter case, and neither may
    // match.
    for (const char* other : {"de_DE", "de-de"}) {
        auto projected = project_unit_to_locale(unit, other, std::nullopt, false);
        EXPECT_FALSE(projected) << other;
    }
}

TEST(Projection, MergeKeepsFirstPositionAndLastValue) {
    NativeExtensions into = {{"k", "1"}, {"j", "2"}};
    // m occurs twice in the pairs being added: 4 goes in first, then 5 overwrites it in place, so
    // repeats within the added list collapse too.
    merge_string_pairs(into, {{"k", "3"}, {"m", "4"}, {"m", "5"}});
    EXPECT_EQ(into, (NativeExtensions{{"k", "3"}, {"j", "2"}, {"m", "5"}}));
}

TEST(Reader, DuplicateAmongSkippedUnitsIsStillRefused) {
    std::string text = k_head + "unit \"a\" {\n  source = \"1\"\n}\nunit \"a\" {\n  source = \"2\"\n}\n";
    auto reader = LineFormatReader::open_bytes(text);
    ASSERT_TRUE(reader);
    // Neither unit has a "de" target, so both would be skipped, yet their ids still count. No unit
    // is waiting to be returned, so the fault comes from this first call.
    auto batch = reader.value().read_target_batch("de", std::nullopt, false, 5);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().text(), "VMR009 at line 8, column 1: duplicate unit id \"a\"");
}

}  // namespace
}  // namespace vemra::line::testing

namespace vemra::line::testing {
namespace {

TEST(Reader, ReadFailureIsVmr001) {
    // A directory opens for reading but every read fails.
    TempDir dir;
    auto reader = LineFormatReader::open(dir.path().string());
    // open() already reads the header, so the failing read shows up here and not in the first
    // batch.
    ASSERT_FALSE(reader);
    EXPECT_TRUE(reader.error().is(DiagnosticKind::io));
    // The text is what callers see, with the errno and the file it read.
    EXPECT_EQ(reader.error().os_error, EISDIR);
    EXPECT_EQ(reader.error().path, dir.path().string());
    // Nothing was read before the failure, so the position is the very start of the input.
    EXPECT_EQ(reader.error().text(), "VMR001 at line 1, column 1: " + os_error_text(EISDIR));
}

// The corpus documents: the same units and the same fault at every batch size
// (and, inside read_everything, at every read size).
class CorpusDocuments : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusDocuments, ReadAlikeAtEveryBatchAndReadSize) {
    const std::string bytes = read_file(GetParam().string());
    // One pass with a large batch is the reference that the other batch sizes are compared with.
    const ReadOutcome whole = read_everything(bytes, 256);
    for (std::size_t batch : k_batch_sizes) {
        const ReadOutcome batched = read_everything(bytes, batch);
        EXPECT_EQ(batched.fault, whole.fault) << "batches of " << batch;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole lists of units.
        EXPECT_TRUE(batched.units == whole.units) << "batches of " << batch;
    }
}

// The file stem becomes the test name, so corpus file names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Valid, CorpusDocuments, ::testing::ValuesIn(test_support::corpus_files("formats/line", "valid")),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
}  // namespace vemra::line::testing
