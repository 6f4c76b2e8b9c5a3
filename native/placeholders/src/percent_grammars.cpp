/*
 * Recognises directives that begin with "%". Each grammar gets the position of the "%", reads an
 * optional key and modifiers, and on success fills in the match with role, value type, syntax and
 * the end just past the directive. They look at the text only from that position on and change
 * nothing but the match. After a refusal the match may be partly filled, so the caller must hand
 * in a fresh one for each attempt.
 */
#include "vemra/placeholders/detail/percent_grammars.hpp"

#include <string_view>

#include "vemra/core/text.hpp"
#include "vemra/placeholders/detail/text_chars.hpp"

namespace vemra::placeholders::detail {
namespace {

using S = SyntaxId;

// Narrower than the common set: in auto mode "%b", "%q", "%t", "%v" and "%T" are not accepted.
constexpr std::string_view k_auto_c_conversions = "ACEFGSXacdefgiopsux";
constexpr std::string_view k_common_conversions = "ACEFGSTXabcdefgiopqstuvx";
constexpr std::string_view k_objc_conversions = "@ACEFGSXacdefgiopsux";
constexpr std::string_view k_javascript_conversions = "Xbcdfjosx";
constexpr std::string_view k_go_conversions = "EFGOTUXbcdefgopqstvx";
constexpr std::string_view k_shell_conversions = "AEFGXacdefgiosux";
constexpr std::string_view k_lua_conversions = "EGXcdefgioqsux";
constexpr std::string_view k_modula2_conversions = "cdsux";
// The space flag is missing here because printf_directive accepts it only outside auto mode.
constexpr std::string_view k_flag_bytes = "#'+-0I";
constexpr std::string_view k_gcc_conversions = "'<>@ACDEFHILOPQRSTVXZcdefioprsuvx{}";
// Must stay a subset of k_gcc_conversions, which is tested first; a byte listed only here would
// never be reached.
constexpr std::string_view k_gcc_markup = "'<>Rr{}";
constexpr std::string_view k_gfc_conversions = "CLcdisu";

bool in(std::string_view set, char c) noexcept { return c != '\0' && set.find(c) != std::string_view::npos; }

bool accepts_conversion(SyntaxId syntax, bool auto_mode, char c) noexcept {
    // Decided before the sets, so 'n' is refused for all other syntaxes, even those that take any
    // letter.
    if (c == 'n') {
        return !auto_mode && (syntax == S::c_printf || syntax == S::objective_c_printf || syntax == S::cxx_printf);
    }
    switch (syntax) {
        case S::c_printf: return in(auto_mode ? k_auto_c_conversions : k_common_conversions, c);
        case S::objective_c_printf: return in(k_objc_conversions, c);
        case S::javascript_printf: return in(k_javascript_conversions, c);
        case S::go_format: return in(k_go_conversions, c);
        case S::shell_printf: return in(k_shell_conversions, c);
        case S::lua_printf: return in(k_lua_conversions, c);
        case S::modula2_printf: return in(k_modula2_conversions, c);
        case S::d_format:
        case S::ocaml_printf: return c == '@' || is_ascii_letter(c);
        default: return in(k_common_conversions, c);
    }
}

// Modifiers are skipped before the conversion is read. In C the 't' of "%td" is a modifier, but in
// Java's "%tY" and Go's "%t" it is the conversion itself and must not be skipped.
bool has_t_modifier(SyntaxId syntax) noexcept {
    switch (syntax) {
        case S::java_formatter:
        case S::go_format:
        case S::lua_printf:
        case S::d_format:
        case S::ocaml_printf: return false;
        default: return true;
    }
}

// '$' and '*' are included so that the width argument in "%1$*2$d" is passed over on the way to
// 'd'.
bool is_modifier(SyntaxId syntax, char c) noexcept {
    return c == '$' || c == '*' || c == '.' || c == 'L' || c == 'h' || c == 'j' || c == 'l' || c == 'z' ||
           (c == 't' && has_t_modifier(syntax));
}

// A key closed by `closer` right after `from`: the first character that no
// key may hold must be the closer, so a refused key is read only up to it.
bool delimited_key(std::string_view text, std::uint64_t from, char closer, std::uint64_t& key_end) noexcept {
    std::uint64_t pos = from;
    std::uint32_t cp = 0;
    while (pos < text.size()) {
        // Keys may hold characters beyond ASCII, so the text is read by whole UTF-8 characters.
        const std::size_t length = core::decode_utf8(text, pos, cp);
        if (!is_key_char(cp)) break;
        pos += length;
    }
    // An empty key is refused as well: "%()s" is no match.
    if (pos >= text.size() || text[pos] != closer || pos == from) return false;
    key_end = pos;
    return true;
}

// Returns pos itself when there is no digit, which is how callers tell that a number is absent.
std::uint64_t digits_end(std::string_view text, std::uint64_t pos) noexcept {
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    return pos;
}

}  // namespace

bool is_printf_family(SyntaxId syntax) noexcept { return syntax_family(syntax) == PlaceholderFamily::printf; }

bool is_numbered_argument(SyntaxId syntax) noexcept { return syntax_family(syntax) == PlaceholderFamily::qt; }

// One table serves all syntaxes that use it, the gcc ones included. Letters without an entry, such
// as 'v' or 'D', give any.
PlaceholderValueType printf_value_type(char c) noexcept {
    switch (c) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': return PlaceholderValueType::integer;
        case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': return PlaceholderValueType::float_;
        case 'c': case 'C': return PlaceholderValueType::character;
        case 's': case 'S': case 'q': case 'j': case '@': return PlaceholderValueType::string;
        case 't': case 'T': return PlaceholderValueType::date;
        case 'n': case 'p': return PlaceholderValueType::pointer;
        default: return PlaceholderValueType::any;
    }
}

// Reads the key, then skips flags, width, precision and length in any order, and then needs one
// conversion letter. "%2$-5s" gives key "2", skips "-5" and ends after 's' as a string.
Attempt printf_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const std::string_view text = context.text;
    if (!context.has(pos + 1)) return Attempt::no_match;
    const char next = text[pos + 1];
    match.syntax = syntax;
    match.role = PlaceholderRole::value;
    std::uint64_t key_end = 0;
    std::uint64_t body = pos + 1;
    // Ruby's "%{name}" is complete without a conversion letter. If the key is refused, the code
    // goes on with body at the "{", which is neither skipped nor a conversion, so the result is no
    // match.
    if (syntax == S::ruby_format && next == '{' && delimited_key(text, pos + 2, '}', key_end)) {
        match.set_key(pos + 2, key_end);
        match.value_type = PlaceholderValueType::any;
        match.end = key_end + 1;
        return Attempt::matched;
    }
    // "%(name)s" and "%<name>d" differ from the form above in that a conversion must still follow
    // the closer.
    if ((syntax == S::python_percent && next == '(') || (syntax == S::ruby_format && next == '<')) {
        if (!delimited_key(text, pos + 2, next == '(' ? ')' : '>', key_end)) return Attempt::no_match;
        match.set_key(pos + 2, key_end);
        body = key_end + 1;
    } else if (syntax == S::go_format && next == '[') {
        // Nothing but digits may stand between the brackets (nothing at all included).
        key_end = digits_end(text, pos + 2);
        if (key_end >= text.size() || text[key_end] != ']') return Attempt::no_match;
        match.set_key(pos + 2, key_end);
        body = key_end + 1;
    } else if (!(syntax == S::ruby_format && next == '{')) {
        const std::uint64_t end = digits_end(text, pos + 1);
        // Digits are a key only when "$" follows. In "%5d" the 5 is a width, so body stays put and
        // the loop below skips it.
        if (end > pos + 1 && end < text.size() && text[end] == '$') {
            match.set_key(pos + 1, end);
            body = end + 1;
        }
    }
    std::uint64_t at = body;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // In auto mode a space ends the directive, so "50% discount" is not read as "% d". '<' is
        // Java's "%<s", which reuses the previous argument.
        const bool skipped = in(k_flag_bytes, c) || is_ascii_digit(c) || (c == ' ' && !context.auto_mode) ||
                             (c == '<' && syntax == S::java_formatter) || is_modifier(syntax, c);
        if (!skipped) break;
    }
    // The text ended before a conversion letter, as in "%5".
    if (at >= text.size()) return Attempt::no_match;
    const char conversion = text[at];
    if (!accepts_conversion(syntax, context.auto_mode, conversion)) return Attempt::no_match;
    match.end = at + 1;
    // Java's date conversions take a second letter, so "%tY" ends after the 'Y'.
    if ((conversion == 't' || conversion == 'T') && at + 1 < text.size() && is_ascii_letter(text[at + 1])) {
        match.end = at + 2;
    }
    match.value_type = printf_value_type(conversion);
    return Attempt::matched;
}

// Takes an optional index, "-", width and precision, then one letter. "%0:-8.2f" gives key "0",
// passes over "-8.2" and ends after 'f' as a float.
Attempt object_pascal_directive(ScanContext& context, std::uint64_t pos, GrammarMatch& match) {
    const std::string_view text = context.text;
    std::uint64_t at = pos + 1;
    const std::uint64_t index_end = digits_end(text, at);
    // Digits without a colon are a width. at has not moved, so they are read again below.
    if (index_end > at && index_end < text.size() && text[index_end] == ':') {
        match.set_key(at, index_end);
        at = index_end + 1;
    }
    if (at < text.size() && text[at] == '-') ++at;
    while (at < text.size() && (is_ascii_digit(text[at]) || text[at] == '*' || text[at] == '.')) ++at;
    if (at >= text.size()) return Attempt::no_match;
    switch (text[at]) {
        case 'E': case 'F': case 'G': case 'e': case 'f': case 'g': match.value_type = PlaceholderValueType::float_; break;
        case 'X': case 'd': case 'u': case 'x': match.value_type = PlaceholderValueType::integer; break;
        case 'm': match.value_type = PlaceholderValueType::any; break;
        case 'n': case 'p': match.value_type = PlaceholderValueType::pointer; break;
        case 's': match.value_type = PlaceholderValueType::string; break;
        default: return Attempt::no_match;
    }
    match.role = PlaceholderRole::value;
    match.syntax = S::object_pascal;
    match.end = at + 1;
    return Attempt::matched;
}

Attempt gcc_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const std::string_view text = context.text;
    std::uint64_t at = pos + 1;
    // Steps over one optional byte. Its absence is no error, so the calls below ignore the result.
    auto take = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    char conversion = '\0';
    if (syntax == S::gcc_internal) {
        // at never exceeds the text size, since pos lies inside the text and at moves only over
        // bytes that exist. At the very end substr gives an empty view; beyond it, it would throw.
        if (text.substr(at, 2) == "ll") {
            at += 2;
        } else if (at < text.size() && in("ltwz", text[at])) {
            ++at;
        }
        take('q');
        take('+');
        take('#');
        // Moves only to the 's', which the conversion test below then reads.
        if (text.substr(at, 3) == ".*s") at += 2;
        if (at >= text.size() || !in(k_gcc_conversions, text[at])) return Attempt::no_match;
        conversion = text[at];
        // Quoting and colour bytes such as the '<' of "%<" format no argument, so they are markup.
        match.role = in(k_gcc_markup, conversion) ? PlaceholderRole::markup : PlaceholderRole::value;
    } else {
        take('l');
        if (at >= text.size() || !in(k_gfc_conversions, text[at])) return Attempt::no_match;
        conversion = text[at];
        match.role = PlaceholderRole::value;
    }
    match.value_type = printf_value_type(conversion);
    match.syntax = syntax;
    match.end = at + 1;
    return Attempt::matched;
}

Attempt boost_directive(ScanContext& context, std::uint64_t pos, GrammarMatch& match) {
    const std::string_view text = context.text;
    const std::uint64_t end = digits_end(text, pos + 1);
    // Both the digits and the closing "%" are required: "%1%" gives key "1", while "%%" and "%5d"
    // do not match.
    if (end == pos + 1 || end >= text.size() || text[end] != '%') return Attempt::no_match;
    match.set_key(pos + 1, end);
    match.role = PlaceholderRole::value;
    match.value_type = PlaceholderValueType::any;
    match.syntax = S::boost;
    match.end = end + 1;
    return Attempt::matched;
}

Attempt numbered_argument(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const std::string_view text = context.text;
    match.syntax = syntax;
    match.role = PlaceholderRole::value;
    match.value_type = PlaceholderValueType::any;
    // These two take exactly one digit from 1 to 9: "%12" is key "1" followed by the text "2", and
    // "%0" is no match.
    if (syntax == S::smalltalk || syntax == S::ycp) {
        const char digit = context.at(pos + 1);
        if (digit < '1' || digit > '9') return Attempt::no_match;
        match.set_key(pos + 1, pos + 2);
        match.end = pos + 2;
        return Attempt::matched;
    }
    std::uint64_t at = pos + 1;
    // Qt's "L" asks for localised output. It is part of the placeholder but not of the key: "%L1"
    // has key "1".
    if (context.at(at) == 'L') ++at;
    const std::uint64_t end = digits_end(text, at);
    // Here the whole run of digits is the key, so "%12" gives "12".
    if (end > at) {
        match.set_key(at, end);
        match.end = end;
        return Attempt::matched;
    }
    // "%n", also as "%Ln", stands for the count that selects the plural form, hence the selector
    // role. It is accepted only when qt_plural was asked for and not in auto mode.
    if (syntax == S::qt_plural && !context.auto_mode && context.at(at) == 'n') {
        match.set_key(at, at + 1);
        match.role = PlaceholderRole::selector;
        match.value_type = PlaceholderValueType::count;
        match.end = at + 1;
        return Attempt::matched;
    }
    return Attempt::no_match;
}

}  // namespace vemra::placeholders::detail
