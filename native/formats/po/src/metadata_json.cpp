// A small JSON reader for exactly one shape: an object of string values.
#include "vemra/po/metadata_json.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "vemra/core/text.hpp"

namespace vemra::po {

using core::err;

namespace {

// Parses one flat JSON object whose values are strings into key/value pairs sorted by key. A
// single cursor, pos_, moves forward over a view of the text, which must therefore outlive the
// reader. read_object walks the punctuation and hands each key and value to read_string, which
// leaves the cursor just past the closing quote. A helper reports a problem as plain text or an
// empty result, and read_object turns it into an error through fail, which adds the byte offset
// where the cursor stopped.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    core::Result<core::NativeExtensions, std::string> read_object() {
        skip_white_space();
        if (!take('{')) return fail("expected '{'");
        std::map<std::string, std::string> members;
        skip_white_space();
        // An empty object skips the loop. Inside it a comma must lead to another key, so
        // {"a":"b",} fails with "expected a string key".
        if (!take('}')) {
            while (true) {
                skip_white_space();
                std::string key;
                if (peek() != '"') return fail("expected a string key");
                if (auto bad = read_string(key)) return fail(*bad);
                skip_white_space();
                if (!take(':')) return fail("expected ':'");
                skip_white_space();
                if (peek() != '"') return fail("expected a string value");
                std::string value;
                if (auto bad = read_string(value)) return fail(*bad);
                // A repeated key keeps its last value: {"a":"1","a":"2"} yields a single pair, a
                // and 2.
                members[std::move(key)] = std::move(value);
                skip_white_space();
                if (take(',')) continue;
                if (take('}')) break;
                return fail("expected ',' or '}'");
            }
        }
        skip_white_space();
        // Only white space may follow the closing brace; "{} {}" fails at byte 3.
        if (pos_ != text_.size()) return fail("trailing characters");
        // std::map orders std::string keys by byte, as the callers need.
        core::NativeExtensions pairs;
        pairs.reserve(members.size());
        for (auto& member : members) pairs.emplace_back(member.first, std::move(member.second));
        return pairs;
    }

private:
    // The end of the text reads as NUL, which matches no character the callers look for, so they
    // need no bounds check of their own.
    char peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool take(char c) noexcept {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void skip_white_space() noexcept {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    core::Err<std::string> fail(std::string_view what) const {
        std::string description(what);
        description += " at byte ";
        description += core::decimal(static_cast<std::int64_t>(pos_));
        return err(std::move(description));
    }
    std::optional<std::uint32_t> hex4() {
        // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_ + i];
            // Each digit shifts the earlier ones up by four bits: 00e9 runs through 0, 0, 0xe and
            // 0xe9.
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        // The cursor moves only after four good digits, so a bad escape is reported at its first
        // digit.
        pos_ += 4;
        return value;
    }
    // Reads a string token at pos_ (on its opening quote) into `out`.
    std::optional<std::string_view> read_string(std::string& out) {
        ++pos_;
        while (true) {
            if (pos_ >= text_.size()) return "unterminated string";
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return std::nullopt;
            }
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return "control character in string";
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= text_.size()) return "unterminated string";
            char escape = text_[pos_++];
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::optional<std::uint32_t> unit = hex4();
                    if (!unit) return "invalid \\u escape";
                    std::uint32_t code_point = *unit;
                    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                        if (!(take('\\') && take('u'))) return "unpaired surrogate in \\u escape";
                        std::optional<std::uint32_t> low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return "unpaired surrogate in \\u escape";
                        // Each half of the pair gives ten bits: D83D DE00 becomes 0x10000 + (0x3D
                        // << 10) + 0x200 = 0x1F600.
                        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                        return "unpaired surrogate in \\u escape";
                    }
                    core::append_utf8(out, code_point);
                    break;
                }
                default: return "invalid escape in string";
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

core::Result<core::NativeExtensions, std::string> parse_string_object_json(std::string_view text) {
    return JsonReader(text).read_object();
}

}  // namespace vemra::po
