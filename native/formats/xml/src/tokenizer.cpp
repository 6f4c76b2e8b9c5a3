// The pull tokenizer: one sliding buffer over the source, grown only for a
// construct that does not fit, and one scanner per kind of construct. Every
// scan keeps its progress as an index from the event's first byte, so a
// construct split across any number of reads is scanned once.
#include "vemra/xml/tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "vemra/core/text.hpp"
#include "vemra/xml/detail/byte_scan.hpp"
#include "vemra/xml/encoding.hpp"
#include "vemra/xml/errors.hpp"

namespace vemra::xml {

namespace {

using detail::find_any;

// Turns a byte source into XML events inside State, to which the public Tokenizer methods forward.
// Each step looks at the byte at pos and hands over to the scanner for that construct, which fills
// `current` with views into buf and moves pos past what it used. A scanner that runs out of bytes
// calls more, which may move or enlarge buf, so progress is kept as indexes from pos and pointers
// are taken afresh after a read. Consumed bytes stay in buf until discard drops them, after adding
// them to the line and column counts and to a running capture.
constexpr std::size_t k_initial_buffer_bytes = 65536;
// shrink leaves a buffer of up to this size alone: one that grew from 65536 bytes by four
// doublings, to 1048576, keeps its memory.
constexpr std::size_t k_shrink_above_bytes = 1048576;
// Up to this many attributes are compared pair by pair, at most 16 * 15 / 2 = 120 name compares; a
// longer list goes through a hash set.
constexpr std::size_t k_quadratic_duplicate_check = 16;

// XML's four white space characters. Form feed is not one of them, although encoding labels may be
// padded with it.
bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are cut at these bytes and at nothing else, so a control character or an invalid UTF-8
// byte becomes part of the name and is left for the caller to judge.
bool ends_name(char c) noexcept {
    switch (c) {
        case ' ': case '\t': case '\n': case '\r': case '/': case '>': case '=': case '"': case '\'': case '<':
        case '&': case '?':
            return true;
        default:
            return false;
    }
}

// Moves `i` past white space before `limit`; whether there was any.
bool skip_spaces(const char* tag, std::size_t& i, std::size_t limit) noexcept {
    const std::size_t from = i;
    while (i < limit && is_space(tag[i])) ++i;
    // read_start_tag relies on this answer to insist on white space before each attribute.
    return i != from;
}

std::string quoted(std::string_view text) { return core::quote_for_message(text); }

// Bytes of `piece` that may end a piece of text without cutting a UTF-8
// sequence in two (a sequence that is invalid anyway is left as it is).
std::size_t utf8_cut(const char* piece, std::size_t length) noexcept {
    // Steps back over continuation bytes to the last lead byte and compares the length it
    // announces with what is there. For a piece ending in E2 82, back is 1 and the lead E2 needs 3
    // bytes, so the cut falls before E2, at length - 2. With E2 82 AC at the end nothing is short
    // and the whole length is returned.
    std::size_t i = length;
    std::size_t back = 0;
    // A UTF-8 sequence has at most three continuation bytes, so looking further back could not
    // find its lead.
    while (back < 3 && i > 0 && (static_cast<unsigned char>(piece[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return length;
    auto lead = static_cast<unsigned char>(piece[i - 1]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The last test refuses a cut at 0: an empty piece would not move pos, and the caller would
    // produce it again and again.
    if (need > 1 && need > back + 1 && i - 1 > 0) return i - 1;
    return length;
}

// Fills the "inside ..." part of scan_piece's end-of-file error.
const char* construct_name(EventKind kind) noexcept {
    switch (kind) {
        case EventKind::comment: return "a comment";
        case EventKind::cdata: return "a CDATA section";
        case EventKind::processing_instruction: return "a processing instruction";
        default: return "markup";
    }
}

// scan_piece is entered with a comment, a CDATA section or a processing instruction, so the
// default stands for the last of these.
std::string_view terminator_of(EventKind kind) noexcept {
    switch (kind) {
        case EventKind::comment: return "-->";
        case EventKind::cdata: return "]]>";
        default: return "?>";
    }
}

// Copies the `n` bytes at `from` to `to`; the usual short name in two
// overlapping loads and stores instead of a call.
void copy_short(char* to, const char* from, std::size_t n) noexcept {
    // With 11 bytes the head covers bytes 0 to 7 and the tail bytes 3 to 10. The overlap is
    // written twice with the same values, and nothing outside the `n` bytes is touched on either
    // side.
    if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - 8, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - 8, &tail, sizeof tail);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - 4, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - 4, &tail, sizeof tail);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

// The names of the open elements, back to back, and where each starts. The
// storage is kept as elements close, so that opening one is two stores.
class NameStack {
public:
    bool empty() const noexcept { return depth_ == 0; }
    std::size_t size() const noexcept { return depth_; }
    void push(std::string_view name) {
        // Growing may reallocate bytes_, so `name` must not be a view from top(); start_tag passes
        // a view into the read buffer.
        if (depth_ == starts_.size() || used_ + name.size() > bytes_.size()) [[unlikely]] grow(name.size());
        starts_[depth_++] = used_;
        copy_short(bytes_.data() + used_, name.data(), name.size());
        used_ += name.size();
    }
    // Needs an open element: with depth_ 0 the index would wrap. The innermost name is the last
    // one stored, so it runs up to used_.
    std::string_view top() const noexcept {
        const std::size_t start = starts_[depth_ - 1];
        return std::string_view(bytes_.data() + start, used_ - start);
    }
    // Needs an open element too. With "a" and "bcd" open, starts_ holds 0 and 1 and used_ is 4;
    // closing "bcd" sets used_ back to 1, and the next name overwrites its bytes.
    void pop() noexcept { used_ = starts_[--depth_]; }

private:
    [[gnu::noinline]] void grow(std::size_t more) {
        if (depth_ == starts_.size()) starts_.resize(std::max<std::size_t>(16, starts_.size() * 2));
        // The third candidate covers a name longer than the doubled storage: with 256 bytes held,
        // 200 used and 4096 more wanted, doubling gives 512 but 4296 are needed.
        if (used_ + more > bytes_.size()) bytes_.resize(std::max({std::size_t{256}, bytes_.size() * 2, used_ + more}));
    }

    std::vector<char> bytes_;
    std::vector<std::size_t> starts_;
    std::size_t depth_ = 0;
    std::size_t used_ = 0;
};

// The attributes of the last start tag. The slots are kept from tag to tag,
// so that adding one is a store rather than a call.
struct AttributeList {
    // Slots from `count` on hold stale views of earlier tags and must not be read.
    std::vector<Attribute> slots;
    std::size_t count = 0;

    void clear() noexcept { count = 0; }
    std::size_t size() const noexcept { return count; }
    void push_back(const Attribute& attribute) {
        if (count == slots.size()) [[unlikely]] grow();
        slots[count++] = attribute;
    }
    // Sizes run 8, 16, 32 and so on, up to the 4096 slots that k_max_attributes lets
    // read_start_tag fill.
    [[gnu::noinline]] void grow() { slots.resize(std::max<std::size_t>(8, slots.size() * 2)); }
    const Attribute& operator[](std::size_t i) const noexcept { return slots[i]; }
    const Attribute* begin() const noexcept { return slots.data(); }
    const Attribute* end() const noexcept { return slots.data() + count; }
    std::span<const Attribute> view() const noexcept { return {slots.data(), count}; }
};

}  // namespace

struct Tokenizer::State {
    std::unique_ptr<core::InputSource> source;
    std::size_t read_size;
    std::vector<char> buf;
    // pos <= end <= buf.size() holds throughout; the bytes in [pos, end) have been read but not
    // yet used.
    std::size_t pos = 0;     // first unconsumed byte
    std::size_t end = 0;     // end of the bytes read
    // Adding an index into buf to this gives a document offset. It grows in discard by the number
    // of bytes dropped.
    std::uint64_t base = 0;  // offset of buf[0]
    // Set once the source returns no bytes, after which more stops asking it. switch_to_decoder
    // clears it, because the decoder is a new source.
    bool eof = false;
    bool started = false;
    // True until the first event that starts at a real byte; an encoding label is acted on only in
    // a declaration that is this event.
    bool first_event = true;
    // A byte-order mark was found, so the declaration's encoding label is not acted on.
    bool bom = false;
    bool decoded = false;
    // A view, so whatever is assigned must outlive the tokenizer: it is one of the k_utf constants
    // or a name from the label table.
    std::string_view encoding = k_utf8;

    // Where buf[0] lies: lines before it, characters since the last line feed.
    std::uint64_t lines_before = 0;
    std::uint64_t column_before = 0;

    NameStack open_names;
    AttributeList attributes;
    // Holds views into buf that go stale with the next read, so check_duplicates empties it before
    // each use.
    std::unordered_set<std::string_view> seen_names;

    // The last event was an unfinished piece: the next step continues with piece_kind instead of
    // looking at the byte at pos.
    bool in_piece = false;
    EventKind piece_kind = EventKind::comment;

    bool capturing = false;
    bool capture_overflow = false;
    std::uint64_t capture_start = 0;
    std::size_t capture_limit = 0;
    // The captured bytes that discard has already dropped from buf. The rest are still in buf and
    // are added by take_capture.
    std::string capture;

    // A read size of 0 is raised to 1, since a read of no bytes would be taken for the end of the
    // input. The buffer is at least one read long; read_size is declared before buf, so it is
    // already set when buf is sized.
    State(std::unique_ptr<core::InputSource> s, std::size_t rs)
        : source(std::move(s)), read_size(std::max<std::size_t>(rs, 1)), buf(std::max(k_initial_buffer_bytes, read_size)) {}

    std::uint64_t offset() const noexcept { return base + pos; }

    // Counts from the totals kept for buf[0] up to `at`, so the cost is a scan of the buffered
    // bytes before it, not of the document.
    core::SourcePosition position_of(std::uint64_t at) const {
        core::SourcePosition position;
        position.byte_offset = at;
        // An offset before the buffer is taken as its first byte and one past the read bytes as
        // their end, so the scan stays inside buf.
        std::size_t upto = at <= base ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(at - base, end));
        std::uint64_t lines = lines_before;
        std::size_t line_start = 0;
        bool newline = false;
        for (const char* p = buf.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buf.data() + upto - p))) != nullptr;) {
            ++lines;
            ++p;
            line_start = static_cast<std::size_t>(p - buf.data());
            newline = true;
            if (line_start >= upto) break;
        }
        std::uint64_t chars = core::count_chars(std::string_view(buf.data() + line_start, upto - line_start));
        position.line = lines + 1;
        // column_before matters only while still on the line buf[0] lies in. With column_before 10
        // and 5 characters before `at`, the column is 16; if a line feed comes first and 5
        // characters follow it, the column is 6.
        position.column = (newline ? chars : column_before + chars) + 1;
        return position;
    }

    std::string where(std::uint64_t at) const {
        core::SourcePosition p = position_of(at);
        return " at line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
    }

    // The position goes both into the message and, as an empty span at `at`, into the error
    // itself.
    core::Error error(std::string description, std::uint64_t at) const {
        core::SourcePosition p = position_of(at);
        core::Error e = syntax_error(description + where(at));
        e.span = core::SourceSpan{at, at, p, p};
        return e;
    }

    // Drops the consumed bytes [0, pos) from the buffer.
    void discard() {
        // Everything below reads the bytes about to go, so the counts and the capture must be
        // brought up to date before memmove overwrites them.
        if (pos == 0) return;
        std::string_view gone(buf.data(), pos);
        const char* last_newline = static_cast<const char*>(memrchr(gone.data(), '\n', gone.size()));
        if (last_newline == nullptr) {
            // No line feed was dropped, so buf[0] moves further along the same line and the count
            // adds up instead of starting again.
            column_before += core::count_chars(gone);
        } else {
            for (const char* p = gone.data(); (p = static_cast<const char*>(std::memchr(p, '\n', last_newline + 1 - p))) != nullptr; ++p) {
                ++lines_before;
            }
            column_before = core::count_chars(std::string_view(last_newline + 1, gone.data() + gone.size() - last_newline - 1));
        }
        // Only what lies at or after the capture's start is saved. With base 100, pos 50 and a
        // capture from 120, `from` is 20 and 30 bytes are appended; at the next discard base is
        // past 120 and `from` is 0.
        if (capturing && !capture_overflow && base + pos > capture_start) {
            std::size_t from = capture_start > base ? static_cast<std::size_t>(capture_start - base) : 0;
            std::size_t length = pos - from;
            if (capture.size() + length > capture_limit) {
                // Once over the limit the capture cannot succeed, so its memory is released and
                // later bytes are not collected; take_capture then returns false.
                capture_overflow = true;
                capture.clear();
                capture.shrink_to_fit();
            } else {
                capture.append(buf.data() + from, length);
            }
        }
        // Every index and view into buf taken before this is off by the old pos, except indexes
        // counted from pos itself.
        std::memmove(buf.data(), buf.data() + pos, end - pos);
        base += pos;
        end -= pos;
        pos = 0;
    }

    // Reads more bytes after `end`; false at the end of the input.
    core::Result<bool, core::Error> more() {
        if (eof) return false;
        // Space is made first by dropping consumed bytes. Only when the unfinished construct
        // starts at buf[0] and fills the buffer does it double, for example from 65536 to 131072
        // bytes. Either way views into buf are no longer valid.
        if (end == buf.size()) {
            if (pos > 0) {
                discard();
            } else {
                buf.resize(buf.size() * 2);
            }
        }
        // At least 1, because the step above has left room and read_size is not 0; a result of 0
        // can therefore mean the end of the input.
        std::size_t want = std::min(read_size, buf.size() - end);
        auto n = source->read(buf.data() + end, want);
        if (!n) {
            // A failed read is reported as a document fault without a position; the system's error
            // number is kept in os_error.
            core::Error e = syntax_error("cannot read the document: " + core::os_error_text(n.error()));
            e.os_error = n.error();
            return core::err(std::move(e));
        }
        if (n.value() == 0) {
            eof = true;
            return false;
        }
        end += n.value();
        return true;
    }

    // At least `count` bytes from pos; false when the input ends first.
    core::Result<bool, core::Error> need(std::size_t count) {
        // Counted anew each time round, since more may change both pos and end.
        while (end - pos < count) {
            VEMRA_TRY_ASSIGN(bool got, more());
            if (!got) return false;
        }
        return true;
    }

    // The step of every scan that runs out of buffered bytes inside a
    // construct: read more, or fail at the end of the input with
    // "unexpected end of file inside <construct>" at `at`.
    core::Status more_inside(std::string_view construct, std::uint64_t at) {
        VEMRA_TRY_ASSIGN(bool got, more());
        if (!got) return core::err(error("unexpected end of file inside " + std::string(construct), at));
        return {};
    }

    core::Status switch_to_decoder(std::string_view name, std::uint64_t at) {
        // The bytes already read but not consumed are still in the old encoding. They go to the
        // decoder as its prefix, to be decoded before anything it reads from the source.
        std::string prefix(buf.data() + pos, end - pos);
        auto decoder = make_decoder(name, std::move(prefix), std::move(source));
        if (!decoder) return core::err(error(decoder.error(), at));
        source = std::move(decoder).value();
        // Forgets the undecoded bytes, which will come back through the decoder as UTF-8. The
        // bytes before pos are left as they are, so a declaration event's content stays valid.
        end = pos;
        // The old source may already have ended while its last bytes wait in the prefix; with eof
        // still set they would not be read.
        eof = false;
        decoded = true;
        encoding = name;
        return {};
    }

    // The byte-order mark, or the first bytes of UTF-16 without one.
    core::Status start() {
        started = true;
        // Fewer than four bytes are no error here, so the false result is ignored; only a failed
        // read stops the step.
        VEMRA_TRY(need(4));
        std::size_t have = end - pos;
        // A position past the input gives 0x100, which equals no byte value, so a short document
        // cannot match a pattern by accident.
        auto byte = [&](std::size_t i) { return i < have ? static_cast<unsigned char>(buf[pos + i]) : 0x100u; };
        if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
            bom = true;
            // The mark is skipped but still counted: the first event of such a document starts at
            // offset 3.
            pos += 3;
            return {};
        }
        std::string_view utf16;
        std::size_t skip = 0;
        if (byte(0) == 0xFF && byte(1) == 0xFE) {
            utf16 = k_utf16le;
            skip = 2;
        } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
            utf16 = k_utf16be;
            skip = 2;
        } else if (byte(0) == '<' && byte(1) == 0 && byte(2) == '?' && byte(3) == 0) {
            // "<?" in UTF-16 without a mark. Nothing is skipped, because these bytes are the start
            // of the declaration and must be decoded.
            utf16 = k_utf16le;
        } else if (byte(0) == 0 && byte(1) == '<' && byte(2) == 0 && byte(3) == '?') {
            utf16 = k_utf16be;
        }
        if (utf16.empty()) return {};
        bom = skip != 0;
        pos += skip;
        VEMRA_TRY(switch_to_decoder(utf16, 0));
        // Offsets count the decoded bytes from here.
        base = 0;
        // Empties the buffer, including the skipped mark, so that the first decoded byte lands in
        // buf[0] at offset 0.
        pos = end = 0;
        return {};
    }

    void push_name(std::string_view name) { open_names.push(name); }
    std::string_view top_name() const noexcept { return open_names.top(); }
    void pop_name() noexcept { open_names.pop(); }

    // The event being read, built in place: a caller reads its fields where
    // they were stored instead of a copy handed back through a result.
    Event current;

    Event& make(EventKind kind, std::uint64_t start_offset) noexcept {
        // Restores the defaults, `complete` and `matched` among them, so a scanner sets only what
        // differs. It also ends the use of the previous event's fields.
        current = Event{};
        current.kind = kind;
        current.start = start_offset;
        return current;
    }

    // The dispatch of every event, with the one for markup, inlined into the
    // public steps: a call and a frame fewer per event.
    [[gnu::always_inline]] core::Status next() {
        if (!started) VEMRA_TRY(start());
        if (in_piece) {
            // scan_piece left pos at its cut, so this piece starts exactly where the last one
            // ended.
            Event& event = make(piece_kind, offset());
            if (piece_kind == EventKind::processing_instruction) event.name = piece_target;
            return scan_piece(event);
        }
        if (pos == end) {
            VEMRA_TRY_ASSIGN(bool got, more());
            if (!got) {
                Event& event = make(EventKind::end_of_file, offset());
                // An empty event at the end of the document. Elements still open are not reported
                // here; depth() tells the caller about them.
                event.end = event.start;
                return {};
            }
        }
        // Reached only when there is a byte to look at and no piece is pending. White space before
        // a declaration already uses up the flag, as a text event.
        bool first = std::exchange(first_event, false);
        char c = buf[pos];
        if (c == '<') return markup(first);
        if (c == '&') return reference();
        return text();
    }

    [[gnu::always_inline]] core::Status text() {
        Event& event = make(EventKind::text, offset());
        // Bytes of this event already searched, counted from pos, so it stays right when more
        // moves the buffer.
        std::size_t scan = 0;
        while (true) {
            const std::size_t have = end - pos;
            const std::size_t stop = scan + find_any(buf.data() + pos + scan, have - scan, '<', '&', '<', '&');
            if (stop < have) return finish_text(event, stop, true);
            scan = have;
            // Enough text without a stop: it is handed out as an unfinished piece, less a UTF-8
            // sequence cut by the buffer's end. The bytes held back begin the next text event.
            if (scan >= k_text_piece_bytes) return finish_text(event, utf8_cut(buf.data() + pos, scan), false);
            VEMRA_TRY_ASSIGN(bool got, more());
            // Text may run to the end of the input, so unlike the other scanners this one does not
            // fail there.
            if (!got) return finish_text(event, end - pos, true);
        }
    }

    // The content is taken before pos moves. The bytes stay in place until a later read or shrink,
    // which is what keeps the view valid for the caller.
    core::Status finish_text(Event& event, std::size_t length, bool complete) {
        event.content = std::string_view(buf.data() + pos, length);
        event.complete = complete;
        pos += length;
        event.end = offset();
        return {};
    }

    core::Status reference() {
        std::uint64_t at = offset();
        std::size_t scan = 1;
        while (true) {
            while (pos + scan < end) {
                char c = buf[pos + scan];
                if (c == ';') {
                    std::string_view body(buf.data() + pos + 1, scan - 1);
                    // Only "&;" and "&#;" are refused here. A body such as "#zz" becomes a
                    // char_ref event, and parse_char_reference rejects it if the caller asks for
                    // its value.
                    if (body.empty() || body == "#") return core::err(error("empty reference", at));
                    Event& event = make(body[0] == '#' ? EventKind::char_ref : EventKind::entity_ref, at);
                    event.name = body;
                    pos += scan + 1;
                    event.end = offset();
                    return {};
                }
                if (is_space(c) || c == '<' || c == '&') {
                    return core::err(error("'&' is not followed by a reference ending in ';'", at));
                }
                // Tested after the ';', so a body of exactly 4096 bytes passes, with its ';' at
                // index 4097, and one byte more fails.
                if (scan > k_max_name_bytes) {
                    return core::err(error("XML reference exceeds the " + std::to_string(k_max_name_bytes) + "-byte limit", at));
                }
                ++scan;
            }
            VEMRA_TRY(more_inside("a reference", at));
        }
    }

    [[gnu::always_inline]] core::Status markup(bool first) {
        // Taken before any read: base and pos may both change in a read, but their sum does not.
        std::uint64_t at = offset();
        while (end - pos < 2) VEMRA_TRY(more_inside("a tag", at));
        char c = buf[pos + 1];
        if (c == '/') return end_tag(at);
        if (c == '?') return processing_instruction(at, first);
        if (c == '!') return bang(at);
        return start_tag(at);
    }

    core::Error limit_error(const char* what, std::uint64_t at) const {
        return error(std::string(what) + " exceeds the " + std::to_string(k_max_markup_bytes) + "-byte limit", at);
    }

    // Index of the '>' closing the tag at pos, quotes respected.
    core::Result<std::size_t, core::Error> tag_end(std::uint64_t at) {
        // Both live outside the loop, so after a read the scan goes on at the same byte, still
        // inside or outside quotes as it was.
        std::size_t scan = 1;
        char quote = 0;
        while (true) {
            const char* tag = buf.data() + pos;
            const std::size_t have = end - pos;
            while (scan < have) {
                if (quote != 0) {
                    scan += find_any(tag + scan, have - scan, quote, '<', quote, '<');
                    if (scan == have) break;
                    // The offset is that of the '<' itself, not of the tag.
                    if (tag[scan] == '<') return core::err(error("'<' in an attribute value", base + pos + scan));
                    quote = 0;
                    ++scan;
                    continue;
                }
                scan += find_any(tag + scan, have - scan, '>', '"', '\'', '<');
                if (scan == have) break;
                const char c = tag[scan];
                if (c == '>') {
                    if (scan > k_max_markup_bytes) return core::err(limit_error("XML tag", at));
                    return scan;
                }
                if (c == '<') return core::err(error("'<' inside a tag", base + pos + scan));
                quote = c;
                ++scan;
            }
            // Checked before each further read too, so a tag that is not closed cannot make the
            // buffer grow without bound.
            if (scan > k_max_markup_bytes) return core::err(limit_error("XML tag", at));
            VEMRA_TRY(more_inside("a tag", at));
        }
    }

    // The name and attributes of the start tag at pos, read in one pass over
    // its first `limit` bytes, by one routine on both paths. The quick path
    // (`Full` false) reads the bytes already buffered and gives up (false) at
    // anything but a complete, well-formed tag within the limits, leaving it
    // to the full path; that one runs once tag_end has found the tag's '>' at
    // `limit`, so it names the tag's faults in their order. `close` is the
    // index of the '>'.
    template <bool Full>
    using TagRead = std::conditional_t<Full, core::Result<bool, core::Error>, bool>;

    template <bool Full>
    [[gnu::always_inline]] TagRead<Full> read_start_tag(std::size_t limit, std::uint64_t at, std::string_view& name,
                                                        std::size_t& close, bool& empty) {
        // Nothing in this routine reads from the source, so the pointer holds to its end, and so
        // do the name and attribute views made from it.
        const char* tag = buf.data() + pos;
        // A fault: the quick path gives up, the full path reports it.
        auto fault = [](auto&& report) -> TagRead<Full> {
            // The report is a callable so that the quick path, which may only have run out of
            // buffered bytes, does not build a message nobody sees.
            if constexpr (Full) {
                return core::err(report());
            } else {
                return false;
            }
        };
        std::size_t i = 1;
        while (i < limit && !ends_name(tag[i])) ++i;
        name = std::string_view(tag + 1, i - 1);
        if (name.empty()) return fault([&] { return error("an element name is expected after '<'", at); });
        if (name.size() > k_max_name_bytes) return fault([&] { return name_limit(at); });
        // Also drops the attributes that the quick path stored before it gave up on this same tag.
        attributes.clear();
        while (true) {
            const bool spaced = skip_spaces(tag, i, limit);
            if (i == limit) {
                if constexpr (!Full) return false;  // the tag goes on past the buffered bytes
                close = limit;
                break;
            }
            if (tag[i] == '>') {
                close = i;
                break;
            }
            if (tag[i] == '/') {
                // The full path's limit is the index of the '>' itself, so for "<a/>" it is 3 and
                // the '/' at 2 fits. The quick path's limit is the end of the buffered bytes, so
                // it has to look at the next byte.
                const bool closes = Full ? i + 1 == limit : i + 1 < limit && tag[i + 1] == '>';
                if (!closes) return fault([&] { return error("'/' in a tag is not followed by '>'", base + pos + i); });
                close = i + 1;
                empty = true;
                break;
            }
            // Refuses two attributes run together, such as a="1"b="2"; the offset is that of the
            // second name.
            if (!spaced) return fault([&] { return error("white space is expected before an attribute", base + pos + i); });
            const std::size_t name_start = i;
            while (i < limit && !ends_name(tag[i])) ++i;
            const std::string_view attribute_name(tag + name_start, i - name_start);
            if (attribute_name.empty()) return fault([&] { return error("an attribute name is expected", base + pos + i); });
            if (attribute_name.size() > k_max_name_bytes) return fault([&] { return name_limit(base + pos + name_start); });
            while (i < limit && is_space(tag[i])) ++i;
            if (i == limit || tag[i] != '=') {
                return fault([&] { return error("attribute " + quoted(attribute_name) + " has no value", base + pos + name_start); });
            }
            ++i;
            while (i < limit && is_space(tag[i])) ++i;
            if (i == limit || (tag[i] != '"' && tag[i] != '\'')) {
                return fault(
                    [&] { return error("the value of attribute " + quoted(attribute_name) + " is not quoted", base + pos + i); });
            }
            const char quote = tag[i];
            const std::size_t value_start = i + 1;
            // On the full path tag_end has checked the quotes: the value ends before the '>'.
            const std::size_t value_end = value_start + find_any(tag + value_start, limit - value_start, quote, '<');
            if constexpr (!Full) {
                // The value runs past the buffered bytes or holds a '<'; tag_end then reads on or
                // reports it.
                if (value_end == limit || tag[value_end] != quote) return false;
            }
            // Tested before storing, so 4096 attributes are accepted and the next one fails.
            if (attributes.size() == k_max_attributes) {
                return fault([&] {
                    return error("XML element has more than " + std::to_string(k_max_attributes) + " attributes", at);
                });
            }
            attributes.push_back({attribute_name, std::string_view(tag + value_start, value_end - value_start)});
            i = value_end + 1;
        }
        // A tag over the size limit is refused here only as quick; tag_end then finds it again and
        // reports the limit.
        if constexpr (!Full) return close <= k_max_markup_bytes;
        return true;
    }

    core::Status start_tag(std::uint64_t at) {
        std::string_view name;
        std::size_t close = 0;
        bool empty = false;
        // The first try costs a single pass for a tag that is wholly buffered. If it fails,
        // tag_end may read and so move the buffer, and the second pass sets the name and every
        // attribute again.
        if (!read_start_tag<false>(end - pos, at, name, close, empty)) {
            // The quick path sets this before it can still fail on the size limit.
            empty = false;
            VEMRA_TRY_ASSIGN(std::size_t limit, tag_end(at));
            VEMRA_TRY(read_start_tag<true>(limit, at, name, close, empty));
        }
        if (attributes.size() >= 2) VEMRA_TRY(check_duplicates(buf.data() + pos));
        Event& event = make(empty ? EventKind::empty : EventKind::start, at);
        if (!empty) {
            // An empty element is not pushed, so it is allowed even with 1024 elements open; a
            // start tag there is refused.
            if (open_names.size() == k_max_depth) {
                return core::err(error("XML element nesting exceeds the " + std::to_string(k_max_depth) + "-level limit", at));
            }
            push_name(name);
        }
        event.name = name;
        pos += close + 1;
        event.end = offset();
        return {};
    }

    core::Error name_limit(std::uint64_t at) const {
        return error("XML name exceeds the " + std::to_string(k_max_name_bytes) + "-byte limit", at);
    }

    core::Status check_duplicates(const char* tag) {
        auto duplicate = [&](const Attribute& attribute) {
            // Attribute names are views into the tag, so their distance from its first byte gives
            // the document offset.
            std::uint64_t at = base + pos + static_cast<std::uint64_t>(attribute.name.data() - tag);
            return core::err(error("duplicate attribute " + quoted(attribute.name), at));
        };
        if (attributes.size() <= k_quadratic_duplicate_check) {
            for (std::size_t a = 1; a < attributes.size(); ++a) {
                for (std::size_t b = 0; b < a; ++b) {
                    // `a` is the later of the two, so the error points at the repetition and not
                    // at the first use.
                    if (attributes[a].name == attributes[b].name) return duplicate(attributes[a]);
                }
            }
            return {};
        }
        // Both ways report the same attribute: the first one whose name has occurred before it.
        seen_names.clear();
        for (const Attribute& attribute : attributes) {
            if (!seen_names.insert(attribute.name).second) return duplicate(attribute);
        }
        return {};
    }

    // "</name>" closing the innermost open element, when it is all in the
    // buffer: its name needs no scan, only a compare. Anything else (space
    // before '>', another name, a tag cut by the buffer end) takes the full path.
    bool closes_top(std::uint64_t at) {
        // Each return of false comes before anything is changed, so end_tag can start over from
        // the same pos.
        if (open_names.empty()) return false;
        const std::string_view top = top_name();
        const std::size_t close = 2 + top.size();
        // `close` is where the '>' must be: for an open "abc" that is 2 + 3 = 5, as in "</abc>".
        // The length test comes first, so that byte has been read, and so have all those of the
        // name before it.
        if (end - pos <= close || buf[pos + close] != '>') return false;
        if (!detail::same_bytes(buf.data() + pos + 2, top.data(), top.size())) return false;
        Event& event = make(EventKind::end, at);
        // The view is taken from the buffer and not from the name stack, whose bytes the next
        // start tag may overwrite.
        event.name = std::string_view(buf.data() + pos + 2, top.size());
        pop_name();
        pos += close + 1;
        event.end = offset();
        return true;
    }

    core::Status end_tag(std::uint64_t at) {
        if (closes_top(at)) return {};
        std::size_t scan = 2;
        while (true) {
            const std::size_t have = end - pos;
            const std::size_t found = scan + find_any(buf.data() + pos + scan, have - scan, '>', '>', '>', '>');
            if (found < have) {
                scan = found;
                if (scan > k_max_markup_bytes) return core::err(limit_error("XML tag", at));
                break;
            }
            // The bytes up to here hold no '>', so the search resumes after them once more have
            // been read.
            scan = end - pos;
            if (scan > k_max_markup_bytes) return core::err(limit_error("XML tag", at));
            VEMRA_TRY(more_inside("a tag", at));
        }
        const char* tag = buf.data() + pos;
        std::size_t i = 2;
        while (i < scan && !ends_name(tag[i])) ++i;
        std::string_view name(tag + 2, i - 2);
        if (name.empty()) return core::err(error("an element name is expected after '</'", at));
        while (i < scan && is_space(tag[i])) ++i;
        // Only white space may stand between the name and the '>'. For "</a b>" the name ends at
        // 3, the space is skipped and the error points at 'b', index 4.
        if (i != scan) return core::err(error("unexpected characters in the end tag of " + quoted(name), base + pos + i));
        Event& event = make(EventKind::end, at);
        event.name = name;
        // With nothing open the tag is still delivered, marked as unmatched; a wrong name while
        // elements are open is an error.
        if (open_names.empty()) {
            event.matched = false;
        } else if (top_name() != name) {
            return core::err(error("end tag " + quoted(name) + " does not match the start tag " + quoted(top_name()), at));
        } else {
            pop_name();
        }
        pos += scan + 1;
        event.end = offset();
        return {};
    }

    core::Status bang(std::uint64_t at) {
        static constexpr std::string_view comment = "<!--";
        static constexpr std::string_view cdata = "<![CDATA[";
        static constexpr std::string_view doctype = "<!DOCTYPE";
        // Nine bytes, the length of both longer openings, settle which construct this is. A false
        // result is ignored because a short comment at the end of the file has fewer.
        VEMRA_TRY(need(cdata.size()));
        std::string_view head(buf.data() + pos, std::min(end - pos, cdata.size()));
        if (head.starts_with(comment)) {
            pos += comment.size();
            Event& event = make(EventKind::comment, at);
            return scan_piece(event);
        }
        if (head.starts_with(cdata)) {
            pos += cdata.size();
            Event& event = make(EventKind::cdata, at);
            return scan_piece(event);
        }
        if (head.starts_with(doctype)) return doctype_declaration(at, doctype.size());
        // Input that ends in "<!DOC" could still have become a doctype and is reported as cut
        // short, while "<!ELEMENT" matches no opening and is unknown markup.
        if (head.size() < comment.size() || cdata.starts_with(head) || doctype.starts_with(head)) {
            return core::err(error("unexpected end of file inside markup", at));
        }
        return core::err(error("unknown markup after '<!'", at));
    }

    // Content up to the terminator of `event.kind`, in pieces of at most
    // about k_text_piece_bytes; pos is at the first content byte.
    core::Status scan_piece(Event& event) {
        std::string_view terminator = terminator_of(event.kind);
        std::size_t scan = 0;
        while (true) {
            // Built again in each round, since a read can move or replace the buffer.
            std::string_view window(buf.data() + pos, end - pos);
            std::size_t found = window.find(terminator, scan);
            if (found != std::string_view::npos) {
                event.content = window.substr(0, found);
                event.complete = true;
                in_piece = false;
                pos += found + terminator.size();
                event.end = offset();
                return {};
            }
            // The last bytes may be the start of the terminator. For "-->" two are kept back, so a
            // "--" at the end of the buffer is joined with a '>' from the next read.
            std::size_t keep = terminator.size() - 1;
            if (window.size() >= k_text_piece_bytes) {
                // The window holds at least 65536 bytes here, so the subtraction cannot wrap.
                std::size_t cut = utf8_cut(window.data(), window.size() - keep);
                event.content = window.substr(0, cut);
                event.complete = false;
                // Makes the next step come straight back here, with content starting at the cut;
                // text such as '<' there is not taken for markup.
                in_piece = true;
                piece_kind = event.kind;
                pos += cut;
                event.end = offset();
                return {};
            }
            // Searches the kept-back bytes again after the read, and no others.
            scan = window.size() > keep ? window.size() - keep : 0;
            VEMRA_TRY(more_inside(construct_name(event.kind), event.start));
        }
    }

    core::Status processing_instruction(std::uint64_t at, bool first) {
        std::size_t scan = 2;
        while (true) {
            while (pos + scan < end && !is_space(buf[pos + scan]) && buf[pos + scan] != '?') {
                if (scan - 2 > k_max_name_bytes) return core::err(name_limit(at));
                ++scan;
            }
            if (pos + scan < end) break;
            VEMRA_TRY(more_inside("a processing instruction", at));
        }
        // A copy, because pos is about to move past the target and a later read may then drop it
        // from the buffer.
        std::string target(buf.data() + pos + 2, scan - 2);
        if (target.empty()) return core::err(error("a processing-instruction target is expected after '<?'", at));
        // The match is exact: "xml-stylesheet" and "XML" stay ordinary processing instructions.
        // pos is still at the '<', where declaration expects it.
        if (target == "xml") return declaration(at, first);
        // The white space between target and content belongs to neither. For "<?a?>" pos stops at
        // the '?' and the content is empty.
        pos += scan;
        while (true) {
            while (pos < end && is_space(buf[pos])) ++pos;
            if (pos < end) break;
            VEMRA_TRY(more_inside("a processing instruction", at));
        }
        Event& event = make(EventKind::processing_instruction, at);
        // The name is set after the scan; for later pieces next() takes it from piece_target.
        VEMRA_TRY(scan_piece(event));
        // The target is kept beside the content: the buffer may have moved.
        piece_target = std::move(target);
        event.name = piece_target;
        return {};
    }
    std::string piece_target;

    core::Status declaration(std::uint64_t at, bool first) {
        std::size_t body = 5;  // after "<?xml"
        std::size_t scan = body;
        std::size_t close;
        while (true) {
            std::string_view window(buf.data() + pos, end - pos);
            close = window.find("?>", scan);
            if (close != std::string_view::npos) {
                if (close > k_max_markup_bytes) return core::err(limit_error("XML declaration", at));
                break;
            }
            // Steps back one byte, in case the buffer ends between the '?' and the '>'.
            scan = window.size() > 1 ? window.size() - 1 : 0;
            if (scan > k_max_markup_bytes) return core::err(limit_error("XML declaration", at));
            VEMRA_TRY(more_inside("the XML declaration", at));
        }
        Event& event = make(EventKind::declaration, at);
        event.content = std::string_view(buf.data() + pos + body, close - body);
        // Runs for every declaration, so a malformed one fails even where its encoding is not
        // used.
        VEMRA_TRY_ASSIGN(std::string_view label, declared_encoding(event.content, at));
        pos += close + 2;
        event.end = offset();
        // A byte-order mark or a decoder already in use outranks the label, which is then not even
        // looked up. An empty or absent label leaves the document as UTF-8.
        if (first && !bom && !decoded && !label.empty()) {
            std::optional<std::string_view> name = encoding_for_label(label);
            if (!name) return core::err(error("unknown XML encoding label " + quoted(label), at));
            // A UTF-16 label cannot describe bytes that were just read as
            // ASCII: such a document is read as UTF-8.
            if (*name != k_utf8 && is_ascii_compatible(*name)) VEMRA_TRY(switch_to_decoder(*name, at));
        }
        return {};
    }

    // The encoding pseudo-attribute of a declaration's body ("" when none).
    core::Result<std::string_view, core::Error> declared_encoding(std::string_view body, std::uint64_t at) const {
        std::size_t i = 0;
        std::string_view found;
        while (true) {
            // Each pseudo-attribute needs white space before it, the first one included.
            bool spaced = false;
            while (i < body.size() && is_space(body[i])) {
                ++i;
                spaced = true;
            }
            if (i == body.size()) return found;
            std::size_t name_start = i;
            while (i < body.size() && !ends_name(body[i])) ++i;
            std::string_view name = body.substr(name_start, i - name_start);
            while (i < body.size() && is_space(body[i])) ++i;
            bool has_value = !name.empty() && spaced && i < body.size() && body[i] == '=';
            if (has_value) {
                ++i;
                while (i < body.size() && is_space(body[i])) ++i;
                has_value = i < body.size() && (body[i] == '"' || body[i] == '\'');
            }
            // Anything short of a quoted value leaves npos, so one error covers a missing name,
            // '=', opening quote or closing quote.
            std::size_t close = has_value ? body.find(body[i], i + 1) : std::string_view::npos;
            if (close == std::string_view::npos) return core::err(error("malformed XML declaration", at));
            // A repeated encoding does not fail; the last one wins.
            if (name == "encoding") found = body.substr(i + 1, close - i - 1);
            i = close + 1;
        }
    }

    core::Status doctype_declaration(std::uint64_t at, std::size_t skip) {
        // Like `quote`, `in_subset` and `inner_end`, kept across reads, so the scan resumes in the
        // state it stopped in.
        std::size_t scan = skip;
        char quote = 0;
        bool in_subset = false;
        std::string_view inner_end;  // "-->" or "?>" while inside a comment or PI of the subset
        while (true) {
            while (pos + scan < end) {
                std::string_view rest(buf.data() + pos + scan, end - pos - scan);
                char c = rest[0];
                // The order of the tests matters: inside a comment or processing instruction of
                // the subset, quotes and brackets mean nothing, and inside a quoted literal
                // neither do '[', ']', '<' and '>'. In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted
                // "]>" is passed over and the last '>' ends the doctype.
                if (!inner_end.empty()) {
                    if (rest.starts_with(inner_end)) {
                        scan += inner_end.size();
                        inner_end = {};
                        continue;
                    }
                    // Too few bytes to tell whether the terminator starts here, so more are read
                    // without moving scan.
                    if (rest.size() < inner_end.size()) break;
                } else if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (in_subset) {
                    if (c == ']') {
                        in_subset = false;
                    } else if (c == '<') {
                        // Four bytes are needed to recognise "<!--"; with fewer, the '<' is looked
                        // at again after a read.
                        if (rest.size() < 4) break;
                        if (rest.starts_with("<!--")) {
                            inner_end = "-->";
                            scan += 4;
                            continue;
                        }
                        if (rest.starts_with("<?")) {
                            inner_end = "?>";
                            scan += 2;
                            continue;
                        }
                    }
                } else if (c == '[') {
                    in_subset = true;
                } else if (c == '>') {
                    // Reached only outside quotes and the subset, so the '>' of a declaration
                    // within the brackets does not end the doctype.
                    if (scan > k_max_markup_bytes) return core::err(limit_error("XML doctype", at));
                    Event& event = make(EventKind::doctype, at);
                    event.content = std::string_view(buf.data() + pos + skip, scan - skip);
                    pos += scan + 1;
                    event.end = offset();
                    return {};
                }
                ++scan;
            }
            if (scan > k_max_markup_bytes) return core::err(limit_error("XML doctype", at));
            VEMRA_TRY(more_inside("the doctype", at));
        }
    }
};

Tokenizer::Tokenizer(std::unique_ptr<core::InputSource> source, TokenizerOptions options)
    : state_(std::make_unique<State>(std::move(source), options.read_size)) {}
// State lives on the heap and its buffer does not move with the handle, so an event's views
// survive the move. The tokenizer moved from has no state and must not be used, only assigned to
// or destroyed.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

core::Result<Event, core::Error> Tokenizer::next() {
    VEMRA_TRY(state_->next());
    // Copies the event's fields, but its views still point into the tokenizer and last only until
    // the next call.
    return state_->current;
}
core::Status Tokenizer::advance() { return state_->next(); }
const Event& Tokenizer::event() const noexcept { return state_->current; }
std::span<const Attribute> Tokenizer::attributes() const noexcept { return state_->attributes.view(); }
std::uint64_t Tokenizer::offset() const noexcept { return state_->offset(); }
std::size_t Tokenizer::depth() const noexcept { return state_->open_names.size(); }
std::string_view Tokenizer::encoding() const noexcept { return state_->encoding; }
bool Tokenizer::decoded() const noexcept { return state_->decoded; }
core::SourcePosition Tokenizer::position_of(std::uint64_t offset) const { return state_->position_of(offset); }
std::string Tokenizer::where(std::uint64_t offset) const { return state_->where(offset); }

void Tokenizer::begin_capture(std::uint64_t offset, std::size_t limit) {
    State& s = *state_;
    s.capturing = true;
    s.capture_overflow = false;
    s.capture_start = offset;
    s.capture_limit = limit;
    // Starts empty: the bytes from `offset` on are still in the buffer and are collected as they
    // are dropped, or at the end by take_capture.
    s.capture.clear();
}

bool Tokenizer::take_capture(std::uint64_t end, std::string& out) {
    State& s = *state_;
    s.capturing = false;
    if (s.capture_overflow) return false;
    // If the capture starts before base, discard has already saved the part up to base, and the
    // rest begins at buf[0].
    std::size_t from = s.capture_start > s.base ? static_cast<std::size_t>(s.capture_start - s.base) : 0;
    std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(end - s.base, s.end));
    std::size_t tail = to > from ? to - from : 0;
    // The limit is tested again, because bytes still in the buffer were not counted by discard. On
    // failure `out` is left as it was.
    if (s.capture.size() + tail > s.capture_limit) return false;
    out = std::move(s.capture);
    out.append(s.buf.data() + from, tail);
    s.capture = std::string();
    return true;
}

std::uint64_t Tokenizer::offset_of(std::string_view part) const noexcept {
    const State& s = *state_;
    const char* begin = s.buf.data();
    // A processing instruction's target is a copy outside buf, so it has no offset of its own
    // here; such a view gets the offset of the next event.
    if (part.data() < begin || part.data() > begin + s.end) return s.offset();
    return s.base + static_cast<std::uint64_t>(part.data() - begin);
}

void Tokenizer::end_capture() noexcept {
    state_->capturing = false;
    // Keeps the string's memory for the next capture; the overflow flag is reset by begin_capture.
    state_->capture.clear();
}

bool Tokenizer::buffered(std::uint64_t start, std::uint64_t end, std::string_view& out) const noexcept {
    const State& s = *state_;
    // Testing `start` against base first keeps the subtraction below from wrapping. Consumed bytes
    // count as buffered until a read or shrink drops them.
    if (start < s.base || end < start || end > s.base + s.end) return false;
    out = std::string_view(s.buf.data() + (start - s.base), static_cast<std::size_t>(end - start));
    return true;
}

void Tokenizer::shrink() {
    State& s = *state_;
    if (s.buf.size() <= k_shrink_above_bytes) return;
    // Drops the current event's bytes, so its views and attributes must not be used after a call
    // that shrinks. Line counts and a capture are kept up to date by discard.
    s.discard();
    // s.end is now the number of unread bytes. They must all fit, and the buffer stays at least
    // one read long.
    std::size_t size = std::max({k_initial_buffer_bytes, s.read_size, s.end});
    std::vector<char> smaller(s.buf.begin(), s.buf.begin() + static_cast<std::ptrdiff_t>(s.end));
    smaller.resize(size);
    s.buf = std::move(smaller);
}

}  // namespace vemra::xml
