// The PO reader's states: open, exhausted, failed with a deferred error, closed.
#include "vemra/po/reader.hpp"

#include "vemra/po/units.hpp"

namespace vemra::po {

using core::err;

// Hands out the units of a PO input in batches, from a path or from bytes in memory. While input_
// is set the reader is open; read_batch drops it at the end of the input or on an error, and
// exhausted_ and deferred_ then tell later calls which of these happened. Header and mode are kept
// apart from the input, so they outlast it.
PoReader::PoReader(std::unique_ptr<PoInput> input)
    : header_(po_document_header(input->document)), mode_(input->mode), input_(std::move(input)) {
    // A file with nothing after its header is finished before the first batch.
    if (input_->exhausted()) {
        input_.reset();
        exhausted_ = true;
    }
}

Result<PoReader, Error> PoReader::open(const std::string& path, const std::optional<std::string>& source_locale,
                                       const std::optional<std::string>& target_locale, PoMode mode,
                                       const PoReadOptions& options) {
    VEMRA_TRY_ASSIGN(std::unique_ptr<PoInput> input, open_po_input(path, source_locale, target_locale, mode, options));
    return PoReader(std::move(input));
}

Result<PoReader, Error> PoReader::open_bytes(std::string display_path, std::string bytes,
                                             const std::optional<std::string>& source_locale,
                                             const std::optional<std::string>& target_locale, PoMode mode,
                                             const PoReadOptions& options) {
    VEMRA_TRY_ASSIGN(std::unique_ptr<PoInput> input, open_po_bytes(std::move(display_path), std::move(bytes),
                                                                   source_locale, target_locale, mode, options));
    return PoReader(std::move(input));
}

Result<std::vector<core::NativeUnitEntry>, Error> PoReader::read_batch(std::size_t batch_size) {
    VEMRA_TRY(core::check_batch_size(batch_size));
    if (deferred_.has_value()) {
        // The error is delivered once. After that neither deferred_ nor input_ is set, so further
        // calls report a closed reader.
        Error error = std::move(*deferred_);
        deferred_.reset();
        return err(std::move(error));
    }
    // Tested before input_, because reaching the end also drops the input and must yield empty
    // batches, not an error.
    if (exhausted_) return std::vector<core::NativeUnitEntry>();
    if (!input_) return err(core::closed_error(k_po_reader_closed_message));
    PoBatch batch = build_po_units(*input_, batch_size, std::move(spare_));
    spare_ = {};
    if (batch.error.has_value()) {
        input_.reset();
        if (batch.items.empty()) return err(std::move(*batch.error));
        // Units built ahead of the error are returned first; the error waits for the next call.
        deferred_ = std::move(batch.error);
    } else if (batch.exhausted) {
        input_.reset();
        exhausted_ = true;
    }
    return std::move(batch.items);
}

void PoReader::recycle(std::vector<core::NativeUnitEntry>&& used) noexcept {
    // Clearing a vector keeps its capacity, which the next batch can reuse.
    used.clear();
    spare_ = std::move(used);
}

void PoReader::close() noexcept {
    input_.reset();
    deferred_.reset();
    // Without this, a reader closed after its end would go on returning empty batches instead of
    // the closed error.
    exhausted_ = false;
}

}  // namespace vemra::po
