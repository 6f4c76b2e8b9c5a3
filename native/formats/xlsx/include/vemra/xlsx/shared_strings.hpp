// The shared-strings table of a workbook, read as far as its callers need
// it: the string items of the table's XML, one at a time, each as its final
// text, and the table that keeps the items read so far where a text can be
// found again by its index.
//
// A string item is any element named `si` (by local name, in any namespace,
// at any depth), in the order its end tag comes; its text is the leading text
// of each of its `t` children and of the `t` children of its `r` runs,
// joined, with phonetic runs and everything else left out, and then with its
// `_xHHHH_` escapes replaced. An item that ends inside another drops what its
// parent held before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/file.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xlsx {

// XML that may pass before a string item ends, as for a row.
inline constexpr std::size_t k_max_shared_string_xml_bytes = 4194304;
// Bytes of the table's texts kept in memory; past them the table goes to an
// anonymous temporary file, and only the block last read from it stays.
inline constexpr std::size_t k_shared_strings_memory_bytes = 4194304;
// Items per block of the table: the index keeps one offset per block.
inline constexpr std::size_t k_shared_strings_block_items = 64;

// `text` with its `_xHHHH_` escapes (characters XML cannot carry) replaced,
// appended to `out`; an escaped surrogate pairs with an escaped surrogate
// right after it, and one left alone becomes U+FFFD.
void append_unescaped(std::string_view text, std::string& out);

class SharedStringReader {
public:
    explicit SharedStringReader(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options = {});
    SharedStringReader(SharedStringReader&&) noexcept;
    SharedStringReader& operator=(SharedStringReader&&) noexcept;
    ~SharedStringReader();

    // The next item's text (its escapes replaced, at most
    // k_max_cell_characters characters); false once the document has ended.
    // After an error no further call is made.
    core::Result<bool, core::Error> next(std::string& text);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class SharedStringTable {
public:
    explicit SharedStringTable(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options = {},
                               std::size_t memory_bytes = k_shared_strings_memory_bytes);
    SharedStringTable(SharedStringTable&&) noexcept;
    SharedStringTable& operator=(SharedStringTable&&) noexcept;
    ~SharedStringTable();

    // The text of item `index`, read up to it when it is not read yet;
    // nothing when the table has fewer items. The view lasts until the next
    // call. After an error every call gives the same error.
    core::Result<std::optional<std::string_view>, core::Error> get(std::uint64_t index);
    // Reads the items not read yet once any item was asked for, so that a
    // fault anywhere in a table in use shows; a table never asked is never read.
    core::Status finish();
    // The items read so far, and whether the table has moved to its file.
    std::uint64_t count() const noexcept { return count_; }
    bool spooled() const noexcept { return spool_.is_open(); }

private:
    struct CachedBlock {
        std::uint64_t block = UINT64_MAX;
        std::string bytes;
    };

    core::Status read_through(std::uint64_t index);
    core::Status append(std::string_view text);
    // The bytes [start, end) of the block `block` from the file (and the
    // tail), at `loaded_`.
    core::Status load_block(std::uint64_t block, std::uint64_t start, std::uint64_t end, bool complete);

    SharedStringReader reader_;
    std::size_t memory_bytes_;
    std::optional<core::Error> error_;
    bool ended_ = false;
    bool asked_ = false;
    std::uint64_t count_ = 0;
    // The records (a length, then the UTF-8 bytes) form one byte sequence:
    // its first `spilled_` bytes are in the file, the rest in `tail_`.
    core::FileDescriptor spool_;
    std::uint64_t spilled_ = 0;
    std::string tail_;
    std::vector<std::uint64_t> block_offsets_;
    // Blocks read from the file, one slot each by their number, and the
    // block that could not stay in one.
    std::vector<CachedBlock> cache_;
    std::string scratch_;
    const char* loaded_ = nullptr;
    // The item last looked up, and where its record starts.
    std::uint64_t cursor_index_ = UINT64_MAX;
    std::uint64_t cursor_offset_ = 0;
    std::string item_;
};

}  // namespace vemra::xlsx
