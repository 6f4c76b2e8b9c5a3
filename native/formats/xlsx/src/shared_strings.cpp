// The shared-strings reader: one pass of the tokenizer's events, keeping
// only the string items still open (an item can hold another). And the
// table over it: items read on demand, as length-prefixed records in memory
// until they outgrow their budget, then in an anonymous temporary file with
// the offset of every block of items kept.
#include "vemra/xlsx/shared_strings.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "vemra/core/temp_file.hpp"
#include "vemra/core/text.hpp"
#include "vemra/xlsx/detail/xml_steps.hpp"
#include "vemra/xlsx/errors.hpp"
#include "vemra/xlsx/sheet_rows.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::xlsx {

namespace {

constexpr std::uint32_t k_replacement = 0xFFFD;
// Blocks this large or smaller stay in the read cache, one per slot.
constexpr std::size_t k_cache_slots = 16;
constexpr std::size_t k_max_cached_block_bytes = 262144;
// A record: its length (at most three bytes) and a text of the longest, four bytes a character.
constexpr std::size_t k_max_record_bytes = 3 + 4 * k_max_cell_characters;

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape `_xHHHH_` at `at`, or -1 when none stands there.
std::int32_t escape_at(std::string_view text, std::size_t at) noexcept {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
    std::int32_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool high_surrogate(std::int32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(std::int32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::size_t characters(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void append_length(std::string& out, std::uint64_t length) {
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
}

std::uint64_t read_length(const char* data, std::size_t& position) noexcept {
    std::uint64_t length = 0;
    unsigned shift = 0;
    while (true) {
        const auto byte = static_cast<unsigned char>(data[position++]);
        length |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
        shift += 7;
    }
}

// An open string item: its element's depth, its text so far, and the run
// child open in it (its depth, and where its text began).
struct Item {
    std::size_t depth = 0;
    std::string text;
    std::size_t run_depth = 0;
    std::size_t run_start = 0;
};

}  // namespace

void append_unescaped(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = text.find("_x", i);
        if (next == std::string_view::npos) break;
        std::int32_t unit = escape_at(text, next);
        if (unit < 0) {
            out.append(text.substr(i, next + 1 - i));
            i = next + 1;
            continue;
        }
        out.append(text.substr(i, next - i));
        i = next + 7;
        std::uint32_t code_point = static_cast<std::uint32_t>(unit);
        if (high_surrogate(unit)) {
            const std::int32_t low = escape_at(text, i);
            if (low_surrogate(low)) {
                code_point = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00);
                i += 7;
            } else {
                code_point = k_replacement;
            }
        } else if (low_surrogate(unit)) {
            code_point = k_replacement;
        }
        core::append_utf8(out, code_point);
    }
    out.append(text.substr(i));
}

struct SharedStringReader::State {
    State(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options)
        : tokenizer(std::move(source), options) {}

    xml::Tokenizer tokenizer;
    detail::DocumentShape shape;
    std::size_t depth = 0;
    bool ended = false;
    // Where the XML since the last item (or the document's start) began.
    std::uint64_t record_start = 0;
    std::vector<Item> items;
    // The `t` element whose leading text is being taken (0: none).
    std::size_t capture_depth = 0;
    bool capture_open = false;
    // A piece of text ended with a carriage return that the next piece may pair with a line feed.
    bool pending_cr = false;
    bool item_done = false;
    std::string finished;

    core::Status step();
    void start_element(std::string_view local, bool empty);
    void end_element(std::string_view local, std::size_t at);
    bool capturing() const noexcept { return capture_depth != 0 && capture_open && depth == capture_depth; }
    void append_text(std::string_view text, bool continued);
};

void SharedStringReader::State::start_element(std::string_view local, bool empty) {
    // Any child node ends the leading text of the element being taken.
    if (capture_depth != 0 && depth == capture_depth) capture_open = false;
    const std::size_t at = depth + 1;
    if (local == "si") {
        items.push_back(Item{at, std::string(), 0, 0});
    } else if (!items.empty()) {
        Item& top = items.back();
        if (local == "t" && (at == top.depth + 1 || (top.run_depth != 0 && at == top.run_depth + 1))) {
            capture_depth = at;
            capture_open = true;
        } else if (local == "r" && at == top.depth + 1 && !empty) {
            top.run_depth = at;
            top.run_start = top.text.size();
        }
    }
    if (empty) {
        end_element(local, at);
    } else {
        depth = at;
    }
}

void SharedStringReader::State::end_element(std::string_view local, std::size_t at) {
    if (capture_depth == at) {
        capture_depth = 0;
        capture_open = false;
    }
    if (items.empty()) return;
    Item& top = items.back();
    if (top.run_depth == at) top.run_depth = 0;
    if (top.depth != at || local != "si") return;
    finished = std::move(top.text);
    items.pop_back();
    // A finished item takes the nodes before it out of its parent: an
    // enclosing item loses the texts before it, and so does a run it stands in.
    if (!items.empty()) {
        Item& parent = items.back();
        if (parent.depth + 1 == at) {
            parent.text.clear();
        } else if (parent.run_depth != 0 && parent.run_depth + 1 == at) {
            parent.text.resize(parent.run_start);
        }
    }
    item_done = true;
    record_start = tokenizer.event().end;
}

// Line ends as an XML parser reads them: CR LF and a lone CR become LF.
void SharedStringReader::State::append_text(std::string_view text, bool continued) {
    std::string& out = items.back().text;
    std::size_t i = 0;
    if (continued && !text.empty() && text[0] == '\n') i = 1;
    while (i < text.size()) {
        const std::size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, cr - i));
        out.push_back('\n');
        i = cr + 1;
        if (i < text.size() && text[i] == '\n') ++i;
    }
}

core::Status SharedStringReader::State::step() {
    VEMRA_TRY(shape.advance(tokenizer));
    const xml::Event& event = tokenizer.event();
    if (event.end - record_start > k_max_shared_string_xml_bytes) return core::err(shared_string_xml_limit_error());
    VEMRA_TRY(shape.check(tokenizer, event, depth));
    const bool continued = pending_cr;
    pending_cr = false;
    switch (event.kind) {
        case xml::EventKind::start:
        case xml::EventKind::empty:
            start_element(xml::local_name(event.name), event.kind == xml::EventKind::empty);
            return {};
        case xml::EventKind::end:
            end_element(xml::local_name(event.name), depth);
            depth -= 1;
            return {};
        case xml::EventKind::text:
        case xml::EventKind::cdata:
            if (capturing()) {
                append_text(event.content, continued);
                pending_cr = !event.complete && !event.content.empty() && event.content.back() == '\r';
            }
            return {};
        case xml::EventKind::entity_ref:
        case xml::EventKind::char_ref:
            if (capturing()) return detail::append_reference(tokenizer, event, items.back().text);
            if (depth != 0) {
                std::string ignored;
                return detail::append_reference(tokenizer, event, ignored);
            }
            return {};
        case xml::EventKind::comment:
        case xml::EventKind::processing_instruction:
            // A child node too: it ends the leading text.
            if (capture_depth != 0 && depth == capture_depth) capture_open = false;
            return {};
        default:
            ended = event.kind == xml::EventKind::end_of_file;
            return {};
    }
}

SharedStringReader::SharedStringReader(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options)
    : state_(std::make_unique<State>(std::move(source), options)) {}
SharedStringReader::SharedStringReader(SharedStringReader&&) noexcept = default;
SharedStringReader& SharedStringReader::operator=(SharedStringReader&&) noexcept = default;
SharedStringReader::~SharedStringReader() = default;

core::Result<bool, core::Error> SharedStringReader::next(std::string& text) {
    State& state = *state_;
    state.item_done = false;
    while (!state.ended) {
        VEMRA_TRY(state.step());
        if (!state.item_done) continue;
        text.clear();
        if (state.finished.find("_x") == std::string::npos) {
            text.swap(state.finished);
        } else {
            append_unescaped(state.finished, text);
        }
        if (text.size() > k_max_cell_characters && characters(text) > k_max_cell_characters) {
            return core::err(shared_string_length_error());
        }
        return true;
    }
    return false;
}

SharedStringTable::SharedStringTable(std::unique_ptr<core::InputSource> source, xml::TokenizerOptions options,
                                     std::size_t memory_bytes)
    : reader_(std::move(source), options), memory_bytes_(std::max<std::size_t>(memory_bytes, 1)) {}
SharedStringTable::SharedStringTable(SharedStringTable&&) noexcept = default;
SharedStringTable& SharedStringTable::operator=(SharedStringTable&&) noexcept = default;
SharedStringTable::~SharedStringTable() = default;

core::Status SharedStringTable::append(std::string_view text) {
    // Room for the budget and the longest record at once: growing by doubling would take
    // up to twice the budget.
    if (count_ == 0) tail_.reserve(memory_bytes_ + k_max_record_bytes);
    if (count_ % k_shared_strings_block_items == 0) block_offsets_.push_back(spilled_ + tail_.size());
    append_length(tail_, text.size());
    tail_.append(text);
    ++count_;
    if (tail_.size() < memory_bytes_) return {};
    if (!spool_.is_open()) {
        auto created = core::create_anonymous_file();
        if (!created) return core::err(spool_error(created.error()));
        spool_ = core::FileDescriptor(created.value());
    }
    auto written = core::write_all(spool_.get(), tail_, nullptr);
    if (!written) return core::err(spool_error(written.error()));
    spilled_ += tail_.size();
    tail_.clear();
    return {};
}

core::Status SharedStringTable::read_through(std::uint64_t index) {
    while (!ended_ && count_ <= index) {
        auto more = reader_.next(item_);
        if (!more) return core::err(std::move(more).error());
        if (!more.value()) {
            ended_ = true;
            break;
        }
        VEMRA_TRY(append(item_));
    }
    return {};
}

core::Status SharedStringTable::finish() {
    if (error_) return core::err(*error_);
    if (!asked_) return {};
    core::Status read = read_through(UINT64_MAX - 1);
    if (!read) {
        error_ = read.error();
        return read;
    }
    return {};
}

core::Result<std::optional<std::string_view>, core::Error> SharedStringTable::get(std::uint64_t index) {
    if (error_) return core::err(*error_);
    asked_ = true;
    if (index >= count_) {
        core::Status read = read_through(index);
        if (!read) {
            error_ = read.error();
            return core::err(*error_);
        }
        if (index >= count_) return std::optional<std::string_view>();
    }
    const std::uint64_t block = index / k_shared_strings_block_items;
    const std::uint64_t start = block_offsets_[block];
    const bool complete = block + 1 < block_offsets_.size();
    const std::uint64_t end = complete ? block_offsets_[block + 1] : spilled_ + tail_.size();
    const char* data = nullptr;
    if (start >= spilled_) {
        data = tail_.data() + (start - spilled_);
    } else {
        core::Status loaded = load_block(block, start, end, complete);
        if (!loaded) {
            error_ = loaded.error();
            return core::err(*error_);
        }
        data = loaded_;
    }
    // Items are mostly asked in order: a lookup in the block of the last one
    // starts from it.
    std::uint64_t at = block * k_shared_strings_block_items;
    std::size_t position = 0;
    if (cursor_index_ / k_shared_strings_block_items == block && cursor_index_ <= index) {
        at = cursor_index_;
        position = static_cast<std::size_t>(cursor_offset_ - start);
    }
    for (; at < index; ++at) position += read_length(data, position);
    cursor_index_ = index;
    cursor_offset_ = start + position;
    const std::uint64_t length = read_length(data, position);
    return std::optional<std::string_view>(std::string_view(data + position, length));
}

core::Status SharedStringTable::load_block(std::uint64_t block, std::uint64_t start, std::uint64_t end,
                                           bool complete) {
    const std::size_t size = end - start;
    // A block wholly in the file is read once while it stays in its slot.
    const bool cacheable = complete && end <= spilled_ && size <= k_max_cached_block_bytes;
    if (cacheable) {
        if (cache_.empty()) cache_.resize(k_cache_slots);
        CachedBlock& slot = cache_[block % k_cache_slots];
        if (slot.block == block) {
            loaded_ = slot.bytes.data();
            return {};
        }
        slot.block = UINT64_MAX;
        slot.bytes.resize(size);
        auto read = core::read_exactly_at(spool_.get(), slot.bytes.data(), size, start);
        if (!read) return core::err(spool_error(read.error() == core::k_short_transfer ? EIO : read.error()));
        slot.block = block;
        loaded_ = slot.bytes.data();
        return {};
    }
    const std::size_t from_file = static_cast<std::size_t>(std::min<std::uint64_t>(end, spilled_) - start);
    scratch_.resize(size);
    auto read = core::read_exactly_at(spool_.get(), scratch_.data(), from_file, start);
    if (!read) return core::err(spool_error(read.error() == core::k_short_transfer ? EIO : read.error()));
    std::copy(tail_.data(), tail_.data() + (size - from_file), scratch_.data() + from_file);
    loaded_ = scratch_.data();
    return {};
}

}  // namespace vemra::xlsx
