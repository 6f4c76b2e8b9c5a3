// Fuzz target: arbitrary bytes as a complex unit's fragment, read for its
// PO fields, bare and wrapped the way the reader wraps fragments. Whatever
// the reading gives, its texts must be XML 1.0 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vemra/po/interchange_fields.hpp"
#include "vemra/xml/writer.hpp"

namespace {

using namespace vemra;

void read_fragment(std::string fragment) {
    interchange::InterchangeUnit unit;
    unit.fragment = std::move(fragment);
    auto fields = po::read_po_fields_from_fragment(unit);
    if (!fields) return;
    for (const auto* list : {&fields.value().flags, &fields.value().previous, &fields.value().translator_comments,
                             &fields.value().extracted_comments}) {
        for (const std::string& text : *list) {
            if (!xml::is_xml_text(text)) std::abort();
        }
    }
    if (fields.value().msgid && !xml::is_xml_text(*fields.value().msgid)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    read_fragment(bytes);
    read_fragment("<?xml version=\"1.0\" encoding=\"UTF-8\"?><vemra-fragment><tu>" + bytes + "</tu></vemra-fragment>");
    return 0;
}
