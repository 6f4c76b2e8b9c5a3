// A permissive streaming XML pull tokenizer: one event at a time over a
// buffered byte source, with the byte offset of every event.
//
// What it checks: the syntax of every construct, end tags against their
// start tags, attribute lists (syntax and duplicates) and its limits. What it
// leaves to its caller: whether names and text are valid UTF-8 of XML 1.0
// characters, what references mean (they arrive as events of their own and
// nothing is ever expanded from a doctype), comments holding "--", where
// declarations and doctypes stand, and end tags with no element open, which
// arrive as events. A document that is not UTF-8 is decoded to UTF-8 first
// (by its byte-order mark, or by the encoding label of its declaration), so
// every event holds UTF-8; offsets then count the bytes of that UTF-8 form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"

namespace vemra::xml {

// A whole tag, declaration, doctype or reference; text, CDATA sections,
// comments and processing instructions may be of any length (they come in pieces).
inline constexpr std::size_t k_max_markup_bytes = 16777216;
// An element or attribute name, a processing-instruction target or a reference.
inline constexpr std::size_t k_max_name_bytes = 4096;
inline constexpr std::size_t k_max_depth = 1024;
inline constexpr std::size_t k_max_attributes = 4096;
// Pieces of text are at most about this long.
inline constexpr std::size_t k_text_piece_bytes = 65536;

enum class EventKind : std::uint8_t {
    start,
    empty,  // an empty-element tag, one event
    end,
    text,
    cdata,
    entity_ref,  // name: the entity name
    char_ref,    // name: the body, "#65" or "#x41"
    comment,
    declaration,             // content: what follows "<?xml"
    processing_instruction,  // name: the target; content: the rest
    doctype,                 // content: what follows "<!DOCTYPE"
    end_of_file,
};

struct Attribute {
    std::string_view name;
    std::string_view value;  // as written, between the quotes
};

struct Event {
    EventKind kind = EventKind::end_of_file;
    std::string_view name;
    std::string_view content;
    // False while more pieces of the same text, CDATA section, comment or
    // processing instruction follow.
    bool complete = true;
    // False for an end tag met with no element open.
    bool matched = true;
    std::uint64_t start = 0;  // offset of the event's first byte
    std::uint64_t end = 0;    // offset after its last byte
};

struct TokenizerOptions {
    // Bytes asked of the source per read; tests make it small so that read
    // boundaries fall everywhere.
    std::size_t read_size = core::k_read_buffer_bytes;
};

class Tokenizer {
public:
    explicit Tokenizer(std::unique_ptr<core::InputSource> source, TokenizerOptions options = {});
    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The next event; its views (and attributes()) stay valid until the next
    // call. Errors are XmlCode::syntax with the position in the message.
    // After an error or the end of the file, no further call is made.
    core::Result<Event, core::Error> next();
    // The same step without the copy: the event stays in the tokenizer, where
    // event() reads it, until the next call.
    core::Status advance();
    const Event& event() const noexcept;

    // The attributes of the last start or empty-element event, in order.
    std::span<const Attribute> attributes() const noexcept;

    // Bytes consumed so far: the offset of the next event.
    std::uint64_t offset() const noexcept;
    std::size_t depth() const noexcept;
    // The document's encoding (its name in the Encoding Standard) and whether
    // the events hold a decoded form of it.
    std::string_view encoding() const noexcept;
    bool decoded() const noexcept;

    // The offset of a view into the current event (its name, content or an attribute).
    std::uint64_t offset_of(std::string_view part) const noexcept;
    // Line and column (1-based, in characters) of an offset at or after the
    // start of the current event.
    core::SourcePosition position_of(std::uint64_t offset) const;
    // " at line L, column C" for such an offset.
    std::string where(std::uint64_t offset) const;

    // Keeps every byte from `offset` (at or after the current event's start)
    // until take_capture, keeping at most `limit` bytes.
    void begin_capture(std::uint64_t offset, std::size_t limit);
    // The bytes from the capture's start up to `end`; false when they were
    // more than the limit. Ends the capture.
    bool take_capture(std::uint64_t end, std::string& out);
    // Ends a capture whose bytes are not wanted.
    void end_capture() noexcept;
    // The bytes [start, end) when they are all still buffered.
    bool buffered(std::uint64_t start, std::uint64_t end, std::string_view& out) const noexcept;

    // Gives back buffer memory grown for a large event.
    void shrink();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vemra::xml
