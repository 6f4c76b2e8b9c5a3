// The writer: canonical bytes, refusals, and that only a successful close
// leaves a file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <functional>

#include "test_support.hpp"
#include "vemra/line/detail/output.hpp"
#include "vemra/line/key_checks.hpp"
#include "vemra/line/writer.hpp"

namespace vemra::line::testing {
namespace {

// Checks the exact bytes the writer produces, the error text and state it leaves after a refusal
// or an I/O failure, and the helpers that find repeated keys and measure quoted text. Tables of
// headers, units and refusals pair an input with its expected text, and one test body runs each
// table. For byte checks write_document() creates a file, writes the units, closes it and reads it
// back. The lifecycle and output-error tests drive the writer directly, because they look at its
// state between calls and at whether the file exists. The unit tables share this minimal header,
// so their expected bodies follow one fixed preamble.
NativeDocumentHeader minimal_header() {
    NativeDocumentHeader header;
    header.source_locale = "en";
    return header;
}

// Writes the units and closes; returns the file's bytes (or the first error's text).
std::string write_document(const NativeDocumentHeader& header, const std::vector<NativeUnitEntry>& units) {
    // The directory lives only as long as this call, so the file is read before returning.
    TempDir dir;
    std::string path = dir.file("out.vemra");
    auto writer = LineFormatWriter::create(path, header);
    // File bytes begin with @vemra, so the prefix keeps an error text from passing for a document,
    // and a failed write shows as a mismatch in the caller's comparison.
    if (!writer) return "error: " + writer.error().text();
    for (const auto& [id, unit] : units) {
        auto written = writer.value().write(id, unit);
        if (!written) return "error: " + written.error().text();
    }
    // Units may still sit in the writer's buffer here, so closing has to come before the read, and
    // an error in flushing them appears only now.
    auto closed = writer.value().close();
    if (!closed) return "error: " + closed.error().text();
    return read_file(path);
}

// What the writer makes of minimal_header(). Expected unit bodies are appended to it.
const std::string k_minimal_bytes = "@vemra 1\ndocument {\n  source_locale = \"en\"\n}\n";

// The expected text is the whole file, since these documents have no units.
struct HeaderCase {
    const char* name;
    NativeDocumentHeader header;
    std::string expected;
};

std::vector<HeaderCase> header_cases() {
    std::vector<HeaderCase> cases;
    cases.push_back({"minimal", minimal_header(), k_minimal_bytes});
    NativeDocumentHeader v2 = minimal_header();
    v2.format_version = "0.2";
    cases.push_back({"other_version", v2, "@vemra 1\ndocument {\n  source_locale = \"en\"\n  format_version = \"0.2\"\n}\n"});
    NativeDocumentHeader empty_version = minimal_header();
    // An empty version is still printed. The line is left out for the version a new header starts
    // with, not for a blank one.
    empty_version.format_version = "";
    cases.push_back({"empty_version", empty_version,
                     "@vemra 1\ndocument {\n  source_locale = \"en\"\n  format_version = \"\"\n}\n"});
    NativeDocumentHeader full;
    // The source locale is printed even when it is empty, unlike the optional fields, which are
    // missing from the minimal case.
    full.source_locale = "";
    full.target_locale = "de";
    full.target_locales = {"de", "fr"};
    full.export_origin = "o";
    full.export_timestamp = "t";
    full.source_language = "en";
    full.target_language = "de";
    full.target_languages = {"de"};
    // b stands before a in the input and in the expected text: extensions keep the order they were
    // given and are not sorted.
    full.extensions = {{"b", "2"}, {"a", "1"}};
    cases.push_back({"every_field", full,
                     "@vemra 1\ndocument {\n  source_locale = \"\"\n  target_locale = \"de\"\n"
                     "  target_locales = [\"de\", \"fr\"]\n  export_origin = \"o\"\n  export_timestamp = \"t\"\n"
                     "  source_language = \"en\"\n  target_language = \"de\"\n  target_languages = [\"de\"]\n"
                     "  extension \"b\" = \"2\"\n  extension \"a\" = \"1\"\n}\n"});
    return cases;
}

class HeaderBytes : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBytes, AreCanonical) { EXPECT_EQ(write_document(GetParam().header, {}), GetParam().expected); }

// GoogleTest needs these names to be unique within the suite and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderBytes, ::testing::ValuesIn(header_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

NativeUnit source_only(std::string source) {
    NativeUnit unit;
    unit.source = std::move(source);
    return unit;
}

// The expected body starts with the blank line that comes before a unit and assumes the id u1,
// which the test body supplies.
struct UnitCase {
    const char* name;
    NativeUnit unit;
    std::string expected_body;  // what follows the header
};

std::vector<UnitCase> unit_cases() {
    std::vector<UnitCase> cases;
    cases.push_back({"source_only", source_only("a"), "\nunit \"u1\" {\n  source = \"a\"\n}\n"});
    cases.push_back({"escapes", source_only(std::string("a\tb\"\x01\x7F\xC3\xA9/\\\n\r\b\f\x1B")),
                     "\nunit \"u1\" {\n  source = \"a\\tb\\\"\\u0001\x7F\xC3\xA9/\\\\\\n\\r\\b\\f\\u001b\"\n}\n"});
    {
        NativeUnit unit = source_only("s");
        NativeTarget de;
        de.status = NativeStatus::draft;
        // Nothing is set on this target, yet it gets its own block, so that the locale is still
        // there after reading.
        NativeTarget fr;
        unit.targets = {{"de", de}, {"fr", fr}};
        cases.push_back({"targets_without_text", unit,
                         "\nunit \"u1\" {\n  source = \"s\"\n  target \"de\" {\n    status = draft\n  }\n"
                         "  target \"fr\" {\n  }\n}\n"});
    }
    {
        NativeUnit unit = source_only("s");
        // Zero is a set value and gets its line; a count that is not set prints nothing.
        unit.meta.usage_count = 0;
        // Assigned before the tags but printed after both tags and meta: the order in the file is
        // fixed and does not follow the order of assignment.
        unit.status = NativeStatus::translated;
        NativeTags tags;
        NativeTie tie;
        tie.id = "1";
        // Dereferenced without a check, so the name must be one that the parser knows.
        tie.type = *parse_tie_type("b.open");
        tags.source_tag_map = {{"k", tie}};
        unit.tags = tags;
        unit.comments.push_back(NativeComment{"c", {}, {}, {}, {}});
        cases.push_back({"status_after_tags_and_meta", unit,
                         "\nunit \"u1\" {\n  source = \"s\"\n  tags {\n    source_tag \"k\" {\n      id = \"1\"\n"
                         "      type = b.open\n    }\n  }\n  meta {\n    usage_count = 0\n  }\n  status = translated\n"
                         "  comment {\n    context = \"c\"\n  }\n}\n"});
    }
    {
        NativeUnit unit = source_only("s");
        NativeTags tags;
        NativeTie tie;
        tie.id = "9";
        // Giving the type as a number ties the enum's value to its printed name,
        // placeholder.standalone. Renumbering the enum would fail this case.
        tie.type = static_cast<NativeTieType>(60);
        tie.attributes = {{"x", "1"}};
        tie.attribute_data = "d";
        tie.position = -3;
        tie.order = 2;
        tie.pair_id = "p";
        tie.original_name = "n";
        tie.original_text = "t";
        tags.target_tag_map = {{"t", tie}};
        // Text and code parts share one list and print in its order, each under its own key.
        tags.source_parts = {NativePart::text_part("a"), NativePart::code_part("t")};
        tags.target_parts = {NativePart::text_part("b")};
        unit.tags = tags;
        cases.push_back({"full_tie", unit,
                         "\nunit \"u1\" {\n  source = \"s\"\n  tags {\n    target_tag \"t\" {\n      id = \"9\"\n"
                         "      type = placeholder.standalone\n      attribute \"x\" = \"1\"\n      attribute_data = \"d\"\n"
                         "      position = -3\n      order = 2\n      pair_id = \"p\"\n      original_name = \"n\"\n"
                         "      original_text = \"t\"\n    }\n    source_parts {\n      text = \"a\"\n      code = \"t\"\n"
                         "    }\n    target_parts {\n      text = \"b\"\n    }\n  }\n}\n"});
    }
    {
        NativeUnit unit = source_only("s");
        // The plain target string and the per-locale targets are separate fields. Both print, the
        // string first.
        unit.target = "legacy";
        NativeTarget de;
        de.text = "d";
        de.status = NativeStatus::approved;
        NativeTargetTags target_tags;
        target_tags.parts = {NativePart::text_part("d")};
        de.tags = target_tags;
        // These initialisers are positional: variant, count, category, extensions. A member added
        // in between would shift the values after it.
        de.plural = NativePlural{"v", 2, NativePluralCategory::few, {{"pe", "1"}}};
        de.meta.min_length = -1;
        NativeOrigin origin;
        origin.creator_id = "me";
        origin.extensions = {{"oe", "1"}};
        de.comments.push_back(NativeComment{"c", "ts", origin, "ck", {{"ce", "1"}}});
        de.extensions = {{"te", "1"}};
        unit.targets = {{"de", de}};
        unit.plural = NativePlural{"one", std::nullopt, std::nullopt, {}};
        // The second member is not set and prints no line; the third prints as target.
        unit.previous_context = NativeAdjacentContext{"u0", std::nullopt, "t0", {{"x", "y"}}};
        // A context that is present but empty prints as an empty block, while one that is absent,
        // as in the other cases, prints nothing.
        unit.next_context = NativeAdjacentContext{};
        unit.extensions = {{"k", "v"}};
        cases.push_back({"every_block", unit,
                         "\nunit \"u1\" {\n  source = \"s\"\n  target = \"legacy\"\n  target \"de\" {\n    text = \"d\"\n"
                         "    status = approved\n    tags {\n      parts {\n        text = \"d\"\n      }\n    }\n"
                         "    plural {\n      variant = \"v\"\n      count = 2\n      category = few\n"
                         "      extension \"pe\" = \"1\"\n    }\n    meta {\n      min_length = -1\n    }\n"
                         "    comment {\n      context = \"c\"\n      timestamp = \"ts\"\n      origin {\n"
                         "        creator_id = \"me\"\n        extension \"oe\" = \"1\"\n      }\n      context_key = \"ck\"\n"
                         "      extension \"ce\" = \"1\"\n    }\n    extension \"te\" = \"1\"\n  }\n"
                         "  plural {\n    variant = \"one\"\n  }\n"
                         "  previous_context {\n    unit_id = \"u0\"\n    target = \"t0\"\n    extension \"x\" = \"y\"\n  }\n"
                         "  next_context {\n  }\n  extension \"k\" = \"v\"\n}\n"});
    }
    return cases;
}

class UnitBytes : public ::testing::TestWithParam<UnitCase> {};

// Fixes the written bytes first, then reads them at each batch size and writes the result again.
// Equality after reading is judged by those second bytes, not by comparing NativeUnit values.
TEST_P(UnitBytes, AreCanonicalAndReadBackEqual) {
    const UnitCase& c = GetParam();
    std::string bytes = write_document(minimal_header(), {{"u1", c.unit}});
    EXPECT_EQ(bytes, k_minimal_bytes + c.expected_body);
    for (std::size_t n : k_batch_sizes) {
        ReadOutcome outcome = read_everything(bytes, n);
        ASSERT_FALSE(outcome.fault) << *outcome.fault;
        ASSERT_EQ(outcome.units.size(), 1u);
        // Writing what was read gives the same bytes again.
        EXPECT_EQ(write_document(minimal_header(), outcome.units), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitBytes, ::testing::ValuesIn(unit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Units are written in order until one is refused, and the expected text is that refusal's. For a
// repeated key it also gives the path to the list that holds it.
struct RefusalCase {
    const char* name;
    std::vector<NativeUnitEntry> units;
    std::string expected;
};

// The edit has run by the time this returns, so the lambdas in the table may capture the caller's
// locals by reference.
NativeUnit with_duplicate(const std::function<void(NativeUnit&)>& edit) {
    NativeUnit unit = source_only("s");
    edit(unit);
    return unit;
}

std::vector<RefusalCase> refusal_cases() {
    // Same key with different values: a repeat is judged by the key alone.
    NativeExtensions twice = {{"x", "1"}, {"x", "2"}};
    NativeTie tie;
    tie.id = "1";
    std::vector<RefusalCase> cases = {
        {"duplicate_unit_id", {{"u1", source_only("a")}, {"u1", source_only("b")}},
         "duplicate key \"u1\" in document.units"},
        {"duplicate_target_locale",
         {{"u1", with_duplicate([](NativeUnit& u) { u.targets = {{"de", {}}, {"de", {}}}; })}},
         "duplicate key \"de\" in unit \"u1\".targets"},
        {"unit_extensions", {{"u1", with_duplicate([&](NativeUnit& u) { u.extensions = twice; })}},
         "duplicate key \"x\" in unit \"u1\".extensions"},
        {"plural_before_meta",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               // Both meta and plural hold a repeated key, and the expected text names the
               // plural's, which pins down the order of the checks.
               u.meta.extensions = twice;
               u.plural = NativePlural{"v", {}, {}, {{"p", "1"}, {"p", "2"}}};
           })}},
         "duplicate key \"p\" in unit \"u1\".plural.extensions"},
        {"meta_extensions", {{"u1", with_duplicate([&](NativeUnit& u) { u.meta.extensions = twice; })}},
         "duplicate key \"x\" in unit \"u1\".meta.extensions"},
        {"second_comment",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               // Comments are counted from 0 in the path, so a repeat in the second one is
               // reported at comments[1].
               u.comments = {NativeComment{"a", {}, {}, {}, {}}, NativeComment{"b", {}, {}, {}, twice}};
           })}},
         "duplicate key \"x\" in unit \"u1\".comments[1].extensions"},
        {"comment_origin",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               // The repeat sits one level deeper than in the case above, so the path gains
               // .origin after the comment's index.
               u.comments = {NativeComment{"a", {}, NativeOrigin{{}, {}, {}, twice}, {}, {}}};
           })}},
         "duplicate key \"x\" in unit \"u1\".comments[0].origin.extensions"},
        {"next_context",
         {{"u1", with_duplicate([&](NativeUnit& u) { u.next_context = NativeAdjacentContext{{}, {}, {}, twice}; })}},
         "duplicate key \"x\" in unit \"u1\".next_context.extensions"},
        {"source_tag_map",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               // The two entries are equal in value as well, and the repeated map key is still
               // refused.
               u.tags = NativeTags{{{"k", tie}, {"k", tie}}, {}, {}, {}};
           })}},
         "duplicate key \"k\" in unit \"u1\".tags.source_tag_map"},
        {"target_tie_attributes",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               NativeTie bad = tie;
               bad.attributes = twice;
               // The quote in this key is escaped in the reported path, just as it would be in the
               // file, so the end of the key stays clear.
               u.tags = NativeTags{{}, {{"a\"b", bad}}, {}, {}};
           })}},
         "duplicate key \"x\" in unit \"u1\".tags.target_tag_map[\"a\\\"b\"].attributes"},
        {"target_meta",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               NativeTarget t;
               // The path puts the locale in brackets, which tells this meta apart from the unit's
               // own, reported without a targets step.
               t.meta.extensions = twice;
               u.targets = {{"de", t}};
           })}},
         "duplicate key \"x\" in unit \"u1\".targets[\"de\"].meta.extensions"},
        {"target_tag_attributes",
         {{"u1", with_duplicate([&](NativeUnit& u) {
               NativeTie bad = tie;
               bad.attributes = twice;
               NativeTarget t;
               // Inside a target the map is reported as tag_map, whereas the unit's own tags have
               // separate source and target maps.
               t.tags = NativeTargetTags{{{"t", bad}}, {}};
               u.targets = {{"de", t}};
           })}},
         "duplicate key \"x\" in unit \"u1\".targets[\"de\"].tags.tag_map[\"t\"].attributes"},
        {"source_line_too_long", {{"u1", source_only(std::string(1048564, 'a'))}},
         "canonical line is 1048577 bytes; maximum is 1048576 bytes"},
    };
    return cases;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, EndTheWriterAndRemoveTheFile) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("out.vemra");
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_TRUE(writer);
    // Keeps a copy of the error, because the result it comes from ends with each pass of the loop
    // while the checks follow after it.
    std::optional<Error> failure;
    for (const auto& [id, unit] : c.units) {
        auto written = writer.value().write(id, unit);
        if (!written) {
            failure = written.error();
            break;
        }
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), c.expected);
    // The refused write ends the writer and counts as an abort, without a call to abort().
    EXPECT_TRUE(writer.value().ended());
    EXPECT_TRUE(writer.value().aborted());
    EXPECT_FALSE(std::filesystem::exists(path));
    auto again = writer.value().write("u9", source_only("x"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(WriteErrorKind::invalid_state));
    // Closing an aborted writer reports success although there is no file. Success here is
    // therefore no proof of a document; closed_ok() is what tells the two apart.
    EXPECT_TRUE(writer.value().close());
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the limit: 13 fixed bytes plus 1,048,563 letters. The line break is not
// counted, and one letter more gives the source_line_too_long refusal.
TEST(Writer, LineOfExactlyTheLimitIsWritten) {
    // Two spaces, "source = ", and the quoted letters: 1,048,576 bytes.
    std::string bytes = write_document(minimal_header(), {{"u1", source_only(std::string(1048563, 'a'))}});
    // The document is over a megabyte long, so a failure message shows only its first 100 bytes.
    ASSERT_EQ(bytes.rfind("error", 0), std::string::npos) << bytes.substr(0, 100);
    ReadOutcome outcome = read_everything(bytes, 1);
    ASSERT_FALSE(outcome.fault) << *outcome.fault;
    EXPECT_EQ(outcome.units[0].second.source.size(), 1048563u);
}

// The escapes take 174,762 x 6 = 1,048,572 bytes, and the 13 for indent, key and quotes bring the
// line to 1,048,585. The raw text is only a sixth of that, so the limit has to be measured on the
// quoted form.
TEST(Writer, EscapesCountTowardsTheLimit) {
    // 174,762 control characters quote to 6 bytes each: the line is over the limit.
    std::string bytes = write_document(minimal_header(), {{"u1", source_only(std::string(174762, '\x01'))}});
    EXPECT_EQ(bytes, "error: canonical line is 1048585 bytes; maximum is 1048576 bytes");
}

struct HeaderRefusal {
    const char* name;
    NativeDocumentHeader header;
    std::string expected;
};

class HeaderRefusals : public ::testing::TestWithParam<HeaderRefusal> {};

// The error comes out of create() itself, so the caller gets no writer to abort, and the file must
// already be absent by then.
TEST_P(HeaderRefusals, LeaveNoFile) {
    TempDir dir;
    std::string path = dir.file("out.vemra");
    auto writer = LineFormatWriter::create(path, GetParam().header);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().text(), GetParam().expected);
    EXPECT_FALSE(std::filesystem::exists(path));
}

std::vector<HeaderRefusal> header_refusals() {
    NativeDocumentHeader duplicate = minimal_header();
    duplicate.extensions = {{"k", "1"}, {"k", "2"}};
    NativeDocumentHeader long_list = minimal_header();
    // Each locale would fit on a line alone, but the list is one line: 20 bytes up to and
    // including the bracket, 2 x 524,282 for the quoted items, 2 for the separator and 1 for the
    // closing bracket make 1,048,587.
    long_list.target_locales = {std::string(524280, 'a'), std::string(524280, 'b')};
    return {
        {"duplicate_extension", duplicate, "duplicate key \"k\" in document.extensions"},
        {"long_list", long_list, "canonical line is 1048587 bytes; maximum is 1048576 bytes"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRefusals, ::testing::ValuesIn(header_refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, CreateInAMissingDirectoryReportsThePath) {
    TempDir dir;
    std::string path = dir.file("missing/out.vemra");
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_FALSE(writer);
    EXPECT_TRUE(writer.error().is(WriteErrorKind::io));
    EXPECT_EQ(writer.error().os_error, ENOENT);
    // The path travels in its own field and is not part of the text below, so a caller that wants
    // to show it has to add it.
    EXPECT_EQ(writer.error().path, path);
    EXPECT_EQ(writer.error().text(), "failed to write Vemra document: No such file or directory");
}

TEST(Writer, TruncatesAnExistingFile) {
    TempDir dir;
    std::string path = dir.file("out.vemra");
    // Far longer than the new document, so an old tail left in the file would show in the
    // comparison.
    write_file(path, std::string(100000, 'z'));
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer.value().close());
    EXPECT_EQ(read_file(path), k_minimal_bytes);
}

// Follows a writer through its three endings: closed, aborted, and destroyed without either. Each
// runs in its own block, so that the destructor has finished before the file is looked for.
TEST(Writer, CloseAbortAndReleaseLifecycle) {
    TempDir dir;
    std::string closed_path = dir.file("closed.vemra");
    {
        auto writer = LineFormatWriter::create(closed_path, minimal_header());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer.value().write("a", source_only("x")));
        ASSERT_TRUE(writer.value().close());
        EXPECT_TRUE(writer.value().closed_ok());
        EXPECT_TRUE(writer.value().close());  // second close does nothing
        EXPECT_TRUE(writer.value().abort());  // abort after close keeps the file
        EXPECT_FALSE(writer.value().aborted());
    }
    EXPECT_TRUE(std::filesystem::exists(closed_path));

    std::string aborted_path = dir.file("aborted.vemra");
    {
        auto writer = LineFormatWriter::create(aborted_path, minimal_header());
        ASSERT_TRUE(writer);
        // The file is there as soon as create() returns, so the abort below has something to
        // remove.
        EXPECT_TRUE(std::filesystem::exists(aborted_path));
        ASSERT_TRUE(writer.value().abort());
        EXPECT_TRUE(writer.value().aborted());
        EXPECT_TRUE(writer.value().abort());
        EXPECT_TRUE(writer.value().close());
        EXPECT_FALSE(writer.value().closed_ok());
    }
    EXPECT_FALSE(std::filesystem::exists(aborted_path));

    std::string released_path = dir.file("released.vemra");
    {
        auto writer = LineFormatWriter::create(released_path, minimal_header());
        ASSERT_TRUE(writer);
        // No close() follows. The unit is long enough for bytes to have reached the file, and the
        // destructor must still remove the partial document.
        ASSERT_TRUE(writer.value().write("a", source_only(std::string(200000, 'x'))));  // past the buffer
    }
    EXPECT_FALSE(std::filesystem::exists(released_path));
}

TEST(Writer, AbortOfAnAlreadyRemovedFileSucceeds) {
    TempDir dir;
    std::string path = dir.file("gone.vemra");
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_TRUE(writer);
    // The purpose of an abort is that no file remains, so one that is already gone counts as
    // success.
    std::filesystem::remove(path);
    EXPECT_TRUE(writer.value().abort());
}

// Lowers the file-size limit for the scope so that writes past it fail with EFBIG.
class FileSizeLimit {
public:
    // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it first makes
    // the write return EFBIG instead, which is the error these tests need.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit goes down. A lowered hard limit could not be raised again by an
        // unprivileged process, and the destructor has to restore the old value.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse: the limit is lifted before the signal gets its old handling
    // back, so the low limit is not in force while the signal could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // The limit and the signal handling belong to the whole process, so a copy that ended early
    // would restore them while the first object still needs them lowered.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(Writer, OutputErrorWhileWritingAUnitRemovesTheFile) {
    TempDir dir;
    std::string path = dir.file("limited.vemra");
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_TRUE(writer);
    // Set after create(), so it is the unit's 200,000 letters that meet the limit of 4,096 bytes.
    FileSizeLimit limit(4096);
    auto written = writer.value().write("big", source_only(std::string(200000, 'x')));  // past the buffer
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(WriteErrorKind::io));
    EXPECT_EQ(written.error().os_error, EFBIG);
    EXPECT_EQ(written.error().text(), "failed to write Vemra document: " + os_error_text(EFBIG));
    EXPECT_TRUE(writer.value().aborted());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Writer, OutputErrorAtCloseRemovesTheFile) {
    TempDir dir;
    std::string path = dir.file("limited.vemra");
    auto writer = LineFormatWriter::create(path, minimal_header());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer.value().write("small", source_only(std::string(8000, 'x'))));  // stays buffered
    // The limit is smaller than the 8,000 letters already accepted, so the error can appear only
    // when close() flushes them.
    FileSizeLimit limit(4096);
    auto closed = writer.value().close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().os_error, EFBIG);
    // A failed close leaves the writer aborted, not closed, and takes the file with it.
    EXPECT_TRUE(writer.value().aborted());
    EXPECT_FALSE(writer.value().closed_ok());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WriteErrors, Texts) {
    EXPECT_EQ(line_too_long_error(1048577).text(), "canonical line is 1048577 bytes; maximum is 1048576 bytes");
    EXPECT_EQ(invalid_state_error("write a unit", "finished").text(), "cannot write a unit while writer is finished");
    // The key holds a backslash and a line break; both are escaped in the message, which therefore
    // stays on one line.
    EXPECT_EQ(duplicate_key_error("document.units", "a\\b\n").text(), "duplicate key \"a\\\\b\\n\" in document.units");
    // An I/O failure reads as the document's failure; callers without an errno see this text.
    Error io = write_io_error(ENOSPC, std::string("/x"));
    EXPECT_EQ(io.text(), "failed to write Vemra document: " + os_error_text(ENOSPC));
    // The message holds only the system's text; text() puts the document prefix in front of it.
    EXPECT_EQ(io.message, os_error_text(ENOSPC));
    EXPECT_EQ(io.error_class(), ErrorClass::os);
    EXPECT_EQ(io.path, "/x");
}

// A true result means that no key repeats, which includes the empty list.
TEST(WriteErrors, FirstDuplicateKey) {
    EXPECT_TRUE(first_duplicate_key({}, "l"));
    EXPECT_TRUE(first_duplicate_key({{"K", "1"}, {"k", "2"}}, "l"));  // case matters
    // Both x and y repeat. x is reported because its second use comes earlier, at index 2 against
    // index 3.
    auto repeated = first_duplicate_key({{"x", "1"}, {"y", "2"}, {"x", "3"}, {"y", "4"}}, "label");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text(), "duplicate key \"x\" in label");
}

// The length includes the two surrounding quotes, so empty text counts as 2.
struct QuotedLengthCase {
    std::string text;
    std::uint64_t length;
};

class QuotedLength : public ::testing::TestWithParam<QuotedLengthCase> {};

TEST_P(QuotedLength, MatchesTheWrittenForm) { EXPECT_EQ(detail::quoted_length(GetParam().text), GetParam().length); }

// Seven short escapes at 2 bytes each plus the quotes make 16; two other control characters at 6
// bytes each make 14. Unescaped characters count in bytes, not code points, so the four-byte one
// gives 6.
INSTANTIATE_TEST_SUITE_P(Cases, QuotedLength,
                         ::testing::Values(QuotedLengthCase{"", 2}, QuotedLengthCase{"abc", 5},
                                           QuotedLengthCase{"\"\\\b\t\n\f\r", 16}, QuotedLengthCase{"\x01\x1F", 14},
                                           QuotedLengthCase{"\x7F/", 4}, QuotedLengthCase{"\xC3\xA9", 4},
                                           QuotedLengthCase{"\xF0\x9F\x98\x80", 6}));

}  // namespace
}  // namespace vemra::line::testing

namespace vemra::line::testing {
namespace {

// First passes a long list without repeats, to show that size alone raises no error, and then adds
// one repeat to the same list.
TEST(WriteErrors, LongKeyListsAreCheckedPastTheMemoryBound) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < 16500; ++i) keys.emplace_back("k" + std::to_string(i), "v");
    EXPECT_TRUE(first_duplicate_key(keys, "document.extensions"));
    // k42 first stands at index 42 and now again at index 16,500, so the check must still know a
    // key it saw 16,458 entries earlier.
    keys.emplace_back("k42", "again");
    auto repeated = first_duplicate_key(keys, "document.extensions");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text(), "duplicate key \"k42\" in document.extensions");
}

}  // namespace
}  // namespace vemra::line::testing
