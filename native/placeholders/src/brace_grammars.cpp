/*
 * Matches placeholders written in braces at a given position, from single-brace fields and message
 * arguments to double and triple brace tags. A matcher locates the closer through the ScanContext,
 * and only then reads a key from the left and fills the GrammarMatch with role, value type, syntax
 * and an end one past the closer. A balanced scan that does not match is passed on as it came. The
 * GrammarMatch is complete only when matched is returned, since some of it may be written before
 * the last test.
 */
#include "vemra/placeholders/detail/brace_grammars.hpp"

#include "vemra/core/text.hpp"
#include "vemra/placeholders/detail/text_chars.hpp"

namespace vemra::placeholders::detail {
namespace {

// The name of a field that ends at the first top-level separator (or at the
// closing brace), read from the left: quotes and square brackets are followed
// as the separator search does, and the reading gives up at the first
// character that cannot belong to a key, so a refused field costs only the
// bytes up to it. Separators inside quotes or brackets are no field end.
struct FieldName {
    bool ok = false;  // the trimmed name is empty or passes the key test
    Span name;        // the trimmed name
    std::uint64_t field_end = 0;
};

// Moves through leading white space, name and trailing white space in that order. A further
// character after the trailing space refuses the field, so '{ name :>8}' yields 'name' while
// '{first name}' is refused. Quotes and brackets only decide whether a separator counts; their
// characters still have to pass the key test.
FieldName read_field_name(std::string_view text, std::uint64_t begin, std::uint64_t close,
                          std::string_view separators) {
    enum class Part { leading, name, trailing };
    FieldName field;
    Part part = Part::leading;
    char quote = 0;
    std::uint64_t brackets = 0;
    std::uint64_t pos = begin;
    field.name = {static_cast<std::size_t>(begin), static_cast<std::size_t>(begin)};
    std::uint32_t cp = 0;
    while (pos < close) {
        const std::size_t length = core::decode_utf8(text, pos, cp);
        if (quote == 0 && brackets == 0 && cp < 0x80 && separators.find(static_cast<char>(cp)) != std::string_view::npos) {
            break;
        }
        if (quote != 0) {
            if (cp == static_cast<std::uint32_t>(quote)) quote = 0;
        } else if (cp == '"' || cp == '\'') {
            quote = static_cast<char>(cp);
        } else if (cp == '[') {
            ++brackets;
        } else if (cp == ']') {
            if (brackets > 0) --brackets;
        }
        if (is_white_space(cp)) {
            if (part == Part::name) part = Part::trailing;
        } else if (!is_key_char(cp) || part == Part::trailing) {
            field.field_end = pos;
            return field;  // a character no key may hold, inside the field
        } else {
            if (part == Part::leading) field.name.begin = pos;
            part = Part::name;
            field.name.end = pos + length;
        }
        pos += length;
    }
    // A blank field is accepted with an empty name; each caller decides what that means.
    if (part == Part::leading) field.name = {static_cast<std::size_t>(pos), static_cast<std::size_t>(pos)};
    field.ok = true;
    field.field_end = pos;
    return field;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_lower(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// A letter counts wherever it stands, in either case, and number wins over integer, integer over
// string: '!s:.2f' holds both s and f and gives number, ':05d' gives integer, ':>8' gives any.
PlaceholderValueType format_spec_type(std::string_view format_spec) noexcept {
    bool number = false, integer = false, string = false;
    for (char c : format_spec) {
        c = ascii_lower(c);
        number = number || c == '%' || c == 'f' || c == 'e';
        integer = integer || c == 'd' || c == 'x' || c == 'o';
        string = string || c == 's';
    }
    if (number) return PlaceholderValueType::number;
    if (integer) return PlaceholderValueType::integer;
    if (string) return PlaceholderValueType::string;
    return PlaceholderValueType::any;
}

}  // namespace

// Only the start of the text is compared, without regard to ASCII case: 'number,#.##' gives number
// and 'datetime' gives date.
PlaceholderValueType message_format_type(std::string_view rest) noexcept {
    if ((rest.size() > 5 && (starts_with_lower(rest, "number") || starts_with_lower(rest, "plural"))) ||
        (rest.size() > 12 && starts_with_lower(rest, "selectordinal"))) {
        return PlaceholderValueType::number;
    }
    if (rest.size() >= 4 && starts_with_lower(rest, "date")) return PlaceholderValueType::date;
    if (rest.size() >= 4 && starts_with_lower(rest, "time")) return PlaceholderValueType::time;
    return PlaceholderValueType::any;
}

// The type is read from everything after the name, its separator included: '{total:.2f}' gives key
// 'total', spec ':.2f' and type number. An empty name sets no key.
Attempt brace_field(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.braces, pos, close);
    if (scanned != Attempt::matched) return scanned;
    const std::string_view text = context.text;
    const FieldName field = read_field_name(text, pos + 1, close, "!:,");
    if (!field.ok) return Attempt::no_match;
    if (field.name.empty()) {
        // Anonymous '{}' and '{:>8}' exist only in these syntaxes.
        if (syntax != SyntaxId::cxx_std_format && syntax != SyntaxId::python_brace &&
            syntax != SyntaxId::rust_format) {
            return Attempt::no_match;
        }
    } else {
        match.set_key(field.name.begin, field.name.end);
    }
    const std::string_view format_spec = text.substr(field.field_end, close - field.field_end);
    match.value_type = field.field_end < close ? format_spec_type(format_spec) : PlaceholderValueType::any;
    match.role = PlaceholderRole::value;
    match.syntax = syntax;
    match.end = close + 1;
    return Attempt::matched;
}

// After optional ASCII white space a '$' and a non-empty word are required. An '->' anywhere
// between the key and the closer makes a selector: '{ $n -> [one] x *[other] y }' has key 'n' and
// role selector, '{ $n }' has role value.
Attempt fluent_placeable(ScanContext& context, std::uint64_t pos, GrammarMatch& match) {
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.braces, pos, close);
    if (scanned != Attempt::matched) return scanned;
    const std::string_view text = context.text;
    std::uint64_t at = pos + 1;
    while (at < close && (text[at] == '\t' || text[at] == '\n' || text[at] == '\f' || text[at] == '\r' ||
                          text[at] == ' ')) {
        ++at;
    }
    if (at >= close || text[at] != '$') return Attempt::no_match;
    const std::uint64_t key_end = word_run_end(text, at + 1, close);
    if (key_end == at + 1) return Attempt::no_match;
    match.set_key(at + 1, key_end);
    const bool selector = text.substr(key_end, close - key_end).find("->") != std::string_view::npos;
    match.role = selector ? PlaceholderRole::selector : PlaceholderRole::value;
    match.value_type = PlaceholderValueType::any;
    match.syntax = SyntaxId::fluent;
    match.end = close + 1;
    return Attempt::matched;
}

// The caller must already have seen two opening braces, as only the third is looked at here. With
// a third one the closer must be triple too, so '{{{x}}}' is taken whole.
Attempt double_brace_tag(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const bool triple = context.at(pos + 2) == '{';
    const std::uint64_t opener = triple ? 3 : 2;
    CloserSearch& search = triple ? context.triple_closer : context.double_closer;
    const std::uint64_t found = search.find(pos + opener);
    if (found == std::string_view::npos) return Attempt::no_match;
    const std::uint64_t end = found + opener;
    // The limit covers both delimiters and is tested before the content, so an oversized comment
    // tag fails as well instead of giving no match.
    if (end - pos > context.max_bytes()) {
        context.error = placeholder_too_large(pos, context.max_bytes());
        return Attempt::failed;
    }
    const std::string_view text = context.text;
    // Trimmed from the left only: the key is read up to the closer, and a
    // refused key stops the reading early.
    const std::size_t content = skip_white_space(text, pos + opener, found);
    if (content >= found) return Attempt::no_match;
    const char first = text[content];
    if (first == '!') return Attempt::no_match;
    std::size_t key_from = content;
    match.role = PlaceholderRole::value;
    // These sigils mark structure and insert no value, so the key starts after them: '{{#items}}'
    // is markup with key 'items'. An '&' is stepped over too but keeps the value role.
    if (first == '#' || first == '/' || first == '>' || first == '^') {
        match.role = PlaceholderRole::markup;
        key_from = content + 1;
    } else if (first == '&') {
        key_from = content + 1;
    }
    const KeyScan key = scan_trimmed_key(text, key_from, found);
    if (!key.ok) return Attempt::no_match;
    match.set_key(key.key.begin, key.key.end);
    match.value_type = PlaceholderValueType::any;
    match.syntax = syntax;
    match.end = end;
    return Attempt::matched;
}

// The sigil must directly follow the brace, and testing it first saves a balanced scan where
// nothing can match. '{$n :number}' gives a value with key 'n', '{#b}' and '{/b}' give markup with
// key 'b'.
Attempt message_format_2(ScanContext& context, std::uint64_t pos, GrammarMatch& match) {
    const char sigil = context.at(pos + 1);
    if (sigil != '$' && sigil != '#' && sigil != '/') return Attempt::no_match;
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.braces, pos, close);
    if (scanned != Attempt::matched) return scanned;
    const std::uint64_t key_end = word_run_end(context.text, pos + 2, close);
    if (key_end <= pos + 2) return Attempt::no_match;
    match.set_key(pos + 2, key_end);
    match.role = sigil == '$' ? PlaceholderRole::value : PlaceholderRole::markup;
    match.value_type = PlaceholderValueType::any;
    match.syntax = SyntaxId::unicode_message_format_2;
    match.end = close + 1;
    return Attempt::matched;
}

// Only a comma ends the name here, so '{n,number,#.##}' gives key 'n' and the rest 'number,#.##',
// typed number. A field without a name is refused whatever the syntax.
Attempt message_format_argument(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.braces, pos, close);
    if (scanned != Attempt::matched) return scanned;
    const std::string_view text = context.text;
    const FieldName name = read_field_name(text, pos + 1, close, ",");
    if (!name.ok || name.name.empty()) return Attempt::no_match;
    std::string_view rest;
    if (name.field_end < close) rest = text.substr(name.field_end + 1, close - name.field_end - 1);
    match.set_key(name.name.begin, name.name.end);
    // The 'select' test also covers 'selectordinal', which becomes a selector of type number,
    // while plain 'select' is typed any.
    match.role = rest.starts_with("plural") || rest.starts_with("select") ? PlaceholderRole::selector
                                                                           : PlaceholderRole::value;
    match.value_type = message_format_type(rest);
    match.syntax = syntax;
    match.end = close + 1;
    return Attempt::matched;
}

}  // namespace vemra::placeholders::detail
