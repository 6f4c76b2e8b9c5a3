// The streaming PO reader behind the module's PoReader: batches of units,
// an error met after some units deferred to the next call, the document
// header kept once the input is closed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/batch.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

inline constexpr std::string_view k_po_reader_closed_message = "native PO reader is closed";

class PoReader {
public:
    static Result<PoReader, Error> open(const std::string& path, const std::optional<std::string>& source_locale,
                                        const std::optional<std::string>& target_locale, PoMode mode,
                                        const PoReadOptions& options = {});
    static Result<PoReader, Error> open_bytes(std::string display_path, std::string bytes,
                                              const std::optional<std::string>& source_locale,
                                              const std::optional<std::string>& target_locale, PoMode mode,
                                              const PoReadOptions& options = {});

    PoReader(PoReader&&) noexcept = default;
    PoReader& operator=(PoReader&&) noexcept = default;
    PoReader(const PoReader&) = delete;
    PoReader& operator=(const PoReader&) = delete;

    // Valid in every state, also after close().
    const core::NativeDocumentHeader& header() const noexcept { return header_; }
    // The mode the input was read in (never Auto).
    PoMode mode() const noexcept { return mode_; }

    // At most `batch_size` units; empty at the end. An error met after some
    // units of the batch comes with the next call; the input closes at the
    // first error and at the end.
    Result<std::vector<core::NativeUnitEntry>, Error> read_batch(std::size_t batch_size = core::k_default_batch_size);
    // Hands back a batch that has been used, so that the next batch is made in
    // its storage: freeing a batch's block (hundreds of kilobytes) would make
    // the allocator sweep all its small free blocks once per batch.
    void recycle(std::vector<core::NativeUnitEntry>&& used) noexcept;

    // Releases the file and the registry and drops a deferred error. Idempotent.
    void close() noexcept;
    bool closed() const noexcept { return input_ == nullptr; }

private:
    explicit PoReader(std::unique_ptr<PoInput> input);

    core::NativeDocumentHeader header_;
    PoMode mode_;
    std::unique_ptr<PoInput> input_;
    std::optional<Error> deferred_;
    bool exhausted_ = false;
    std::vector<core::NativeUnitEntry> spare_;  // a used batch, emptied, for the next
};

}  // namespace vemra::po
