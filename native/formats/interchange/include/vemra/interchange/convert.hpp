// File-to-file conversion between TMX 1.4 and XLIFF 1.2 (either way, or to
// the same format), unit by unit, without any Python object. Writes
// straight to the target path and never removes it: after a failure or a
// decline the path holds what had been written by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"
#include "vemra/core/result.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::interchange {

struct ConversionRequest {
    std::string source_path;
    std::string target_path;
    Format input = Format::tmx;
    Format output = Format::xliff;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    ReadMode mode = ReadMode::full;
    // A same-format, full-mode conversion copies the file byte for byte
    // when it passes the strict checks and the languages allow it.
    bool copy_if_same = false;
    // Bytes per read of the source (tests make it small).
    std::size_t read_size = 65536;
    // Bytes a spool of the document layout keeps in memory before it goes to
    // its temporary file (tests make it small).
    std::size_t spool_bytes = 262144;
    // Decides on every open, read and write of the call that blocks (a FIFO
    // source or target) and that a signal interrupts; one that it ends fails
    // the call with EINTR, after every file has been closed. None retries.
    core::InterruptPolicy* interrupts = nullptr;
};

// Records per read of the conversions.
inline constexpr std::size_t k_conversion_batch = 256;

// The number of units written (or counted, for a copy), or nothing when the
// input holds what the plain records cannot carry.
using ConversionResult = core::Result<std::optional<std::uint64_t>, core::Error>;

ConversionResult convert_between_interchange(const ConversionRequest& request);

// Whether the two paths name one existing file (the same device and inode).
bool same_existing_file(const std::string& a, const std::string& b) noexcept;

}  // namespace vemra::interchange
