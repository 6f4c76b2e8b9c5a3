// The PO road of the file-to-file conversion: the head from the PO header,
// then each live entry as soon as it is parsed, so memory holds one entry.
#include "vemra/po/po_to_interchange.hpp"

#include <memory>
#include <utility>

#include "vemra/po/field_text.hpp"
#include "vemra/po/po_interchange.hpp"

namespace vemra::po {

// Streams a PO file into TMX or XLIFF and returns the number of units written. The header texts
// are checked before the output opens, but each entry is checked only when its turn comes, so a
// bad entry can stop the run after earlier ones were written.
interchange::ConversionResult convert_po_to_interchange(const PoToInterchangeRequest& request) {
    PoReadOptions options;
    options.interrupts = request.interrupts;
    VEMRA_TRY_ASSIGN(std::unique_ptr<PoInput> input, open_po_input(request.source_path, request.source_language,
                                                                   request.target_language, request.mode, options));
    const core::InterchangeHeader& header = input->document;
    VEMRA_TRY(check_po_head_texts(input->header, header.source_locale, header.target_locale));
    VEMRA_TRY_ASSIGN(InterchangeOutput output,
                     open_po_interchange_output(request.target_path, request.output, request.source_path,
                                                input->header, header, request.interrupts));
    std::uint64_t count = 0;
    // An entry already held by the input must go out before the parser is asked for more, or file
    // order would be lost.
    std::optional<PoEntry> entry = std::exchange(input->stashed, std::nullopt);
    while (true) {
        if (!entry) {
            VEMRA_TRY_ASSIGN(entry, input->parser.next_entry());
            if (!entry) break;
        }
        if (is_message_entry(*entry)) {
            VEMRA_TRY(check_po_entry_xml(*entry));
            // Only message entries advance the counter, so skipped ones leave no gap in the po-N
            // ids.
            const std::uint64_t number = input->entry_counter++;
            VEMRA_TRY_ASSIGN(std::uint64_t written, write_po_entry_units(output, *entry, number, header, input->mode));
            count += written;
        }
        entry.reset();
    }
    VEMRA_TRY(interchange::finish_interchange(std::move(output)));
    return std::optional<std::uint64_t>(count);
}

}  // namespace vemra::po
