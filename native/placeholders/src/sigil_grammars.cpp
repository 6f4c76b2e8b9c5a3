/*
 * Recognises placeholders that start with a dollar sign, a backslash and parenthesis, or a tilde.
 * Each matcher expects pos to be on that sigil, looks at what follows, and fills the match only
 * once the form is accepted. The recorded end is one past the placeholder's last character.
 * Bracketed forms ask the ScanContext for the closing bracket and hand any result other than
 * matched back unchanged.
 */
#include "vemra/placeholders/detail/sigil_grammars.hpp"

#include <string_view>

#include "vemra/placeholders/detail/text_chars.hpp"

namespace vemra::placeholders::detail {
namespace {

constexpr std::string_view k_tilde_parameters = "#'+,-:@";

bool is_name_start(char c) noexcept { return is_ascii_letter(c) || c == '_'; }
bool is_name_char(char c) noexcept { return is_name_start(c) || is_ascii_digit(c); }

// Resets value_type to any, so a caller that knows a narrower type has to assign it after this
// call, as tilde_directive does.
void set_value(GrammarMatch& match, SyntaxId syntax, std::uint64_t end) {
    match.role = PlaceholderRole::value;
    match.value_type = PlaceholderValueType::any;
    match.syntax = syntax;
    match.end = end;
}

PlaceholderValueType tilde_type(char directive) noexcept {
    // Setting bit 0x20 folds ASCII capitals to lower case: D (0x44) becomes d (0x64), so both give
    // integer.
    switch (directive | 0x20) {
        case 'a': case 's': case 'w': return PlaceholderValueType::string;
        case 'b': case 'd': case 'o': case 'r': case 'x': return PlaceholderValueType::integer;
        case 'c': return PlaceholderValueType::character;
        case 'e': case 'f': case 'g': return PlaceholderValueType::float_;
        default: return PlaceholderValueType::any;
    }
}

}  // namespace

Attempt dollar_substitution(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const std::string_view text = context.text;
    const char next = context.at(pos + 1);
    if (next != '{') {
        // Only shell_parameter accepts a bare name. In $HOME/x at position 0 the key is [1, 5) and
        // the match ends at 5, before the slash.
        if (syntax != SyntaxId::shell_parameter || !is_name_start(next)) return Attempt::no_match;
        std::uint64_t end = pos + 2;
        while (end < text.size() && is_name_char(text[end])) ++end;
        match.set_key(pos + 1, end);
        set_value(match, syntax, end);
        return Attempt::matched;
    }
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.braces, pos + 1, close);
    if (scanned != Attempt::matched) return scanned;
    const std::size_t content = skip_white_space(text, pos + 2, close);
    if (content >= close) return Attempt::no_match;
    const std::size_t key_end = word_run_end(text, content, close, true);
    if (key_end == content) return Attempt::no_match;
    // An ECMAScript template may have only white space between the word and the brace, so ${ name
    // } matches and ${a + b} does not. Other syntaxes ignore the rest, but the match still runs to
    // the closing brace.
    if (syntax == SyntaxId::ecmascript_template && skip_white_space(text, key_end, close) != close) {
        return Attempt::no_match;
    }
    match.set_key(content, key_end);
    set_value(match, syntax, close + 1);
    return Attempt::matched;
}

Attempt swift_interpolation(ScanContext& context, std::uint64_t pos, GrammarMatch& match) {
    std::uint64_t close = 0;
    const Attempt scanned = context.balanced(context.parens, pos + 1, close);
    if (scanned != Attempt::matched) return scanned;
    // The whole trimmed expression is the key: in \( x ) at position 0 the key is [3, 4) and the
    // match ends at 6.
    const Span key = trim_white_space(context.text, pos + 2, close);
    if (key.empty()) return Attempt::no_match;
    match.set_key(key.begin, key.end);
    set_value(match, SyntaxId::swift_interpolation, close + 1);
    return Attempt::matched;
}

Attempt tilde_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    const std::string_view text = context.text;
    if (!context.has(pos + 1) || text[pos + 1] == '~') return Attempt::no_match;
    std::uint64_t at = pos + 1;
    // Skips parameters to reach the directive character. In ~10,2F the loop passes 10,2 and stops
    // at F, giving a float match that ends at 6.
    while (at < text.size() && (is_ascii_digit(text[at]) || k_tilde_parameters.find(text[at]) != std::string_view::npos)) {
        ++at;
    }
    if (at >= text.size()) return Attempt::no_match;
    const char directive = text[at];
    if (!is_ascii_letter(directive) && directive != '<' && directive != '[' && directive != '{' && directive != '(') {
        return Attempt::no_match;
    }
    set_value(match, syntax, at + 1);
    match.value_type = is_ascii_letter(directive) ? tilde_type(directive) : PlaceholderValueType::any;
    return Attempt::matched;
}

}  // namespace vemra::placeholders::detail
