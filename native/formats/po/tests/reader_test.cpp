// The PO reader: the same units and the same faults at every read-buffer
// size and batch size, and its states.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/interchange/errors.hpp"
#include "vemra/po/reader.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using test_support::k_batch_sizes;
using test_support::k_read_sizes;

struct Outcome {
    std::vector<core::NativeUnitEntry> units;
    std::string error;  // empty when the file read to its end
};

Outcome read_all(const std::string& bytes, std::size_t buffer_bytes, std::size_t batch_size,
                 PoMode mode = PoMode::gettext) {
    Outcome outcome;
    auto reader = PoReader::open_bytes("b.po", bytes, std::nullopt, std::string("ru"), mode, {buffer_bytes});
    if (!reader) {
        outcome.error = reader.error().message;
        return outcome;
    }
    while (true) {
        auto batch = reader.value().read_batch(batch_size);
        if (!batch) {
            outcome.error = batch.error().message;
            return outcome;
        }
        if (batch.value().empty()) return outcome;
        EXPECT_LE(batch.value().size(), batch_size);
        for (auto& unit : batch.value()) outcome.units.push_back(std::move(unit));
    }
}

// Multi-byte text everywhere, CR LF and LF, a plural entry of three forms, a
// marker, an obsolete entry and continuation lines.
const std::string k_catalogue =
    "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\r\n"
    "msgid \"\"\r\n"
    "msgstr \"\"\r\n"
    "\"Language: ru\\n\"\r\n"
    "\"Plural-Forms: nplurals=3;\\n\"\r\n"
    "\r\n"
    "#. vemra-unit-id-v1:d0bad0bb\n"
    "#: \xE4\xB8\xAD.c:1\n"
    "msgid \"\xE4\xB8\xAD\xE6\x96\x87\"\n"
    "msgstr \"\xF0\x9F\x98\x80\"\n"
    "\n"
    "#, fuzzy\n"
    "msgid \"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\"\n"
    "msgid_plural \"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B\"\n"
    "msgstr[0] \"\\320\\260\"\n"
    "msgstr[1] \"\xD0\xB1\"\n"
    "  \"\xD0\xB2\"\n"
    "msgstr[2] \"\xD0\xB3\"\n"
    "\n"
    "#~ msgid \"old\"\n"
    "\n"
    "msgid \"last\"";

TEST(PoReader, SameUnitsAtEveryBufferAndBatchSize) {
    const Outcome expected = read_all(k_catalogue, core::k_read_buffer_bytes, 256);
    ASSERT_EQ(expected.error, "");
    ASSERT_EQ(expected.units.size(), 5u);
    EXPECT_EQ(expected.units[0].first, "\xD0\xBA\xD0\xBB");  // from the marker
    EXPECT_EQ(expected.units[1].first, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
    EXPECT_EQ(expected.units[2].first, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB[1]");
    EXPECT_EQ(expected.units[1].second.source, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
    EXPECT_EQ(expected.units[1].second.target, std::optional<std::string>("\xD0\xB0"));
    EXPECT_EQ(expected.units[2].second.target, std::optional<std::string>("\xD0\xB1\xD0\xB2"));
    EXPECT_EQ(expected.units[3].second.plural->category, core::NativePluralCategory::many);
    EXPECT_EQ(expected.units[4].first, "last");
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(k_catalogue, buffer, batch);
            EXPECT_EQ(got.error, "") << buffer << "/" << batch;
            EXPECT_EQ(got.units, expected.units) << buffer << "/" << batch;
        }
    }
}

// The "references" extension of each unit: for the first entry (read before
// the first batch), for references over several lines, for references of
// comments that belong to nothing, and for an entry with none after them.
TEST(PoReader, ReferencesExtensionOfEveryEntry) {
    const std::string bytes =
        "#: first.c:1 x:\n"
        "msgid \"a\"\n"
        "\n"
        "#: one.c:2\xE3\x80\x80two.c\n"
        "#:   \n"
        "#: :5 a,b:3 ::\n"
        "msgid \"b\"\n"
        "msgid_plural \"bs\"\n"
        "msgstr[0] \"x\"\n"
        "msgstr[1] \"y\"\n"
        "\n"
        "#: stray.c:9\n"
        "\n"
        "msgid \"c\"\n"
        "\n"
        "#: d.c:4\n"
        "msgid \"d\"\n";
    auto references_of = [](const core::NativeUnit& unit) -> std::optional<std::string> {
        for (const auto& [key, value] : unit.extensions) {
            if (key == "references") return value;
        }
        return std::nullopt;
    };
    using Texts = std::vector<std::optional<std::string>>;
    const Texts expected = {"first.c:1, x::", "one.c:2, two.c, :5, a,b:3, :::", "one.c:2, two.c, :5, a,b:3, :::",
                            std::nullopt, "d.c:4"};
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            const Outcome got = read_all(bytes, buffer, batch);
            ASSERT_EQ(got.error, "") << buffer << "/" << batch;
            Texts texts;
            for (const auto& [id, unit] : got.units) texts.push_back(references_of(unit));
            EXPECT_EQ(texts, expected) << buffer << "/" << batch;
        }
    }
}

// The corpus files: the same units and the same fault at every buffer and batch size.
class CorpusFiles : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusFiles, ReadAlikeAtEveryBufferAndBatchSize) {
    const std::string bytes = test_support::read_file(GetParam().string());
    const Outcome whole = read_all(bytes, core::k_read_buffer_bytes, 256);
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(bytes, buffer, batch);
            EXPECT_EQ(got.error, whole.error) << buffer << "/" << batch;
            EXPECT_EQ(got.units, whole.units) << buffer << "/" << batch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorpusFiles, ::testing::ValuesIn(test_support::corpus_files("formats/po", "seeds")),
                         [](const auto& info) { return info.param.stem().string(); });

TEST(PoReader, SameFaultAfterTheSameUnitsAtEveryBufferAndBatchSize) {
    const std::string bytes = k_catalogue + "\n\n# \xC3\xA9\nmsgid \"x\"\nmsgstr \"\\x\"\n";
    for (std::size_t buffer : k_read_sizes) {
        for (std::size_t batch : k_batch_sizes) {
            Outcome got = read_all(bytes, buffer, batch);
            EXPECT_EQ(got.units.size(), 5u) << buffer << "/" << batch;
            EXPECT_EQ(got.error, "b.po:26: PO hexadecimal escape has no digits") << buffer << "/" << batch;
        }
    }
}

TEST(PoReader, StatesAfterTheEndAndAfterClose) {
    auto opened = PoReader::open_bytes("s.po", "msgid \"a\"\n\nmsgid \"b\"\n", std::nullopt, std::nullopt,
                                       PoMode::auto_);
    ASSERT_TRUE(opened.ok());
    PoReader reader = std::move(opened).value();
    EXPECT_EQ(reader.mode(), PoMode::gettext);
    EXPECT_EQ(reader.read_batch(1).value().size(), 1u);
    EXPECT_FALSE(reader.closed());
    EXPECT_EQ(reader.read_batch(1).value().size(), 1u);
    EXPECT_TRUE(reader.closed());
    EXPECT_TRUE(reader.read_batch(1).value().empty());
    EXPECT_TRUE(reader.read_batch(0).error().is(core::CoreCode::invalid_argument));
    reader.close();
    auto closed = reader.read_batch(1);
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().is(core::CoreCode::closed));
    EXPECT_EQ(closed.error().message, "native PO reader is closed");
    EXPECT_EQ(reader.header().extensions,
              (core::NativeExtensions{{"input_format", "po"}, {"po_import_mode", "gettext"}}));
}

TEST(PoReader, MissingFileIsAnIoErrorWithThePath) {
    auto opened = PoReader::open("/nonexistent/dir/x.po", std::nullopt, std::nullopt, PoMode::auto_);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().is(interchange::InterchangeCode::io));
    EXPECT_EQ(opened.error().os_error, ENOENT);
    EXPECT_EQ(opened.error().path, std::optional<std::string>("/nonexistent/dir/x.po"));
}

}  // namespace
}  // namespace vemra::po
