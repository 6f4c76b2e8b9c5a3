// Finding the charset a PO header declares in the file's raw bytes, and
// reading the file as UTF-8 by it.
#include "vemra/po/charset.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/core/transcode.hpp"
#include "vemra/po/errors.hpp"

namespace vemra::po {

using core::err;

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";
constexpr std::string_view k_charset_key = "charset=";

bool is_ascii_blank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view text) noexcept {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

// What follows `keyword` on a line that starts with it and a blank.
std::optional<std::string_view> after_keyword(std::string_view line, std::string_view keyword) noexcept {
    if (!line.starts_with(keyword) || line.size() == keyword.size() || !is_ascii_blank(line[keyword.size()])) {
        return std::nullopt;
    }
    return trim_ascii(line.substr(keyword.size()));
}

// Of a charset name, ASCII only: the names are, and a message holds it.
bool ends_charset_name(char c) noexcept { return c == ';' || c <= ' ' || c > '~'; }

// Answers `charset=` when the name is one the file is read by as it is.
bool reads_as_it_is(std::string_view name) noexcept {
    return name.empty() || core::equals_ignoring_ascii_case(name, "CHARSET") ||
           core::equals_ignoring_ascii_case(name, "UTF-8");
}

// The first entry of a file, line by line, as far as its charset needs it:
// whether it is a header (empty msgid, no msgctxt), and its msgstr with the
// line each of its literals came from. The lines that matter are ASCII in every
// charset that PO files use, so nothing is decoded by a charset here: bytes
// outside ASCII read as '?', and a literal that then does not decode (a
// Shift_JIS character whose second byte is a backslash before the closing
// quote) adds nothing. Lines of other kinds are left to the entry parser.
class HeaderScan {
public:
    void line(std::string_view text, std::uint64_t number) {
        if (number == 1 && text.starts_with(k_bom)) {
            // A byte order mark makes the file UTF-8 whatever its header says.
            bom_ = true;
            done_ = true;
            return;
        }
        const std::string_view trimmed = trim_ascii(text);
        if (trimmed.empty()) {
            // A blank line ends an entry; a block of comments before it is dropped.
            if (has_msgid_) {
                done_ = true;
            } else {
                restart();
            }
            return;
        }
        if (text.front() == '#') return;
        if (after_keyword(text, "msgctxt")) {
            has_msgctxt_ = true;
            field_ = Field::other;
        } else if (after_keyword(text, "msgid_plural")) {
            field_ = Field::other;
        } else if (std::optional<std::string_view> msgid = after_keyword(text, "msgid")) {
            has_msgid_ = true;
            msgid_.clear();
            field_ = Field::msgid;
            append(*msgid, number);
        } else if (text.starts_with("msgstr[")) {
            field_ = Field::other;
            settle_without_header();
        } else if (std::optional<std::string_view> msgstr = after_keyword(text, "msgstr")) {
            msgstr_.clear();
            spans_.clear();
            field_ = Field::msgstr;
            settle_without_header();
            append(*msgstr, number);
        } else if (trimmed.front() == '"') {
            append(trimmed, number);
        }
    }

    bool done() const noexcept { return done_; }
    bool is_header() const noexcept { return !bom_ && has_msgid_ && msgid_.empty() && !has_msgctxt_; }
    const std::string& msgstr() const noexcept { return msgstr_; }

    // The line the msgstr's byte at `offset` came from.
    std::uint64_t line_of(std::size_t offset) const noexcept {
        std::uint64_t line = 0;
        for (const Span& span : spans_) {
            if (span.offset > offset) break;
            line = span.line;
        }
        return line;
    }

private:
    enum class Field : std::uint8_t { none, msgid, msgstr, other };
    struct Span {
        std::size_t offset;
        std::uint64_t line;
    };

    void restart() {
        has_msgid_ = has_msgctxt_ = false;
        field_ = Field::none;
        msgid_.clear();
        msgstr_.clear();
        spans_.clear();
    }

    // Once the msgstr starts, the msgid is whole: an entry that is no header
    // declares nothing, and the scan ends there.
    void settle_without_header() noexcept {
        if (has_msgid_ && (!msgid_.empty() || has_msgctxt_)) done_ = true;
    }

    void append(std::string_view literal, std::uint64_t number) {
        if (field_ != Field::msgid && field_ != Field::msgstr) return;
        ascii_.assign(literal);
        std::replace_if(ascii_.begin(), ascii_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; },
                        '?');
        decoded_.clear();
        if (!decode_po_string(ascii_, decoded_)) return;
        if (field_ == Field::msgid) {
            msgid_ += decoded_;
            return;
        }
        spans_.push_back({msgstr_.size(), number});
        msgstr_ += decoded_;
    }

    bool bom_ = false;
    bool done_ = false;
    bool has_msgid_ = false;
    bool has_msgctxt_ = false;
    Field field_ = Field::none;
    std::string msgid_;
    std::string msgstr_;
    std::vector<Span> spans_;
    std::string ascii_;
    std::string decoded_;
};

}  // namespace

std::optional<CharsetField> header_charset(std::string_view msgstr) noexcept {
    std::size_t pos = 0;
    while (pos <= msgstr.size()) {
        const std::size_t feed = msgstr.find('\n', pos);
        const std::string_view line = msgstr.substr(pos, feed == std::string_view::npos ? feed : feed - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            trim_ascii(line.substr(0, colon)) == "Content-Type") {
            for (std::size_t at = colon + 1; at + k_charset_key.size() <= line.size(); ++at) {
                if (!core::equals_ignoring_ascii_case(line.substr(at, k_charset_key.size()), k_charset_key)) continue;
                const std::size_t start = at + k_charset_key.size();
                std::size_t end = start;
                while (end < line.size() && !ends_charset_name(line[end])) ++end;
                return CharsetField{line.substr(start, end - start), pos + start};
            }
            return std::nullopt;
        }
        if (feed == std::string_view::npos) break;
        pos = feed + 1;
    }
    return std::nullopt;
}

Result<PoText, Error> open_po_text(const std::string& display_path, std::unique_ptr<core::InputSource> raw,
                                   std::size_t buffer_bytes) {
    buffer_bytes = std::max<std::size_t>(buffer_bytes, 1);
    // Everything read here is handed on in front of the rest of the file.
    std::string prefix;
    HeaderScan scan;
    std::size_t line_start = 0;
    std::size_t searched = 0;
    std::uint64_t line_number = 0;
    bool ended = false;
    while (!scan.done()) {
        // Lines end at LF, CR LF and a CR alone, as the entry parser cuts them;
        // a CR at the end of what is read waits for the byte after it.
        const std::size_t end = prefix.find_first_of("\r\n", searched);
        if (end != std::string::npos && (prefix[end] == '\n' || end + 1 < prefix.size() || ended)) {
            scan.line(std::string_view(prefix).substr(line_start, end - line_start), ++line_number);
            const bool pair = prefix[end] == '\r' && end + 1 < prefix.size() && prefix[end + 1] == '\n';
            line_start = searched = end + (pair ? 2 : 1);
            continue;
        }
        searched = end != std::string::npos ? end : prefix.size();
        if (ended) {
            if (line_start < prefix.size()) scan.line(std::string_view(prefix).substr(line_start), ++line_number);
            break;
        }
        if (prefix.size() >= k_max_po_charset_scan_bytes) break;
        const std::size_t have = prefix.size();
        prefix.resize(have + buffer_bytes);
        auto n = raw->read(prefix.data() + have, buffer_bytes);
        if (!n) return err(io_error(n.error(), display_path));
        prefix.resize(have + n.value());
        ended = n.value() == 0;
    }

    PoText text;
    std::optional<CharsetField> declared;
    if (scan.is_header()) declared = header_charset(scan.msgstr());
    auto as_it_is = [&]() -> Result<PoText, Error> {
        text.source = core::make_prefixed_source(std::move(prefix), std::move(raw));
        return std::move(text);
    };
    if (!declared.has_value() || reads_as_it_is(declared->name)) return as_it_is();

    const std::string name(declared->name);
    auto refused = [&]() -> Result<PoText, Error> {
        return err(located_error(display_path, scan.line_of(declared->offset),
                                 std::string(k_unsupported_charset_message) + name));
    };
    const std::optional<core::ConverterInfo> converter = core::find_converter(name);
    // Text whose ASCII bytes mean something else cannot be PO syntax.
    if (!converter.has_value() || !converter->ascii_compatible) return refused();
    if (converter->name == "UTF-8" || converter->name == "US-ASCII") return as_it_is();
    text.source = core::make_icu_decoder(name, std::move(prefix), std::move(raw), buffer_bytes);
    if (!text.source) return refused();
    text.charset = name;
    return text;
}

}  // namespace vemra::po
