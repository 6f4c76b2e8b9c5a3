// Fuzz target: the shared-strings reader over any bytes, at a read size the
// input picks; read whole and one byte at a time, the same bytes must give
// the same texts and the same error, and the table, in memory or moved to
// its file at once, the same texts by index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/xlsx/shared_strings.hpp"

namespace {

struct Outcome {
    std::vector<std::string> texts;
    std::string error;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read_texts(const std::string& bytes, std::size_t read_size) {
    vemra::xlsx::SharedStringReader reader(vemra::core::make_view_source(bytes), {read_size});
    Outcome outcome;
    std::string text;
    while (true) {
        auto next = reader.next(text);
        if (!next.ok()) {
            outcome.error = next.error().text();
            return outcome;
        }
        if (!next.value()) return outcome;
        outcome.texts.push_back(text);
    }
}

// The table's texts by index, last to first after the first, or its error.
Outcome table_texts(const std::string& bytes, std::size_t read_size, std::size_t memory) {
    vemra::xlsx::SharedStringTable table(vemra::core::make_view_source(bytes), {read_size}, memory);
    Outcome outcome;
    auto first = table.get(0);
    if (first.ok() && first.value()) {
        auto finished = table.finish();
        if (!finished) {
            outcome.error = finished.error().text();
            return outcome;
        }
        outcome.texts.resize(table.count());
        for (std::uint64_t index = table.count(); index-- > 0;) {
            auto found = table.get(index);
            if (!found.ok() || !found.value()) std::abort();
            outcome.texts[index] = std::string(*found.value());
        }
    } else if (!first.ok()) {
        outcome.error = first.error().text();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t read_size = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome whole = read_texts(bytes, bytes.size() + 1);
    if (whole != read_texts(bytes, 1) || whole != read_texts(bytes, read_size)) std::abort();
    // The table reads what the reader reads, and fails where it fails (with no text then).
    Outcome expected = whole;
    if (!expected.error.empty()) expected.texts.clear();
    const Outcome in_memory = table_texts(bytes, read_size, vemra::xlsx::k_shared_strings_memory_bytes);
    if (in_memory != expected || table_texts(bytes, read_size, 1) != expected) std::abort();
    return 0;
}
