// Fuzz target: the tokenizer over any bytes, at a read size the input picks,
// with every check its callers make on what it returns; and the same bytes
// read whole and one byte at a time, which must give the same events at the
// same offsets, and the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/xml/text.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace {

struct Record {
    vemra::xml::EventKind kind;
    std::string name;
    std::string content;
    bool complete;
    bool matched;
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::pair<std::string, std::string>> attributes;
    friend bool operator==(const Record&, const Record&) = default;
};

struct Outcome {
    std::vector<Record> events;
    std::string error;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Every event of `bytes` read `read_size` bytes at a time; the pieces of one
// text, comment, CDATA section or processing instruction joined, since where
// a long one is cut depends on the reads.
Outcome tokenize(const std::string& bytes, std::size_t read_size, bool check) {
    vemra::xml::Tokenizer tokenizer(vemra::core::make_view_source(bytes), {read_size});
    Outcome outcome;
    std::string scratch;
    while (true) {
        auto event = tokenizer.next();
        if (!event) {
            outcome.error = event.error().text();
            return outcome;
        }
        const vemra::xml::Event& e = event.value();
        if (check) {
            (void)vemra::xml::check_text(e.content);
            (void)tokenizer.position_of(e.start);
            if (e.kind == vemra::xml::EventKind::char_ref) (void)vemra::xml::parse_char_reference(e.name);
            for (const auto& attribute : tokenizer.attributes()) {
                scratch.clear();
                (void)vemra::xml::unescape_into(attribute.value, scratch);
            }
        }
        if (!outcome.events.empty() && !outcome.events.back().complete && outcome.events.back().kind == e.kind) {
            Record& piece = outcome.events.back();
            piece.content.append(e.content);
            piece.complete = e.complete;
            piece.end = e.end;
        } else {
            Record record{e.kind, std::string(e.name), std::string(e.content), e.complete, e.matched, e.start, e.end, {}};
            for (const auto& attribute : tokenizer.attributes()) {
                if (e.kind == vemra::xml::EventKind::start || e.kind == vemra::xml::EventKind::empty) {
                    record.attributes.emplace_back(attribute.name, attribute.value);
                }
            }
            outcome.events.push_back(std::move(record));
        }
        if (e.kind == vemra::xml::EventKind::end_of_file) return outcome;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)tokenize(bytes, read_size, true);
    if (tokenize(bytes, bytes.size() + 1, false) != tokenize(bytes, 1, false)) std::abort();
    return 0;
}
