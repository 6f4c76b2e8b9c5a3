// Fuzz target: arbitrary bytes through the entry parser to the end, then
// through the PO reader in every mode at a batch size taken from the input.
// Every decoded text must escape and decode back to itself, and every unit
// id that a marker carries must survive the marker's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vemra/core/input.hpp"
#include "vemra/po/entry_parser.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/reader.hpp"
#include "vemra/po/unit_id_marker.hpp"

namespace {

using namespace vemra;

void check_round_trip(const std::string& text) {
    std::string back;
    if (!po::decode_po_string("\"" + po::escape_po_string(text) + "\"", back) || back != text) std::abort();
}

void parse_entries(const std::string& bytes, std::size_t buffer_bytes) {
    po::PoEntryParser parser("fuzz.po", core::make_memory_source(bytes), buffer_bytes);
    for (int guard = 0; guard < 1 << 20; ++guard) {
        auto next = parser.next_entry();
        if (!next || !next.value().has_value()) return;
        const po::PoEntry& entry = *next.value();
        check_round_trip(entry.msgid);
        check_round_trip(entry.msgstr);
        for (const auto& [index, text] : entry.msgstr_forms) check_round_trip(text);
        (void)po::check_po_entry_xml(entry);
        for (const std::string& comment : entry.extracted_comments) {
            if (auto id = po::decode_unit_id_marker(comment); id && po::decode_unit_id_marker(po::encode_unit_id_marker(*id)) != id) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t batch = size == 0 ? 1 : (data[0] % 5) + 1;
    parse_entries(bytes, batch == 1 ? 1 : core::k_read_buffer_bytes);
    static constexpr po::PoMode k_modes[] = {po::PoMode::auto_, po::PoMode::gettext, po::PoMode::source,
                                            po::PoMode::target_as_source};
    for (po::PoMode mode : k_modes) {
        auto reader = po::PoReader::open_bytes("fuzz.pot", bytes, std::string("en"), std::string("ar"), mode,
                                                po::PoReadOptions{batch * 3});
        if (!reader) continue;
        for (int guard = 0; guard < 1 << 20; ++guard) {
            auto units = reader.value().read_batch(batch);
            if (!units || units.value().empty()) break;
            if (units.value().size() > batch) std::abort();
        }
    }
    return 0;
}
