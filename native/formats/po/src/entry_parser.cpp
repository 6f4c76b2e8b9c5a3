// Physical lines -> PO entries, and the decoding of quoted PO strings.
#include "vemra/po/entry_parser.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"

namespace vemra::po {

using core::err;

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";
constexpr std::uint32_t k_max_scalar = 0x10FFFF;

std::string describe_utf8_fault(std::string_view bytes, std::size_t index) {
    std::optional<std::size_t> length = core::invalid_utf8_length(bytes, index);
    if (!length.has_value()) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
    return "invalid utf-8 sequence of " + std::to_string(*length) + " bytes from index " + std::to_string(index);
}

// Appends a run of escaped byte values: each valid UTF-8 sequence in it as
// those bytes, every other byte as the code point of its value.
void flush_byte_run(std::string& run, std::string& out) {
    std::size_t pos = 0;
    while (pos < run.size()) {
        std::size_t valid = core::valid_utf8_prefix(std::string_view(run).substr(pos));
        if (valid > 0) {
            out.append(run, pos, valid);
            pos += valid;
        } else {
            core::append_utf8(out, static_cast<unsigned char>(run[pos]));
            ++pos;
        }
    }
    run.clear();
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_white_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White_Space trimming as in core, with the ASCII bytes that nearly every
// line starts and ends with settled without decoding.
std::string_view trim_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size() && is_ascii_white_space(text[pos])) ++pos;
    text.remove_prefix(pos);
    if (!text.empty() && static_cast<unsigned char>(text.front()) >= 0x80) return core::trim_white_space_start(text);
    return text;
}

std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0 && is_ascii_white_space(text[end - 1])) --end;
    text = text.substr(0, end);
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80) return core::trim_white_space_end(text);
    return text;
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

bool is_white_space_at(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return false;
    if (static_cast<unsigned char>(text[pos]) < 0x80) return is_ascii_white_space(text[pos]);
    std::uint32_t cp;
    core::decode_utf8(text, pos, cp);
    return core::is_white_space(cp);
}

// "msgstr[N]": the index when the text before the first ']' is an optional
// '+' and one or more ASCII digits of a 32-bit value; `rest` is what follows ']'.
std::optional<std::uint32_t> parse_form_index(std::string_view after_bracket, std::string_view& rest) noexcept {
    std::size_t close = after_bracket.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view digits = after_bracket.substr(0, close);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    rest = after_bracket.substr(close + 1);
    return static_cast<std::uint32_t>(value);
}

// A text longer than this is let go when its entry is emptied, so that one
// huge entry does not keep its memory for the rest of the read.
constexpr std::size_t k_kept_text_capacity = 65536;

void clear_text(std::string& text) noexcept {
    if (text.capacity() > k_kept_text_capacity) {
        std::string().swap(text);
    } else {
        text.clear();
    }
}

// `entry` as a default one, with the capacity of its texts and lists kept.
void clear_entry(PoEntry& entry) noexcept {
    clear_text(entry.msgid);
    clear_text(entry.msgid_plural);
    clear_text(entry.msgstr);
    entry.flags.clear();
    entry.extracted_comments.clear();
    entry.translator_comments.clear();
    entry.references.clear();
    entry.previous.clear();
    entry.msgctxt.reset();
    entry.msgstr_forms.clear();
    entry.msgid_line = 0;
    entry.obsolete = false;
}

}  // namespace

Result<void, std::string> decode_po_string(std::string_view literal, std::string& out) {
    auto invalid = [&] { return err("invalid PO string literal: " + core::quote_for_message(literal)); };
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return invalid();
    const std::size_t end = literal.size() - 1;  // the closing quote of the last literal
    const char* data = literal.data();
    // The first double quote from `from` on: where the literal closes unless an
    // escape takes it.
    auto next_quote = [&](std::size_t from) {
        const void* found = std::memchr(data + from, '"', end - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end;
    };
    // No escape decodes to more bytes than it takes, so one reservation
    // holds the whole literal.
    out.reserve(out.size() + end - 1);
    std::string run;  // escaped values 0x80-0xFF not yet appended
    auto emit_value = [&](std::uint64_t value) -> Result<void, std::string> {
        if (value >= 0x80 && value <= 0xFF) {
            run.push_back(static_cast<char>(value));
            return {};
        }
        if (!run.empty()) flush_byte_run(run, out);
        if ((value >= 0xD800 && value <= 0xDFFF) || value > k_max_scalar) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
            return err("PO escape does not encode a Unicode scalar value: U+" + std::string(buffer));
        }
        core::append_utf8(out, static_cast<std::uint32_t>(value));
        return {};
    };
    std::size_t i = 1;
    std::size_t quote = next_quote(i);
    while (true) {
        if (i == quote) {
            // A double quote that no backslash escapes closes a literal. Literals
            // that only white space separates are one text, as on separate lines.
            if (quote == end) break;
            flush_byte_run(run, out);
            const std::size_t open = end + 1 - trim_start(literal.substr(quote + 1)).size();
            // Anything but white space between literals is malformed, and so is
            // a last quote that opens one.
            if (open >= end || data[open] != '"') return invalid();
            i = open + 1;
            quote = next_quote(i);
            continue;
        }
        const void* found = std::memchr(data + i, '\\', quote - i);
        const std::size_t slash = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : quote;
        if (slash > i) {
            if (!run.empty()) flush_byte_run(run, out);
            out.append(data + i, slash - i);
            i = slash;
            continue;
        }
        if (i + 1 >= end) return err(std::string("PO string ends with an escape prefix"));
        const char c = data[i + 1];
        char simple = 0;
        switch (c) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case 'a': simple = '\a'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'v': simple = '\v'; break;
            default: break;
        }
        if (simple != 0) {
            if (!run.empty()) flush_byte_run(run, out);
            out.push_back(simple);
            i += 2;
            // An escaped quote closes nothing: the literal goes on to the next one.
            if (i > quote) quote = next_quote(i);
        } else if (c == 'x') {
            std::size_t j = i + 2;
            std::uint64_t value = 0;
            bool overflow = false;
            while (j < quote && hex_value(data[j]) >= 0) {
                value = value * 16 + static_cast<std::uint64_t>(hex_value(data[j]));
                if (value > UINT32_MAX) overflow = true, value = UINT32_MAX;
                ++j;
            }
            if (j == i + 2) return err(std::string("PO hexadecimal escape has no digits"));
            if (overflow) return err(std::string("invalid PO escape: number too large to fit in target type"));
            VEMRA_TRY(emit_value(value));
            i = j;
        } else if (c >= '0' && c <= '7') {
            std::size_t j = i + 1;
            std::uint64_t value = 0;
            while (j < quote && j < i + 4 && data[j] >= '0' && data[j] <= '7') {
                value = value * 8 + static_cast<std::uint64_t>(data[j] - '0');
                ++j;
            }
            VEMRA_TRY(emit_value(value));
            i = j;
        } else {
            // Any other escaped character stands for itself.
            flush_byte_run(run, out);
            i += 1;
            std::uint32_t cp;
            std::size_t length = core::decode_utf8(literal, i, cp);
            out.append(data + i, length);
            i += length;
        }
    }
    flush_byte_run(run, out);
    return {};
}

PoEntryParser::PoEntryParser(std::string display_path, std::unique_ptr<core::InputSource> source,
                             std::size_t buffer_bytes)
    : display_path_(std::move(display_path)), input_(std::move(source), buffer_bytes) {
    line_.reserve(k_initial_line_capacity);
}

Error located_error(std::string_view display_path, std::uint64_t line, std::string_view message) {
    std::string text;
    text.reserve(display_path.size() + message.size() + 24);
    text += display_path;
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += message;
    return message_error(std::move(text));
}

Error PoEntryParser::located(std::string_view message) const {
    return located_error(display_path_, line_number_, message);
}

bool PoEntryParser::fill_input() {
    // Refilling reuses the buffer, so a carriage return found in it is forgotten.
    if (input_.available() == 0) carriage_return_ = nullptr;
    return input_.fill();
}

std::size_t PoEntryParser::carriage_return_offset() {
    const char* begin = input_.data();
    if (carriage_return_ == nullptr || carriage_return_ < begin) {
        const void* found = std::memchr(begin, '\r', input_.available());
        carriage_return_ = found ? static_cast<const char*>(found) : begin + input_.available();
    }
    return static_cast<std::size_t>(carriage_return_ - begin);
}

Result<bool, Error> PoEntryParser::read_physical_line() {
    line_.clear();
    // The content limit plus CR LF (and on line 1 a byte order mark).
    const std::uint64_t allowance = core::sat_add(k_max_po_line_bytes, line_number_ == 0 ? 5 : 2);
    std::size_t terminator = 0;  // the bytes of the line end: LF, CR LF or a CR alone
    std::string_view line;
    while (line_.size() < allowance) {
        if (!fill_input()) {
            if (int error_number = input_.take_error(); error_number != 0) {
                return err(io_error(error_number, display_path_));
            }
            break;
        }
        const char* begin = input_.data();
        const std::size_t available = input_.available();
        const std::size_t scan = static_cast<std::size_t>(std::min<std::uint64_t>(available, allowance - line_.size()));
        const void* found = std::memchr(begin, '\n', scan);
        std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 1 : scan;
        terminator = found ? 1 : 0;
        // A carriage return ends a line too, with the line feed right after it
        // if there is one. At the end of the buffer the next byte is not read
        // yet: the line is then copied out before the buffer is refilled.
        bool feed_may_follow = false;
        if (const std::size_t cr = carriage_return_offset(); cr < take) {
            if (cr + 1 < available && begin[cr + 1] == '\n') {
                take = cr + 2;
                terminator = 2;
            } else {
                take = cr + 1;
                terminator = 1;
                feed_may_follow = cr + 1 == available;
            }
        }
        input_.consume(take);
        if (terminator != 0 && line_.empty() && !feed_may_follow) {
            // The whole line is in the buffer: it is read where it lies. The
            // buffer is refilled only once everything in it is consumed, so
            // the view holds until the next line is read.
            line = std::string_view(begin, take);
            break;
        }
        line_.append(begin, take);
        if (terminator != 0) {
            // A failed read is left for the next line to report.
            if (feed_may_follow && fill_input() && input_.data()[0] == '\n') {
                input_.consume(1);
                line_.push_back('\n');
                terminator = 2;
            }
            break;
        }
    }
    if (line.empty()) line = line_;
    if (line.empty()) return false;
    line_raw_bytes_ = line.size();
    ++line_number_;
    line.remove_suffix(terminator);
    if (line_number_ == 1 && line.starts_with(k_bom)) line.remove_prefix(k_bom.size());
    line_view_ = line;
    if (line.size() > k_max_po_line_bytes) {
        return err(located("PO physical line exceeds the " + std::to_string(k_max_po_line_bytes) +
                           "-byte content limit"));
    }
    const std::size_t valid = core::valid_utf8_prefix(line);
    if (valid != line.size()) {
        // Converted text is valid UTF-8 but for the marker of what the charset does not allow.
        if (source_charset_.has_value()) {
            return err(located("PO input is not valid " + *source_charset_ + ": undecodable byte sequence"));
        }
        return err(located("PO input is not valid UTF-8: " + describe_utf8_fault(line, valid)));
    }
    return true;
}

core::Status PoEntryParser::decode_into(std::string_view literal, std::string& out) const {
    auto decoded = decode_po_string(literal, out);
    if (!decoded) return err(located(decoded.error()));
    return {};
}

std::string& PoEntryParser::field_text(EntryState& state, Field field) {
    PoEntry& entry = state.entry;
    switch (field) {
        case Field::msgctxt:
            if (!entry.msgctxt.has_value()) entry.msgctxt.emplace();
            return *entry.msgctxt;
        case Field::msgid: return entry.msgid;
        case Field::msgid_plural: return entry.msgid_plural;
        case Field::msgstr: return entry.msgstr;
        case Field::form:
        case Field::none: break;
    }
    return entry.msgstr_forms[state.form];
}

core::Status PoEntryParser::replace_field(EntryState& state, Field field, std::string_view literal) {
    std::string& target = field_text(state, field);
    target.clear();
    VEMRA_TRY(decode_into(literal, target));
    state.current = field;
    return {};
}

core::Status PoEntryParser::classify(EntryState& state, std::string_view line, bool obsolete) {
    PoEntry& entry = state.entry;
    // The first byte settles which group of line kinds can match.
    const char lead = line.empty() ? '\0' : line.front();
    if (lead == '#') {
        const char kind = line.size() > 1 ? line[1] : '\0';
        if (kind == '~' && !obsolete) {
            entry.obsolete = true;
            std::string_view rest = trim_start(line.substr(2));
            if (rest.empty()) return {};
            return classify(state, rest, true);
        }
        if (kind == '|') {
            entry.previous.emplace_back(trim_start(line.substr(2)));
            return {};
        }
        if (kind == '.') {
            entry.extracted_comments.emplace_back(trim_start(line.substr(2)));
            return {};
        }
        if (kind == ':') {
            if (state.references_extension != nullptr) {
                append_po_references_extension(trim(line.substr(2)), *state.references_extension);
            } else {
                append_po_references(trim(line.substr(2)), entry.references);
            }
            return {};
        }
        if (kind == ',') {
            std::string_view rest = line.substr(2);
            while (true) {
                std::size_t comma = rest.find(',');
                std::string_view piece = trim(rest.substr(0, comma));
                if (!piece.empty()) entry.flags.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            return {};
        }
        entry.translator_comments.emplace_back(trim_start(line.substr(1)));
        return {};
    }
    // After "msg" one byte tells the keywords apart: msgctxt, msgid(_plural), msgstr.
    const char keyword_kind = lead == 'm' && line.starts_with("msg") && line.size() > 3 ? line[3] : '\0';
    if (keyword_kind == 'c' || keyword_kind == 'i') {
        static constexpr std::pair<std::string_view, Field> k_keywords[] = {
            {"msgctxt", Field::msgctxt}, {"msgid_plural", Field::msgid_plural}, {"msgid", Field::msgid}};
        for (const auto& [keyword, field] : k_keywords) {
            if (line.starts_with(keyword) && is_white_space_at(line, keyword.size())) {
                VEMRA_TRY(replace_field(state, field, trim_start(line.substr(keyword.size()))));
                if (field == Field::msgid) entry.msgid_line = line_number_;
                return {};
            }
        }
    } else if (keyword_kind == 's') {
        if (line.starts_with("msgstr[")) {
            std::string_view rest;
            std::optional<std::uint32_t> index = parse_form_index(line.substr(7), rest);
            if (index.has_value()) {
                rest = trim_start(rest);
                if (!rest.empty() && rest.front() == '"') {
                    state.form = *index;
                    if (state.form_line == 0) state.form_line = line_number_;
                    return replace_field(state, Field::form, rest);
                }
            }
        }
        if (line.starts_with("msgstr") && is_white_space_at(line, 6)) {
            state.msgstr_line = line_number_;
            return replace_field(state, Field::msgstr, trim_start(line.substr(6)));
        }
    }
    std::string_view unindented = trim_start(line);
    if (!unindented.empty() && unindented.front() == '"') {
        if (state.current == Field::none) return err(message_error("PO continuation appears before a field"));
        return decode_into(trim_end(unindented), field_text(state, state.current));
    }
    if (obsolete) return {};
    return err(located("unsupported PO syntax: " + core::quote_for_message(line)));
}

core::Status PoEntryParser::check_translation_kind(const EntryState& state) const {
    const PoEntry& entry = state.entry;
    if (!entry.msgid_plural.empty()) {
        if (entry.msgstr.empty()) return {};
        return err(located_error(display_path_, state.msgstr_line,
                                 "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]"));
    }
    for (const auto& [index, text] : entry.msgstr_forms) {
        if (!text.empty()) {
            return err(located_error(display_path_, state.form_line, "PO msgstr[N] in an entry without msgid_plural"));
        }
    }
    return {};
}

Result<std::optional<PoEntry>, Error> PoEntryParser::next_entry() {
    PoEntry entry;
    VEMRA_TRY_ASSIGN(bool found, read_entry(entry));
    if (!found) return std::optional<PoEntry>();
    return std::optional<PoEntry>(std::move(entry));
}

Result<bool, Error> PoEntryParser::read_entry(PoEntry& entry, std::string* references_extension) {
    // Emptied at the start, before an error and for comments that belong to nothing.
    auto clear = [&] {
        clear_entry(entry);
        if (references_extension != nullptr) references_extension->clear();
    };
    clear();
    if (finished_) return false;
    EntryState state{entry, references_extension};
    std::uint64_t raw_bytes = 0;
    bool started = false;
    std::uint64_t start_line = 0;
    while (true) {
        auto line = read_physical_line();
        if (!line) {
            finished_ = true;
            clear();
            return err(std::move(line).error());
        }
        const bool ended = !line.value();
        // A line that starts with a keyword, a comment or a string is no blank one.
        const char lead = ended || line_view_.empty() ? '\0' : line_view_.front();
        if (ended || (lead != 'm' && lead != '#' && lead != '"' && trim_start(line_view_).empty())) {
            if (auto checked = check_translation_kind(state); !checked) {
                finished_ = true;
                clear();
                return err(std::move(checked).error());
            }
            if (ended) finished_ = true;
            if (entry.msgid_line != 0) return true;
            clear();
            if (ended) return false;
            // Comments that no msgid follows before a blank line belong to nothing.
            state.current = Field::none;
            state.form = 0;
            state.msgstr_line = 0;
            state.form_line = 0;
            raw_bytes = 0;
            started = false;
            continue;
        }
        if (!started) {
            started = true;
            start_line = line_number_;
        }
        raw_bytes = core::sat_add(raw_bytes, line_raw_bytes_);
        if (raw_bytes > k_max_po_entry_bytes) {
            finished_ = true;
            clear();
            return err(located("PO entry starting on line " + std::to_string(start_line) + " exceeds the " +
                               std::to_string(k_max_po_entry_bytes) + "-byte cumulative raw-input limit"));
        }
        auto classified = classify(state, line_view_, false);
        if (!classified) {
            finished_ = true;
            clear();
            return err(std::move(classified).error());
        }
    }
}

}  // namespace vemra::po
