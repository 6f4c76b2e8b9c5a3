// The line grammar: identifiers, JSON-escaped quoted strings, integers,
// string arrays, and the four kinds of entry.
#include "vemra/line/detail/statement.hpp"

#include "vemra/core/text.hpp"

namespace vemra::line::detail {

namespace {

// Turns one line of text into a LineFormatEntry: a name, an optional quoted label, and either a
// value after `=` or an opening `{`. classify_line drives the work and hands one Cursor to the
// small readers, each of which starts where the last one stopped and moves the cursor past what it
// accepted. read_value picks a reader from the first character of the value. Failures travel back
// as an Error carrying a diagnostic kind and a position, and the first one ends the line.
constexpr std::string_view k_expected_identifier = "expected identifier";
constexpr std::string_view k_trailing = "unexpected trailing content";

// Plain range tests keep the grammar ASCII-only and independent of the C locale, so a UTF-8 byte
// of an accented letter ends an identifier.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_identifier_start(char c) noexcept { return is_ascii_letter(c) || c == '_'; }
bool is_identifier_char(char c) noexcept {
    return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '-';
}
// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers must test the sign
// before casting to unsigned.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Callers choose `at`: the opening quote for an unterminated string, the backslash for a bad
// escape, and the character itself for a raw control character.
Error string_fault(const Cursor& cursor, std::string message, std::size_t at) {
    return cursor.diagnostic(DiagnosticKind::quoted_string, std::move(message), at);
}

// Four hex digits after "\u"; `backslash` is where the escape began.
Result<std::uint32_t, Error> read_unicode_escape(Cursor& cursor, std::size_t backslash) {
    // This length check must come first, because the loop indexes the content directly instead of
    // testing for the end at each digit.
    if (cursor.remaining() < 4) {
        return err(string_fault(cursor, "Unicode escape requires four hexadecimal digits", backslash));
    }
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int v = hex_value(cursor.content()[cursor.pos() + i]);
        if (v < 0) return err(string_fault(cursor, "Unicode escape contains a non-hexadecimal digit", backslash));
        // Shifts the earlier digits up by one hex place: "00e9" gives 0, 0, 14, then 14 * 16 + 9 =
        // 233.
        unit = unit * 16 + static_cast<std::uint32_t>(v);
    }
    // The cursor moves only after all four digits have passed, so a failed escape leaves it at the
    // first digit.
    cursor.advance(4);
    return unit;
}

// Reads an optional minus sign and decimal digits. A plus sign is not accepted, and leading zeros
// are, so "007" gives 7. Both errors point at the start of the number, sign included.
Result<std::int64_t, Error> read_integer(Cursor& cursor) {
    std::size_t start = cursor.pos();
    bool negative = false;
    if (cursor.peek() == '-') {
        negative = true;
        cursor.advance();
    }
    if (cursor.at_end() || !is_digit(cursor.peek())) {
        return err(cursor.diagnostic(DiagnosticKind::integer, "integer requires decimal digits", start));
    }
    // Accumulate as a negative number so the minimum fits.
    constexpr std::int64_t k_min = INT64_MIN;
    std::int64_t value = 0;
    bool overflow = false;
    while (!cursor.at_end() && is_digit(cursor.peek())) {
        int digit = cursor.peek() - '0';
        if (!overflow) {
            // Tests before multiplying, since signed overflow is undefined. With value
            // -922337203685477580, digit 8 gives a limit of -922337203685477580 and passes,
            // reaching the minimum exactly; digit 9 gives -922337203685477579, so the value lies
            // below it and overflows.
            if (value < (k_min + digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 - digit;
            }
        }
        // Digits are still consumed after an overflow, but the value is no longer touched.
        cursor.advance();
    }
    if (!overflow && !negative) {
        // The minimum has no positive counterpart: 9223372036854775808 fits only with a minus
        // sign, and negating it here would overflow.
        if (value == k_min) {
            overflow = true;
        } else {
            value = -value;
        }
    }
    if (overflow) {
        return err(cursor.diagnostic(DiagnosticKind::integer, "integer is outside the signed 64-bit range", start));
    }
    return value;
}

// Expects the cursor on `[`, which it skips without checking; read_value has already seen it.
Result<std::vector<std::string>, Error> read_string_array(Cursor& cursor) {
    std::vector<std::string> items;
    cursor.advance();  // '['
    cursor.skip_spaces();
    // Handles the empty array up front, because the loop below demands a string at the start of
    // every round.
    if (cursor.peek() == ']' && !cursor.at_end()) {
        cursor.advance();
        return items;
    }
    while (true) {
        if (cursor.at_end() || cursor.peek() != '"') {
            return err(cursor.diagnostic_here(DiagnosticKind::value_kind, "string arrays may contain only quoted strings"));
        }
        VEMRA_TRY_ASSIGN(auto&& item, read_quoted_string(cursor));
        items.push_back(std::move(item));
        cursor.skip_spaces();
        // After a comma the loop asks for another quoted string, so a trailing comma as in
        // `["a",]` is rejected at the `]`.
        if (!cursor.at_end() && cursor.peek() == ',') {
            cursor.advance();
            cursor.skip_spaces();
            continue;
        }
        if (!cursor.at_end() && cursor.peek() == ']') {
            cursor.advance();
            return items;
        }
        return err(cursor.diagnostic_here(DiagnosticKind::syntax, "expected `,` or `]` in string array"));
    }
}

}  // namespace

std::string_view entry_kind_word(EntryKind kind) noexcept {
    switch (kind) {
        case EntryKind::block: return "block";
        case EntryKind::property: return "property";
        case EntryKind::named_block: return "named block";
        case EntryKind::named_property: return "named property";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return "block";
}

std::string_view value_kind_word(ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::quoted_string: return "quoted string";
        case ValueKind::integer: return "decimal integer";
        case ValueKind::identifier: return "enum identifier";
        case ValueKind::string_array: return "JSON string array";
    }
    return "quoted string";
}

// Takes the longest run of identifier characters. Digits, `.` and `-` may follow the first
// character but not begin a name, which keeps identifiers apart from integers in read_value.
Result<std::string, Error> read_identifier(Cursor& cursor) {
    if (cursor.at_end() || !is_identifier_start(cursor.peek())) {
        return err(cursor.diagnostic_here(DiagnosticKind::syntax, std::string(k_expected_identifier)));
    }
    std::size_t start = cursor.pos();
    while (!cursor.at_end() && is_identifier_char(cursor.peek())) cursor.advance();
    return std::string(cursor.content().substr(start, cursor.pos() - start));
}

// Decodes a string from its opening quote to its closing quote and returns the text without quotes
// and with escapes resolved. The cursor ends just after the closing quote, so the caller can go on
// with whatever follows on the line.
Result<std::string, Error> read_quoted_string(Cursor& cursor) {
    std::size_t open = cursor.pos();
    if (cursor.peek() != '"' || cursor.at_end()) {
        return err(string_fault(cursor, "expected quoted string", open));
    }
    cursor.advance();
    std::string out;
    while (true) {
        if (cursor.at_end()) return err(string_fault(cursor, "unterminated quoted string", open));
        char c = cursor.peek();
        if (c == '"') {
            cursor.advance();
            return out;
        }
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // mistaken for control characters, rejecting all non-ASCII text.
        if (static_cast<unsigned char>(c) < 0x20) {
            return err(string_fault(cursor, "unescaped control character in string", cursor.pos()));
        }
        if (c != '\\') {
            out += c;
            cursor.advance();
            continue;
        }
        std::size_t backslash = cursor.pos();
        cursor.advance();
        if (cursor.at_end()) return err(string_fault(cursor, "unterminated string escape", backslash));
        char e = cursor.peek();
        // Each simple escape uses `continue` to go on with the outer loop. Only `u` breaks out of
        // the switch and reaches the code point handling below.
        switch (e) {
            case '"': out += '"'; cursor.advance(); continue;
            case '\\': out += '\\'; cursor.advance(); continue;
            case '/': out += '/'; cursor.advance(); continue;
            case 'b': out += '\b'; cursor.advance(); continue;
            case 'f': out += '\f'; cursor.advance(); continue;
            case 'n': out += '\n'; cursor.advance(); continue;
            case 'r': out += '\r'; cursor.advance(); continue;
            case 't': out += '\t'; cursor.advance(); continue;
            case 'u': break;
            default: {
                std::uint32_t cp;
                // The length of the whole UTF-8 character is needed so that the message quotes it
                // complete rather than cutting it after its first byte.
                std::size_t len = decode_utf8(cursor.content(), cursor.pos(), cp);
                std::string message = "invalid JSON escape `\\";
                message.append(cursor.content().substr(cursor.pos(), len));
                message += '`';
                return err(string_fault(cursor, std::move(message), backslash));
            }
        }
        cursor.advance();  // 'u'
        VEMRA_TRY_ASSIGN(auto&& unit, read_unicode_escape(cursor, backslash));
        std::uint32_t cp = unit;
        // A low surrogate is valid only as the second half of a pair, and the second half is
        // consumed below, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return err(string_fault(cursor, "lone low surrogate is invalid", backslash));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The remaining length is tested first, so neither of the two indexed reads can run
            // past the content.
            if (cursor.remaining() < 2 || cursor.content()[cursor.pos()] != '\\' ||
                cursor.content()[cursor.pos() + 1] != 'u') {
                return err(string_fault(cursor, "high surrogate must be followed by a low surrogate", backslash));
            }
            cursor.advance(2);
            VEMRA_TRY_ASSIGN(auto&& low, read_unicode_escape(cursor, backslash));
            if (low < 0xDC00 || low > 0xDFFF) {
                return err(string_fault(cursor, "invalid low surrogate", backslash));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
    }
}

// Chooses the value kind from the first character alone and fills only the member belonging to
// that kind; quoted strings and identifiers share `text`, so `kind` is what tells them apart.
Result<LineFormatValue, Error> read_value(Cursor& cursor) {
    LineFormatValue value;
    if (cursor.at_end()) {
        return err(cursor.diagnostic_here(DiagnosticKind::value_kind, "missing property value"));
    }
    char c = cursor.peek();
    if (c == '"') {
        VEMRA_TRY_ASSIGN(auto&& text, read_quoted_string(cursor));
        value.kind = ValueKind::quoted_string;
        value.text = std::move(text);
    } else if (c == '-' || is_digit(c)) {
        VEMRA_TRY_ASSIGN(auto&& number, read_integer(cursor));
        value.kind = ValueKind::integer;
        value.integer = number;
    } else if (c == '[') {
        VEMRA_TRY_ASSIGN(auto&& items, read_string_array(cursor));
        value.kind = ValueKind::string_array;
        value.array = std::move(items);
    } else {
        // Anything else must be an identifier, so a stray character such as `,` is reported as
        // "expected identifier".
        VEMRA_TRY_ASSIGN(auto&& word, read_identifier(cursor));
        value.kind = ValueKind::identifier;
        value.text = std::move(word);
    }
    return value;
}

Status expect_end(Cursor& cursor) {
    cursor.skip_spaces();
    if (!cursor.at_end()) return err(cursor.diagnostic_here(DiagnosticKind::syntax, std::string(k_trailing)));
    return {};
}

// Decides the entry kind from what follows the name: `text = "Hi"` is a property, `meta {` a
// block, and `target "de" {` a named block with label de. Whether the name is known is left to the
// block decoders.
Result<LineFormatEntry, Error> classify_line(const LineFormatLine& line) {
    Cursor cursor(line);
    LineFormatEntry entry;
    entry.span = content_span(line);
    VEMRA_TRY_ASSIGN(auto&& name, read_identifier(cursor));
    entry.name = std::move(name);
    cursor.skip_spaces();
    // Both finishing lambdas expect the cursor on the symbol they skip, and both move `entry` out,
    // so a call to either must end the function.
    auto finish_value = [&](EntryKind kind) -> Result<LineFormatEntry, Error> {
        cursor.advance();  // '='
        cursor.skip_spaces();
        VEMRA_TRY_ASSIGN(auto&& value, read_value(cursor));
        entry.value = std::move(value);
        VEMRA_TRY(expect_end(cursor));
        entry.kind = kind;
        return std::move(entry);
    };
    auto finish_block = [&](EntryKind kind) -> Result<LineFormatEntry, Error> {
        cursor.advance();  // '{'
        VEMRA_TRY(expect_end(cursor));
        entry.kind = kind;
        return std::move(entry);
    };
    if (!cursor.at_end()) {
        char c = cursor.peek();
        if (c == '=') return finish_value(EntryKind::property);
        if (c == '{') return finish_block(EntryKind::block);
        if (c == '"') {
            VEMRA_TRY_ASSIGN(auto&& label, read_quoted_string(cursor));
            entry.label = std::move(label);
            cursor.skip_spaces();
            // After a label, the same two symbols select the named kinds; any other character, or
            // the end of the line, is an error.
            if (!cursor.at_end() && cursor.peek() == '=') return finish_value(EntryKind::named_property);
            if (!cursor.at_end() && cursor.peek() == '{') return finish_block(EntryKind::named_block);
            return err(cursor.diagnostic_here(DiagnosticKind::syntax, "expected `{` or `=`"));
        }
    }
    return err(cursor.diagnostic_here(DiagnosticKind::syntax, "expected `{`, `=`, or a quoted key"));
}

}  // namespace vemra::line::detail
