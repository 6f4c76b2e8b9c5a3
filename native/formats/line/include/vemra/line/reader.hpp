// Streaming reader of the line format (".vemra"): the preamble is read when
// the reader is opened, units are handed over in batches. Memory is bounded
// by one batch plus the unit-id registry, whatever the file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/batch.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line {

inline constexpr std::uint64_t k_max_line_bytes = 1048576;
inline constexpr std::uint64_t k_max_nesting_depth = 16;
inline constexpr std::string_view k_reader_closed_message = "Vemra reader is closed";

// How the input is read; only tests change the buffer size (to move read boundaries).
struct ReadOptions {
    std::size_t buffer_bytes = k_read_buffer_bytes;
    // Decides on a blocking open or read of the file that a signal interrupts
    // (kept for the reader's life, may be null); one that it ends is VMR001 with EINTR.
    InterruptPolicy* interrupts = nullptr;
};

namespace detail {
struct ReaderState;
}

class LineFormatReader {
public:
    // Opens `path` and reads the magic line and the document block. An open
    // failure is CoreCode::os with the path; a fault of the preamble is a
    // diagnostic. No reader is made on failure. A failed read of the file
    // (VMR001) carries its errno and the path; a failure of the unit-id
    // registry's temporary files (VMR001 too) its errno and the temporary directory.
    static Result<LineFormatReader, Error> open(const std::string& path, ReadOptions options = {});
    // Same over bytes held in memory (tests and fuzzing).
    static Result<LineFormatReader, Error> open_bytes(std::string bytes, ReadOptions options = {});

    LineFormatReader(LineFormatReader&&) noexcept;
    LineFormatReader& operator=(LineFormatReader&&) noexcept;
    LineFormatReader(const LineFormatReader&) = delete;
    LineFormatReader& operator=(const LineFormatReader&) = delete;
    ~LineFormatReader();

    // Valid in every state, also after close().
    const NativeDocumentHeader& header() const noexcept { return header_; }

    // At most batch_size units in file order; empty once the input is exhausted.
    // A fault met after at least one unit was collected is kept and returned by
    // the next call (which closes the reader); a fault before any unit closes
    // the reader and is returned at once.
    Result<std::vector<NativeUnitEntry>, Error> read_batch(std::size_t batch_size = k_default_batch_size);

    // Units reduced to one target locale (single-target form); units left out
    // (include_missing false) do not count towards batch_size.
    Result<std::vector<NativeUnitEntry>, Error> read_target_batch(
        std::string_view locale, const std::optional<std::string>& legacy_locale, bool include_missing,
        std::size_t batch_size = k_default_batch_size);

    // Releases the file, buffer and registry; drops a pending fault. Idempotent.
    void close() noexcept;
    bool closed() const noexcept;

private:
    LineFormatReader(NativeDocumentHeader header, std::unique_ptr<detail::ReaderState> state);
    Result<std::vector<NativeUnitEntry>, Error> read_units(
        std::size_t batch_size, std::string_view* locale, const std::optional<std::string>* legacy_locale,
        bool include_missing);

    NativeDocumentHeader header_;
    std::unique_ptr<detail::ReaderState> state_;
    std::optional<Error> pending_error_;
};

// The single-target form of one unit for `locale`; std::nullopt when the unit
// is to be left out.
std::optional<NativeUnit> project_unit_to_locale(NativeUnit unit, std::string_view locale,
                                                 const std::optional<std::string>& legacy_locale,
                                                 bool include_missing);

// Merges `from` into `into`: equal keys replace the value in place, new keys append.
void merge_string_pairs(NativeExtensions& into, NativeExtensions from);

}  // namespace vemra::line
