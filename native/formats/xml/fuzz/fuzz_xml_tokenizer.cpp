// Fuzz target: the tokenizer over any bytes, at a read size the input picks,
// with every check its callers make on what it returns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vemra/core/input.hpp"
#include "vemra/xml/text.hpp"
#include "vemra/xml/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = 1 + data[0] % 17;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    vemra::xml::Tokenizer tokenizer(vemra::core::make_memory_source(std::move(bytes)), {read_size});
    std::string scratch;
    while (true) {
        auto event = tokenizer.next();
        if (!event) break;
        const vemra::xml::Event& e = event.value();
        (void)vemra::xml::check_text(e.content);
        (void)tokenizer.position_of(e.start);
        if (e.kind == vemra::xml::EventKind::char_ref) (void)vemra::xml::parse_char_reference(e.name);
        for (const auto& attribute : tokenizer.attributes()) {
            scratch.clear();
            (void)vemra::xml::unescape_into(attribute.value, scratch);
        }
        if (e.kind == vemra::xml::EventKind::end_of_file) break;
    }
    return 0;
}
