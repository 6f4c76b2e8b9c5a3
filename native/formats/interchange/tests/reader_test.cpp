// The reader at many read sizes gives the same units as at the default, for
// documents whose constructs and multi-byte characters straddle every
// boundary; and the status vocabularies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "vemra/interchange/detail/unit_capture.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/interchange/status.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::interchange {
namespace {

using test_support::TempFile;

// Reads documents through the public reader and compares the results as plain strings. One helper
// flattens a unit into a single line, and another opens a path, drains it batch by batch and turns
// any error into one more line, so whole reads can be compared as vectors. The read-size tests
// take a read at the default size as the truth and repeat it in small pieces, while others look
// for exact parts of the flattened line. The remaining tests cover container capacities, which the
// batch estimate depends on, language normalisation, and the words that statuses map to.
std::string render(const InterchangeUnit& unit) {
    // The line runs in a fixed order: complexity flag, id, source, target, further targets, status
    // and extensions, then the optional parts. Tests below search for the markers " F", " M" and "
    // K" to find the fragment, metadata and codes, so a changed marker breaks them.
    std::string out = (unit.complex ? "C " : "S ") + unit.unit_id + " [" + unit.source + "] ";
    // An absent target gives "-" and an empty one "<>", so a reader that confuses the two is
    // noticed.
    out += unit.target ? "<" + *unit.target + ">" : "-";
    for (const auto& [locale, text] : unit.targets) out += " " + locale + "=" + text;
    out += " " + unit.status;
    for (const auto& [key, value] : unit.extensions) out += " " + key + ":" + value;
    if (unit.fragment) out += " F" + *unit.fragment;
    if (unit.metadata) {
        const UnitMetadata& metadata = *unit.metadata;
        auto text = [](const std::optional<std::string>& value) { return value ? "'" + *value + "'" : std::string("-"); };
        // The count comes first, then last use, creation and update, with "-" for a missing value
        // and quotes around a present one. So M7--'d' means a count of 7 and only an update time.
        out += " M" + (metadata.meta.usage_count ? std::to_string(*metadata.meta.usage_count) : std::string("-")) +
               text(metadata.meta.last_used) + text(metadata.meta.created) + text(metadata.meta.updated);
        for (const auto& [key, value] : metadata.meta.extensions) out += " " + key + "=" + value;
        for (const core::NativeComment& comment : metadata.comments) {
            out += " N[" + comment.context + "]" + text(comment.timestamp) + text(comment.context_key);
            // The origin marker appears only when there is an origin at all. O-'p''c' therefore
            // says that the origin exists, has no system, and has project p and creator c.
            if (comment.origin) out += " O" + text(comment.origin->system) + text(comment.origin->project) + text(comment.origin->creator_id);
            for (const auto& [key, value] : comment.extensions) out += " " + key + "=" + value;
        }
        // The previous context always comes before the next one, and each leaves a mark even when
        // it is absent. A-'s'- is a context with only a source, while a lone A- is no context.
        for (const auto* context : {&metadata.previous_context, &metadata.next_context}) {
            out += *context ? " A" + text((*context)->unit_id) + text((*context)->source) + text((*context)->target) : " A-";
        }
    }
    if (unit.codes) {
        // A missing segment gives " -". Otherwise the parts come first, each closed by a bar and
        // codes marked with "#", and then the tag map that those code ids point into.
        auto codes = [&](const std::optional<core::NativeTargetTags>& segment) {
            if (!segment) return std::string(" -");
            std::string text = " {";
            for (const core::NativePart& part : segment->parts) {
                text += (part.kind == core::NativePartKind::code ? "#" : "") + part.value + "|";
            }
            for (const auto& [id, code] : segment->tag_map) {
                // Each entry reads id:type@position/order, then name, pair and text. For example,
                // c0:custom.open@2/0 bpt p0 <é> i=1 is a code at position 2, first in order,
                // called bpt, in pair p0, with one attribute.
                text += " " + id + ":" + std::string(core::tie_type_text(code.type)) + "@" +
                        std::to_string(code.position) + "/" + std::to_string(code.order) + " " +
                        code.original_name.value_or("?") + " " + code.pair_id.value_or("-") + " " +
                        code.original_text.value_or("-");
                for (const auto& [key, value] : code.attributes) text += " " + key + "=" + value;
            }
            return text + "}";
        };
        out += " K" + codes(unit.codes->source) + codes(unit.codes->target);
        for (const auto& segment : unit.codes->targets) out += codes(segment);
    }
    return out;
}

std::vector<std::string> read_all(const std::string& path, ReadOptions options, std::size_t batch) {
    std::vector<std::string> out;
    auto parser = open_interchange_read(path, options);
    // A failed open becomes a line holding the word "error", the same word that callers search for
    // after a failed read.
    if (!parser) return {"open error: " + parser.error().text()};
    while (true) {
        RecordBatch records = read_interchange_records(parser.value(), batch);
        // Units are kept before the error is looked at, because a batch can carry both: those read
        // up to the failure, and the failure itself.
        for (const auto& unit : records.units) out.push_back(render(unit));
        if (records.error) {
            out.push_back("error: " + records.error->text());
            break;
        }
        // An empty batch without an error marks the end of the document. Without this exit the
        // loop would not stop.
        if (records.units.empty()) break;
    }
    return out;
}

std::string utf16le(const std::string& utf8) {
    // The test documents declare no encoding, and XML expects UTF-16 to open with this byte order
    // mark.
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        // The lead byte alone decides the length, so the input has to be well-formed UTF-8;
        // nothing here checks it. For C3 A9, n is 2, the lead leaves 3, and (3 << 6) | 0x29 gives
        // 0xE9, the code point of é.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += n;
        // Puts the low byte first, so 0x00E9 goes out as E9 00.
        auto unit = [&](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        // Code points past 0xFFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
        // bits give 0xD83D and its lower ten bits 0xDE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Holds three units, the last being an empty, prefixed v:tu that repeats the first one's id. Tests
// below rely on that count and on the unit with the inline bpt being at index 1. The two-, three-
// and four-byte characters, the references and the CDATA section are there to be cut by small
// reads.
const std::string k_tmx =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE tmx SYSTEM \"tmx14.dtd\">\n"
    "<tmx version=\"1.4\" xmlns:v=\"urn:v\"><header srclang=\"en\" creationtool=\"t\"><prop type=\"Domain Name\">IT \xE2\x9C\x93</prop></header><body>"
    "<tu tuid=\"\xC3\xA9t\xC3\xA9\"><tuv xml:lang=\"en\"><seg>Caf\xC3\xA9 &amp; &#x1F600; <![CDATA[<b>]]></seg></tuv>"
    "<tuv xml:lang=\"de\"><seg>K\xC3\xB6ln</seg></tuv><tuv xml:lang=\"fr_fr\"><seg>\xF0\x9F\x98\x80</seg></tuv></tu>"
    "<tu creationdate=\"x\"><prop type=\"x-status\">final</prop><tuv xml:lang=\"en\"><seg>a<bpt i=\"1\">&lt;b&gt;</bpt>b</seg></tuv></tu>"
    "<v:tu tuid=\"\xC3\xA9t\xC3\xA9\"/>"
    "</body></tmx>";

// Both file elements use the id 1, and the second one has no source language and another target
// language. Anything carried over from the first file would change the last unit's line.
const std::string k_xliff =
    "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">"
    "<file original=\"a.txt\" source-language=\"en\" target-language=\"de\" datatype=\"plaintext\"><body>"
    "<trans-unit id=\"1\"><source>\xE6\x97\xA5\xE6\x9C\xAC</source><target state=\"final\">J\xC3\xA4</target></trans-unit>"
    "<trans-unit id=\"2\" xml:space=\"preserve\"><source>x <g id=\"1\">y</g></source><note>n</note></trans-unit>"
    "</body></file><file original=\"b\" target-language=\"fr\"><body><trans-unit id=\"1\"><source>s</source></trans-unit></body></file></xliff>";

// Units whose inline codes are all their markup, around one whose codes are
// left to its XML (a comment between the segment's texts).
const std::string k_tmx_codes =
    "<tmx version=\"1.4\"><header srclang=\"en\"/><body>"
    "<tu tuid=\"c\"><tuv xml:lang=\"en\"><seg>x <bpt i=\"1\">&lt;\xC3\xA9&gt;<sub>s</sub>t</bpt>\xC3\xBC<hi>h <ph>&amp;</ph></hi>"
    "<ept i=\"1\">e</ept> \xF0\x9F\x98\x80</seg></tuv><tuv xml:lang=\"de\"><seg>y <ph x=\"1\" xml:lang=\"de\">p</ph></seg></tuv></tu>"
    "<tu tuid=\"m\"><tuv xml:lang=\"en\"><seg>a<!-- c --><ph>x</ph>b</seg></tuv></tu>"
    "<tu tuid=\"p\"><tuv xml:lang=\"en\"><seg>plain</seg></tuv><tuv xml:lang=\"de\"><seg><![CDATA[<]]><it pos=\"End\">]</it></seg></tuv></tu>"
    "</body></tmx>";

using Document = std::tuple<const char*, std::string, Format>;

// Each document also comes as UTF-16, where an ASCII character takes two bytes, so the same read
// size cuts the markup at other places.
const Document k_documents[] = {
    {"tmx", k_tmx, Format::tmx},
    {"tmx_utf16", utf16le(k_tmx), Format::tmx},
    {"tmx_codes", k_tmx_codes, Format::tmx},
    {"tmx_codes_utf16", utf16le(k_tmx_codes), Format::tmx},
    {"xliff", k_xliff, Format::xliff},
    {"xliff_utf16", utf16le(k_xliff), Format::xliff},
};

class ReadSizes : public ::testing::TestWithParam<std::tuple<Document, std::size_t, ReadMode>> {};

TEST_P(ReadSizes, GiveTheUnitsOfTheWholeFile) {
    const auto& [document, read_size, mode] = GetParam();
    TempFile file(std::get<1>(document));
    ReadOptions options;
    options.format = std::get<2>(document);
    options.mode = mode;
    std::vector<std::string> expected = read_all(file.path(), options, 256);
    // A floor on the count keeps two equally short reads from passing as equal.
    ASSERT_GE(expected.size(), 3u);
    // An error that occurs at every read size would compare equal, so it is ruled out here. For
    // the same reason the documents must not contain the word "error" themselves.
    for (const auto& unit : expected) EXPECT_EQ(unit.find("error"), std::string::npos) << unit;
    options.read_size = read_size;
    // The batch size varies along with the read size, so units are also handed over one and two at
    // a time, with the parser resuming in between.
    for (std::size_t batch : {1u, 2u, 256u}) EXPECT_EQ(read_all(file.path(), options, batch), expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, ReadSizes,
                         ::testing::Combine(::testing::ValuesIn(k_documents), ::testing::ValuesIn(test_support::k_read_sizes),
                                            ::testing::Values(ReadMode::full, ReadMode::text)),
                         [](const auto& info) {
                             // Test names have to be unique, so the name combines all three
                             // parameters; the mode appears as its number.
                             return std::string(std::get<0>(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "_" +
                                    std::to_string(static_cast<int>(std::get<2>(info.param)));
                         });

TEST(Reader, InlineCodesComeWithTheUnitsTheyAreAllTheMarkupOf) {
    TempFile file(k_tmx_codes);
    for (ReadMode mode : {ReadMode::full, ReadMode::text, ReadMode::text_status}) {
        ReadOptions options;
        options.mode = mode;
        std::vector<std::string> units = read_all(file.path(), options, 16);
        ASSERT_EQ(units.size(), 3u);
        const std::size_t codes = units[0].find(" K");
        ASSERT_NE(codes, std::string::npos) << units[0];
        // The source starts with "x ", whose space is at index 6 of "C c [x ". The search from 6
        // stops right there, and the first six characters are left.
        EXPECT_EQ(units[0].substr(0, units[0].find(' ', 6)), "C c [x");
        // Positions count characters of text before the code, not bytes: c1 is at 3 after "x ü",
        // although ü takes two bytes. Order separates codes at the same place, such as c2, c3 and
        // c4 at 5. The text of c0 stops at its sub element, so "s" and "t" are missing. The "-"
        // between the braces is the absent single target, and the second group is the de entry,
        // whose ids start again at c0.
        EXPECT_EQ(units[0].substr(codes),
                  " K {x |#c0|\xC3\xBC|#c1|h |#c2|#c3|#c4| \xF0\x9F\x98\x80|"
                  " c0:custom.open@2/0 bpt p0 <\xC3\xA9> i=1 c1:custom.open@3/1 hi p1 -"
                  " c2:custom.standalone@5/2 ph - & c3:custom.close@5/3 hi p1 - c4:custom.close@5/4 ept p0 e i=1}"
                  " - {y |#c0| c0:custom.standalone@2/0 ph - p x=1 xml:lang=de}")
            << units[0];
        // The comment inside the segment is markup that codes cannot express, so this unit has a
        // fragment but no codes.
        EXPECT_EQ(units[1].find(" K"), std::string::npos) << units[1];
        EXPECT_NE(units[1].find(" F"), std::string::npos) << units[1];
        // The plain source has no codes of its own and shows as "-". The "<" from the CDATA
        // section counts as one character, which puts c0 at 1. An it element with pos="End" is a
        // closing code without a pair.
        EXPECT_NE(units[2].find(" K - - {<|#c0| c0:custom.close@1/0 it - ] pos=End}"), std::string::npos) << units[2];
    }
}

// A unit whose props, notes and usage attributes are read whole, and one
// whose note holds markup, which is left to its XML.
const std::string k_tmx_metadata =
    "<tmx version=\"1.4\"><header srclang=\"en\"/><body>"
    "<tu tuid=\"m\" changedate=\"d\" creationid=\"c\" usagecount=\"07\"><prop type=\"X-Status\"> Final </prop>"
    "<prop type=\"x-status\">nothing</prop><note xml:lang=\"de\"> n\xC2\xA0</note><prop type=\"x-project\">p</prop>"
    "<prop type=\"Client Name\">a</prop><prop type=\"x-po-flags\">c-format, fuzzy</prop><prop type=\"x-next-id\"></prop>"
    "<prop type=\"x-previous-source\">s</prop><prop type=\"x-po-translator-comment\">t</prop>"
    "<tuv xml:lang=\"en\"><seg>a</seg></tuv></tu>"
    "<tu tuid=\"x\"><note>n<b/></note><tuv xml:lang=\"en\"><seg>a</seg></tuv></tu>"
    "</body></tmx>";

TEST(Reader, MetadataComesWithTheUnitsItIsAllTheMarkupOf) {
    for (std::size_t read_size : test_support::k_read_sizes) {
        TempFile file(k_tmx_metadata);
        ReadOptions options;
        options.read_size = read_size;
        std::vector<std::string> units = read_all(file.path(), options, 16);
        ASSERT_EQ(units.size(), 2u);
        const std::size_t metadata = units[0].find(" M");
        ASSERT_NE(metadata, std::string::npos) << units[0];
        // The fuzzy flag wins over the status props; the props not ours are extensions.
        EXPECT_NE(units[0].find(" draft property.client_name:a property.x_po_flags:c-format, fuzzy "
                                 "property.x_po_translator_comment:t unit_id:m flags:c-format, fuzzy F"), std::string::npos)
            << units[0];
        // The count is parsed to 7 and its raw form "07" is kept beside it. The note loses its
        // surrounding blanks, the no-break space included, and takes its time from changedate, its
        // project from a prop and its creator from creationid. The translator comment becomes a
        // second comment with its kind noted. The empty x-next-id prop gives no next context.
        EXPECT_EQ(units[0].substr(metadata),
                  " M7--'d' usage_count_raw=07 N[n]'d'- O-'p''c' N[t]-- po_comment_kind=translator A-'s'- A-")
            << units[0];
        EXPECT_EQ(units[1].find(" M"), std::string::npos) << units[1];
    }
}

TEST(Reader, DecodedFragmentsAreUtf8AndSayIt) {
    for (std::size_t read_size : test_support::k_read_sizes) {
        TempFile file(utf16le(k_tmx));
        ReadOptions options;
        options.read_size = read_size;
        std::vector<std::string> units = read_all(file.path(), options, 16);
        ASSERT_EQ(units.size(), 3u);
        // The fragment is converted text, so it declares UTF-8 whatever the document's encoding
        // was. The wrapper element repeats the v namespace, which was declared on the root and
        // would otherwise be lost to the cut-out unit.
        EXPECT_NE(units[1].find(" F<?xml version=\"1.0\" encoding=\"UTF-8\"?><vemra-fragment xmlns:v=\"urn:v\">"
                                "<tu creationdate=\"x\"><prop type=\"x-status\">final</prop><tuv xml:lang=\"en\"><seg>"
                                "a<bpt i=\"1\">&lt;b&gt;</bpt>b</seg></tuv></tu></vemra-fragment>"),
                  std::string::npos)
            << units[1];
    }
}

TEST(Reader, FragmentOfAUtf8FileIsItsOwnBytes) {
    TempFile file(k_tmx);
    ReadOptions options;
    // Three-byte reads make the unit span many reads, so its bytes have to be gathered across
    // them.
    options.read_size = 3;
    std::vector<std::string> units = read_all(file.path(), options, 16);
    ASSERT_EQ(units.size(), 3u);
    // The wrapper follows the " F" marker directly: bytes that needed no conversion get no XML
    // declaration.
    EXPECT_NE(units[1].find(" F<vemra-fragment xmlns:v=\"urn:v\"><tu creationdate=\"x\">"), std::string::npos) << units[1];
}

// The first batch of an XLIFF document's units, or the error that opening it met.
RecordBatch read_xliff_batch(const std::string& document) {
    TempFile file(document);
    ReadOptions options;
    options.format = Format::xliff;
    auto parser = open_interchange_read(file.path(), options);
    // An open failure is folded into the batch, so callers have only one error field to check.
    if (!parser) return RecordBatch{{}, std::move(parser).error(), false};
    // Only one batch is read, which is enough for the documents below; the largest has 14 units.
    return read_interchange_records(parser.value(), 256);
}

// Each unit's extensions take the slots that appending them one at a time
// would have given them (the batch estimate counts the slots): units with 3,
// 4 and 5 extensions in XLIFF 1.2, and up to 10 with XLIFF 2 notes.
TEST(Reader, UnitExtensionsHaveTheSlotsOfOneAtATime) {
    // The xml:space attribute adds one extension in either file element, which gives 3 and 4 for
    // the first and 4 and 5 for the second.
    const std::string xliff12 =
        "<xliff version=\"1.2\"><file original=\"a\" source-language=\"en\" target-language=\"de\"><body>"
        "<trans-unit id=\"1\"><source>a</source></trans-unit>"
        "<trans-unit id=\"2\" xml:space=\"preserve\"><source>b</source></trans-unit>"
        "</body></file><file original=\"b\" datatype=\"plaintext\"><body>"
        "<trans-unit id=\"3\"><source>c</source></trans-unit>"
        "<trans-unit id=\"4\" xml:space=\"default\"><source>d</source></trans-unit>"
        "</body></file></xliff>";
    std::string xliff2 = "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"fr\"><file id=\"f\">";
    for (int notes = 0; notes <= 6; ++notes) {
        xliff2 += "<unit id=\"u" + std::to_string(notes) + "\">";
        if (notes > 0) {
            xliff2 += "<notes>";
            for (int i = 0; i < notes; ++i) xliff2 += "<note>n</note>";
            xliff2 += "</notes>";
        }
        // Only the first segment has an id. Each segment becomes a unit of its own, and the one
        // with the id has one extension more.
        xliff2 += "<segment id=\"s\"><source>a</source></segment><segment><source>b</source></segment></unit>";
    }
    xliff2 += "</file></xliff>";
    std::vector<std::size_t> counts;
    for (const std::string& document : {xliff12, xliff2}) {
        RecordBatch records = read_xliff_batch(document);
        ASSERT_FALSE(records.error) << records.error->text();
        for (const InterchangeUnit& unit : records.units) {
            TextPairs grown;
            // The expected capacity is grown on the spot and not written down, because growth
            // steps differ between standard libraries.
            for (std::size_t i = 0; i < unit.extensions.size(); ++i) grown.emplace_back();
            EXPECT_EQ(unit.extensions.capacity(), grown.capacity()) << unit.unit_id << " " << unit.extensions.size();
            counts.push_back(unit.extensions.size());
        }
    }
    // The first four counts belong to the XLIFF 1.2 document. After them comes a pair for each
    // unit of the other one, from 5, 4 without notes up to 11, 10 with six notes: one more for
    // each note.
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 4, 4, 5, 5, 4, 6, 5, 7, 6, 8, 7, 9, 8, 10, 9, 11, 10}));
}

// xml:space values, written out and with references, short and past the
// inline string: the text resolved, and the capacity the value had when it
// was assigned (the batch estimate counts it).
TEST(Reader, SpaceExtensionKeepsItsValueAndCapacity) {
    // The values are 8, 20 and 41 bytes long. Common standard libraries keep 15 or 22 bytes inside
    // the string itself, so 20 falls between the two and 41 needs the heap in both.
    const std::string long_value = "preserve-and-something-longer-than-thirty";
    const std::pair<std::string, std::string> cases[] = {
        {"preserve", "preserve"},
        {"pr&#101;serve", "preserve"},
        {"twenty-bytes-of-text", "twenty-bytes-of-text"},
        {"twenty-bytes-&amp;-text", "twenty-bytes-&-text"},
        {long_value, long_value},
        {"&lt;" + long_value, "<" + long_value},
    };
    std::string document = "<xliff version=\"1.2\"><file original=\"a\" source-language=\"en\"><body>";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        document += "<trans-unit id=\"" + std::to_string(i) + "\" xml:space=\"" + cases[i].first +
                    "\"><source>s</source></trans-unit>";
    }
    document += "</body></file></xliff>";
    RecordBatch records = read_xliff_batch(document);
    ASSERT_FALSE(records.error) << records.error->text();
    ASSERT_EQ(records.units.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The xml:space value is expected as the last extension of its unit.
        const auto& [key, value] = records.units[i].extensions.back();
        EXPECT_EQ(key, "space");
        EXPECT_EQ(value, cases[i].second) << i;
        // Where references had to be resolved, only the text is compared, not the capacity.
        if (cases[i].first.find('&') == std::string::npos) {
            std::string assigned;
            // Assigning to an empty string can reserve more than constructing a copy does:
            // libstdc++ at least doubles its 15 inline bytes, so 20 bytes get a capacity of 30.
            // Replacing this with a copy would change the expected number.
            assigned.assign(cases[i].second);
            EXPECT_EQ(value.capacity(), assigned.capacity()) << i;
        }
    }
}

TEST(Reader, ReservedPairsHaveTheSlotsOfOneAtATime) {
    // The range passes several growth steps and ends a little beyond 64. A plain reserve(count)
    // would not do: where capacity doubles, five single appends end at 8, not 5.
    for (std::size_t count = 0; count <= 70; ++count) {
        TextPairs grown;
        for (std::size_t i = 0; i < count; ++i) grown.emplace_back();
        TextPairs reserved;
        detail::reserve_as_grown(reserved, count);
        EXPECT_EQ(reserved.capacity(), grown.capacity()) << count;
    }
}

// More distinct tuv languages than the reader remembers, met again in a
// different order: every unit still gets its own normalised targets, and the
// header lists each target once, in order of first appearance.
TEST(Reader, ManyLanguagesKeepTheirTargets) {
    const std::vector<std::string> languages = {"de_de", "fr", "it-IT", "es", "pt_br", "nl", "sv", "da", "fi", "pl", "cs"};
    std::string tmx = "<tmx version=\"1.4\"><header srclang=\"en\"/><body>";
    std::vector<std::string> expected;
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < languages.size(); ++i) {
            // The step is 1, 2 or 3 depending on the round. As 11 is prime, each round still
            // visits every language once, in another order: the second goes 0, 2, 4 and so on up
            // to 10, then 1, 3. A list length divisible by 2 or 3 would leave some out.
            const std::string& language = languages[(i * (round + 1)) % languages.size()];
            tmx += "<tu tuid=\"u" + std::to_string(round) + "_" + std::to_string(i) + "\"><tuv xml:lang=\"en\"><seg>s</seg></tuv>"
                   "<tuv xml:lang=\"" + language + "\"><seg>t</seg></tuv></tu>";
        }
    }
    tmx += "</body></tmx>";
    TempFile file(tmx);
    ReadOptions options;
    options.mode = ReadMode::text;
    auto parser = open_interchange_read(file.path(), options);
    ASSERT_TRUE(parser.ok());
    // The limit lies well above the 33 units written, so one batch holds them all and the indexes
    // below apply to the whole document.
    RecordBatch records = read_interchange_records(parser.value(), 1000);
    ASSERT_FALSE(records.error.has_value());
    ASSERT_EQ(records.units.size(), 3 * languages.size());
    // Has to stay in the same order as languages, since both lists are indexed by the same
    // formula.
    std::vector<std::string> normalised = {"de-DE", "fr", "it-IT", "es", "pt-BR", "nl", "sv", "da", "fi", "pl", "cs"};
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < languages.size(); ++i) {
            const InterchangeUnit& unit = records.units[round * languages.size() + i];
            ASSERT_EQ(unit.targets.size(), 1u) << unit.unit_id;
            EXPECT_EQ(unit.targets[0].first, normalised[(i * (round + 1)) % languages.size()]) << unit.unit_id;
        }
    }
    // The first round goes through the languages in list order, so first appearance matches this
    // list, and the later rounds must not add repeats.
    EXPECT_EQ(parser.value().header().target_locales, normalised);
    // With several targets there is no single target locale to report.
    EXPECT_FALSE(parser.value().header().target_locale.has_value());
}

// The corpus documents (the fuzz target's seeds: three bytes that pick the
// format and the mode, then the document): at every read size the units of
// the whole-file read.
class CorpusDocuments : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusDocuments, ReadAlikeAtEveryReadSize) {
    const std::string seed = test_support::read_file(GetParam().string());
    // Makes sure that the two bytes read below exist and that at least one byte of document
    // follows the three.
    ASSERT_GT(seed.size(), 3u);
    const TempFile file(seed.substr(3));
    ReadOptions options;
    options.format = static_cast<unsigned char>(seed[0]) % 2 == 0 ? Format::tmx : Format::xliff;
    // The cast to unsigned char matters where char is signed: a byte of 0xFF would be -1, and its
    // remainder would be no valid mode. The three modes are taken to be numbered 0 to 2.
    options.mode = static_cast<ReadMode>(static_cast<unsigned char>(seed[1]) % 3);
    const std::vector<std::string> whole = read_all(file.path(), options, 256);
    ASSERT_FALSE(whole.empty());
    for (const auto& unit : whole) EXPECT_EQ(unit.find("error"), std::string::npos) << unit;
    for (std::size_t read_size : test_support::k_read_sizes) {
        options.read_size = read_size;
        // A batch of 3 against the 256 used for the whole read moves the batch ends as well as the
        // read ends.
        EXPECT_EQ(read_all(file.path(), options, 3), whole) << "reads of " << read_size << " bytes";
    }
}

// The tests are named after the corpus files' stems, so these must be unique and made of letters,
// digits and underscores, or gtest refuses them.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDocuments, ::testing::ValuesIn(test_support::corpus_files("formats/interchange")),
                         [](const auto& info) { return info.param.stem().string(); });

TEST(StatusWords, MapTheirVocabularies) {
    EXPECT_EQ(tmx_status_word("SIGNED-OFF"), "approved");
    EXPECT_EQ(tmx_status_word("Needs-Review"), "unknown");
    EXPECT_EQ(tmx_status_word(""), "unknown");
    // Words are matched whole: "Not-Approved" contains an approved word and still means draft.
    EXPECT_EQ(tmx_status_word("Not-Approved"), "draft");
    EXPECT_EQ(xliff_state_word("needs-review-translation"), "translated");
    EXPECT_EQ(xliff_state_word("needs-translation"), "new");
    EXPECT_EQ(xliff_state_word("needs-l10n"), "unknown");
    EXPECT_EQ(xliff2_state_word("Final"), "approved");
    // Nothing is trimmed, so a trailing space makes a known word unknown.
    EXPECT_EQ(xliff2_state_word("initial "), "unknown");
    EXPECT_TRUE(is_status_property("x-status"));
    EXPECT_TRUE(is_status_property("x-review-status"));
    EXPECT_FALSE(is_status_property("x-xstatus"));
    EXPECT_FALSE(is_status_property("Status"));
    // Only ASCII letters are lowered. The two bytes of É pass through unchanged.
    EXPECT_EQ(lowercase_ascii("X-St\xC3\x89"), "x-st\xC3\x89");
}

// Every word of each vocabulary maps in any ASCII case; the same word one
// byte shorter or longer, or with one byte changed, is unknown.
TEST(StatusWords, EveryWordInAnyCaseAndNoNeighbour) {
    using Map = std::string_view (*)(std::string_view) noexcept;
    // Each row names the map, the word and the status expected. The same word may stand under
    // several maps, as "final" does, because the formats keep separate vocabularies.
    const std::vector<std::tuple<Map, std::string, std::string>> words = {
        {tmx_status_word, "approved", "approved"},  {tmx_status_word, "final", "approved"},
        {tmx_status_word, "signed-off", "approved"}, {tmx_status_word, "reviewed", "reviewed"},
        {tmx_status_word, "review", "reviewed"},    {tmx_status_word, "translated", "translated"},
        {tmx_status_word, "complete", "translated"}, {tmx_status_word, "new", "new"},
        {tmx_status_word, "draft", "draft"},        {tmx_status_word, "unapproved", "draft"},
        {tmx_status_word, "notapproved", "draft"},  {tmx_status_word, "not-approved", "draft"},
        {tmx_status_word, "rejected", "rejected"},  {xliff_state_word, "final", "approved"},
        {xliff_state_word, "signed-off", "approved"}, {xliff_state_word, "needs-review-l10n", "reviewed"},
        {xliff_state_word, "needs-review-adaptation", "reviewed"}, {xliff_state_word, "translated", "translated"},
        {xliff_state_word, "needs-review-translation", "translated"}, {xliff_state_word, "new", "new"},
        {xliff_state_word, "needs-translation", "new"}, {xliff2_state_word, "final", "approved"},
        {xliff2_state_word, "reviewed", "reviewed"}, {xliff2_state_word, "translated", "translated"},
        {xliff2_state_word, "initial", "new"},
    };
    for (const auto& [map, word, status] : words) {
        std::string upper = word;
        std::string mixed = word;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] >= 'a' && word[i] <= 'z') upper[i] = static_cast<char>(word[i] - 'a' + 'A');
            // Takes the capitals at even indexes only, so "final" becomes "FiNaL"; hyphens and
            // digits stay as they are.
            if (i % 2 == 0) mixed[i] = upper[i];
        }
        for (const std::string& form : {word, upper, mixed}) EXPECT_EQ(map(form), status) << form;
        // These neighbour checks hold only while no listed word turns into another one of its map
        // by losing an end byte or gaining an "s". A new word that breaks this needs its own
        // exception.
        EXPECT_EQ(map(word.substr(1)), "unknown") << word;
        EXPECT_EQ(map(word.substr(0, word.size() - 1)), "unknown") << word;
        EXPECT_EQ(map(word + "s"), "unknown") << word;
        EXPECT_EQ(map(" " + word), "unknown") << word;
        for (std::size_t i = 0; i < word.size(); ++i) {
            std::string changed = word;
            // Writes 'y' where the word already has an 'x', so that the byte really changes. A
            // changed hyphen counts as well: "not-approved" becomes "notxapproved" and must be
            // unknown.
            changed[i] = changed[i] == 'x' ? 'y' : 'x';
            EXPECT_EQ(map(changed), "unknown") << changed;
        }
    }
}

}  // namespace
}  // namespace vemra::interchange
