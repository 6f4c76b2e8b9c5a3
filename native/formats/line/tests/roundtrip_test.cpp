// Writer then reader: many units, every batch size, and unit-id registries
// that have spilled to their temporary files on both sides.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/line/writer.hpp"

namespace vemra::line::testing {
namespace {

// Builds documents with the writer or as plain text, reads them back, and checks that nothing
// changes on the way and that unit-id registries keep working once they outgrow memory.
// varied_unit() depends only on its index, so the same unit can be rebuilt for comparison after
// reading, and write_units() turns a run of such units into a closed file. The registry tests
// either cross the memory bounds with a working temporary directory, where a repeated id must
// still be found, or hold a BrokenTempDir so that the spill itself fails.
NativeUnit varied_unit(std::size_t i) {
    NativeUnit unit;
    unit.source = "source \xC3\xA9 " + std::to_string(i) + (i % 5 == 0 ? "\n\"quoted\"\t" : "");
    if (i % 3 == 0) unit.target = "legacy " + std::to_string(i);
    if (i % 4 == 0) {
        NativeTarget de;
        de.text = "de " + std::to_string(i);
        de.status = static_cast<NativeStatus>(i % 7);
        de.extensions = {{"k", std::to_string(i)}};
        unit.targets.emplace_back("de", de);
    }
    if (i % 6 == 0) {
        NativeTags tags;
        NativeTie tie;
        tie.id = std::to_string(i);
        tie.type = static_cast<NativeTieType>(i % k_tie_type_count);
        // Positions run from -50 at unit 0 to positive values from unit 54 on, so negative numbers
        // make the trip too.
        tie.position = static_cast<std::int64_t>(i) - 50;
        tags.source_tag_map = {{"t", tie}};
        tags.source_parts = {NativePart::text_part("x"), NativePart::code_part("t")};
        unit.tags = tags;
    }
    unit.status = static_cast<NativeStatus>(i % 7);
    // Unit 0 gets a count of 0, which is a set value and not the same as no count.
    if (i % 7 == 0) unit.meta.usage_count = static_cast<std::int64_t>(i);
    return unit;
}

// Returns the first error's text, or an empty string once close() has succeeded, so a failed
// comparison in the caller shows the reason.
std::string write_units(const std::string& path, std::size_t count, std::size_t id_width) {
    NativeDocumentHeader header;
    header.source_locale = "en";
    header.target_locales = {"de"};
    auto writer = LineFormatWriter::create(path, header);
    if (!writer) return writer.error().text();
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = std::to_string(i);
        // Pads with zeros on the left: id 7 at width 3 becomes 007. Width 1 leaves the ids as they
        // are.
        if (id.size() < id_width) id.insert(0, id_width - id.size(), '0');
        auto written = writer.value().write(id, varied_unit(i));
        if (!written) return written.error().text();
    }
    auto closed = writer.value().close();
    return closed ? std::string() : closed.error().text();
}

TEST(RoundTrip, UnitsSurviveAtEveryBatchSize) {
    TempDir dir;
    std::string path = dir.file("units.vemra");
    ASSERT_EQ(write_units(path, 300, 1), "");
    std::string first_bytes = read_file(path);
    for (std::size_t n : k_batch_sizes) {
        // This overload repeats the read at each buffer size, so the loop covers batch sizes and
        // buffer sizes together.
        ReadOutcome outcome = read_everything(first_bytes, n);
        ASSERT_FALSE(outcome.fault) << *outcome.fault;
        ASSERT_EQ(outcome.units.size(), 300u);
        EXPECT_EQ(outcome.units[5].second.source, varied_unit(5).source);
        // Rewriting what was read reproduces the file byte for byte.
        std::string again = dir.file("again.vemra");
        auto reader = LineFormatReader::open_bytes(first_bytes);
        ASSERT_TRUE(reader);
        // The rewrite uses the header as it was read, so a header field lost by the reader would
        // also show as a byte difference.
        auto writer = LineFormatWriter::create(again, reader.value().header());
        ASSERT_TRUE(writer);
        for (const auto& [id, unit] : outcome.units) ASSERT_TRUE(writer.value().write(id, unit));
        ASSERT_TRUE(writer.value().close());
        EXPECT_EQ(read_file(again), first_bytes);
    }
}

TEST(RoundTrip, DuplicateFoundAfterTheRegistrySpilled) {
    // More ids than the registry keeps in memory: the reader's registry is on disk
    // when the repeated id comes.
    const std::size_t count = k_registry_max_memory_ids + 200;
    TempDir dir;
    std::string path = dir.file("many.vemra");
    ASSERT_EQ(write_units(path, count, 1), "");
    std::string bytes = read_file(path);
    // Appended as text, because the writer itself refuses a repeated id.
    bytes += "\nunit \"17\" {\n  source = \"again\"\n}\n";
    write_file(path, bytes);
    auto reader = LineFormatReader::open(path);
    ASSERT_TRUE(reader);
    std::size_t units = 0;
    std::optional<std::string> fault;
    while (true) {
        auto batch = reader.value().read_batch(k_max_batch_size);
        if (!batch) {
            fault = batch.error().text();
            break;
        }
        if (batch.value().empty()) break;
        units += batch.value().size();
    }
    // The units ahead of the repeat must arrive in successful batches; the fault comes from a
    // later call and takes none of them with it.
    EXPECT_EQ(units, count);
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("VMR009"), std::string::npos);
    EXPECT_NE(fault->find("duplicate unit id \"17\""), std::string::npos);
}

TEST(RoundTrip, WriterRefusesADuplicateAfterItsRegistrySpilled) {
    // Long ids pass the byte bound first (2 MiB of id text in ~1,100 ids).
    TempDir dir;
    std::string path = dir.file("long-ids.vemra");
    NativeDocumentHeader header;
    header.source_locale = "en";
    auto writer = LineFormatWriter::create(path, header);
    ASSERT_TRUE(writer);
    NativeUnit unit;
    unit.source = "s";
    // Digits plus 2,000 letters: 1,100 such ids come to 2,203,290 bytes, above the 2,097,152 of 2
    // MiB.
    auto long_id = [](std::size_t i) { return std::to_string(i) + std::string(2000, 'x'); };
    for (std::size_t i = 0; i < 1100; ++i) ASSERT_TRUE(writer.value().write(long_id(i), unit));
    auto duplicate = writer.value().write(long_id(3), unit);
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(duplicate.error().is(WriteErrorKind::duplicate_key));
    EXPECT_EQ(duplicate.error().text(), "duplicate key \"" + long_id(3) + "\" in document.units");
    // The refusal alone removes the file; the writer has been neither closed nor destroyed at this
    // point.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vemra::line::testing

namespace vemra::line::testing {
namespace {

// Points the temporary directory into a folder that does not exist for the
// scope, so that a registry that must spill fails to create its files.
class BrokenTempDir {
public:
    // scratch_ is built before this body runs, so TMPDIR still has its old value then. That value
    // is copied into a string because setenv() may invalidate the pointer getenv() returned.
    BrokenTempDir() {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) saved_ = old;
        ::setenv("TMPDIR", scratch_.absent("vemra-test").c_str(), 1);
    }
    // A variable that was not set before is removed again, not left behind as an empty one.
    ~BrokenTempDir() {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    BrokenTempDir(const BrokenTempDir&) = delete;
    BrokenTempDir& operator=(const BrokenTempDir&) = delete;

private:
    TempDir scratch_;
    std::optional<std::string> saved_;
};

TEST(RegistryFailure, ReaderReportsVmr001AtTheUnitLine) {
    // The unit after the in-memory bound makes the registry spill, which fails.
    std::string text = k_head;
    // The <= makes one unit more than the bound, and that last one triggers the spill.
    for (std::size_t i = 0; i <= k_registry_max_memory_ids; ++i) {
        text += "unit \"" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
    }
    BrokenTempDir broken;
    ReadOutcome outcome = read_everything(text, k_max_batch_size);
    EXPECT_EQ(outcome.units.size(), k_registry_max_memory_ids);
    ASSERT_TRUE(outcome.fault);
    std::size_t line = 4 + 3 * k_registry_max_memory_ids + 1;
    EXPECT_EQ(*outcome.fault, "VMR001 at line " + std::to_string(line) + ", column 1: " + os_error_text(ENOENT));
    // The registry's errno stays with the diagnostic, as it does in the writer.
    EXPECT_EQ(outcome.diagnostic->os_error, ENOENT);
}

TEST(RegistryFailure, StaysFailedAfterwards) {
    BrokenTempDir broken;
    UnitIdRegistry registry;
    // One id a single byte over the byte bound forces the spill on the first call.
    auto failed = registry.register_id(std::string(k_registry_max_memory_bytes + 1, 'h'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_error, ENOENT);
    // Even a lookup of a short id fails now, with a fixed message in place of the first error's
    // text.
    auto after = registry.contains("a");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "unit ID registry is unavailable after an I/O failure");
}

TEST(RegistryFailure, WriterReportsAnIoErrorAndRemovesTheFile) {
    TempDir dir;
    std::string path = dir.file("out.vemra");
    NativeDocumentHeader header;
    header.source_locale = "en";
    auto writer = LineFormatWriter::create(path, header);
    ASSERT_TRUE(writer);
    // Set up after create(), so that it is the registry's spill that meets the missing folder.
    // Declared after the writer and dir, it also restores TMPDIR before they are destroyed.
    BrokenTempDir broken;
    NativeUnit unit;
    auto written = writer.value().write(std::string(k_registry_max_memory_bytes + 1, 'h'), unit);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(WriteErrorKind::io));
    EXPECT_EQ(written.error().os_error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vemra::line::testing
