// Writer of the canonical line format. It writes straight into the path it
// is given; only a successful close() leaves a file: abort(), any failure and
// destruction of an unfinished writer remove it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/format/records.hpp"
#include "vemra/format/result.hpp"
#include "vemra/format/unit_id_registry.hpp"

namespace vemra {

inline constexpr std::uint64_t k_max_canonical_line_bytes = 1048576;
inline constexpr std::size_t k_write_buffer_bytes = 65536;

struct LineFormatWriteError {
    enum class Kind : std::uint8_t { io, duplicate_key, line_too_long, invalid_state };
    Kind kind = Kind::io;
    // io: the OS error (errno 0 when the failure carries no errno), its text,
    // and the path concerned when there is one.
    int error_number = 0;
    std::string os_message;
    std::optional<std::string> os_path;
    // duplicate_key
    std::string path;
    std::string key;
    // line_too_long
    std::uint64_t length = 0;
    std::uint64_t maximum = 0;
    // invalid_state
    std::string operation;
    std::string state;

    // "failed to write Vemra document: {}", "duplicate key {} in {}",
    // "canonical line is {} bytes; maximum is {} bytes", "cannot {} while writer is {}".
    std::string text() const;

    static LineFormatWriteError io_error(int error_number, std::optional<std::string> os_path = std::nullopt);
    static LineFormatWriteError duplicate(std::string path, std::string key);
    static LineFormatWriteError too_long(std::uint64_t length);
    static LineFormatWriteError invalid(std::string operation, std::string state);
    // The io kind for a failure of a unit-id registry's temporary tables (keeps its own message).
    static LineFormatWriteError registry_failure(const RegistryError& failure);
};

// Byte length of the canonical quoted form of `text` (saturating).
std::uint64_t quoted_length(std::string_view text) noexcept;

// First key met a second time, as a duplicate-key error carrying `path`.
Result<void, LineFormatWriteError> first_duplicate_key(
    const std::vector<std::pair<std::string, std::string>>& entries, std::string_view path);

// Every key list of the unit must be free of repeats; `context` is
// "unit " + the quoted unit id.
Result<void, LineFormatWriteError> validate_native_unit(const NativeUnit& unit, std::string_view context);

// "unit " + quoted id: the root path that validate_native_unit names.
std::string unit_context(std::string_view unit_id);

namespace detail {
struct WriterState;
// validate_native_unit for the writer: the root path is made from `unit_id` only on a repeat.
Result<void, LineFormatWriteError> validate_unit_keys(std::string_view unit_id, const NativeUnit& unit);
}  // namespace detail

class LineFormatWriter {
public:
    enum class Phase : std::uint8_t { new_ = 0, open = 1, finished = 2, failed = 3 };

    // Creates (or truncates) `path` and writes the document block. On failure
    // the file is removed (except when it could not be created) and no writer is made.
    static Result<LineFormatWriter, LineFormatWriteError> create(const std::string& path,
                                                                 const NativeDocumentHeader& header);

    LineFormatWriter(LineFormatWriter&&) noexcept;
    LineFormatWriter& operator=(LineFormatWriter&&) noexcept;
    LineFormatWriter(const LineFormatWriter&) = delete;
    LineFormatWriter& operator=(const LineFormatWriter&) = delete;
    // An unfinished writer (neither closed nor aborted) removes its file.
    ~LineFormatWriter();

    // Appends one unit block. Any failure ends the writer and removes the file.
    Result<void, LineFormatWriteError> write(std::string_view unit_id, const NativeUnit& unit);
    // Writes out the buffer; the file stays. A failure removes the file.
    // Calling it on an ended writer does nothing.
    Result<void, LineFormatWriteError> close();
    // Ends the writer and removes the file; nothing after close().
    // A removal failure other than "not found" is returned.
    Result<void, LineFormatWriteError> abort();

    // True once the writer has ended (closed, aborted or failed).
    bool ended() const noexcept { return state_ == nullptr; }
    bool closed_ok() const noexcept { return closed_; }
    bool aborted() const noexcept { return aborted_; }
    const std::string& path() const noexcept { return path_; }

private:
    LineFormatWriter(std::string path, std::unique_ptr<detail::WriterState> state);
    void fail_and_remove() noexcept;

    std::string path_;
    std::unique_ptr<detail::WriterState> state_;
    bool closed_ = false;
    bool aborted_ = false;
};

}  // namespace vemra
