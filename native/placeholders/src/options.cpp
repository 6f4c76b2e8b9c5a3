/*
 * Builds the placeholder options from syntax names, gettext flags and limit values. Names are read
 * first and an unknown one is an error, while an unknown flag is ignored. Whether auto detection
 * stays on is decided after both, since a flag may add a syntax. The limits come last and replace
 * the defaults only where a value is given.
 */
#include "vemra/placeholders/options.hpp"

#include <algorithm>

#include "vemra/core/unicode.hpp"

namespace vemra::placeholders {
namespace {

constexpr std::string_view k_negative_prefix = "no-";
constexpr std::string_view k_possible_prefix = "possible-";
constexpr std::string_view k_pass_prefix = "pass-";

bool contains(const std::vector<SyntaxId>& list, SyntaxId syntax) {
    return std::find(list.begin(), list.end(), syntax) != list.end();
}

// The detector's fixed-size attempt lists rely on there being no duplicates.
void append_unique(std::vector<SyntaxId>& list, SyntaxId syntax) {
    if (!contains(list, syntax)) list.push_back(syntax);
}

bool is_flag_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One flag piece: trimmed, ASCII letters lowered ("_" stays as it is).
void apply_flag(std::string_view raw, PlaceholderOptions& options) {
    std::string piece(core::trim_white_space(raw));
    if (piece.empty()) return;
    for (char& c : piece) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A view into piece, which must not change from here on.
    std::string_view base = piece;
    // At most one prefix is removed. "no-c-format" becomes a negated "c-format"; "possible-" and
    // "pass-" are dropped and the flag counts as a plain request.
    const bool negative = base.size() >= k_negative_prefix.size() && base.starts_with(k_negative_prefix);
    if (negative) {
        base.remove_prefix(k_negative_prefix.size());
    } else if (base.starts_with(k_possible_prefix)) {
        base.remove_prefix(k_possible_prefix.size());
    } else if (base.starts_with(k_pass_prefix)) {
        base.remove_prefix(k_pass_prefix.size());
    }
    const std::optional<SyntaxId> syntax = gettext_flag_syntax(base);
    if (!syntax.has_value()) return;
    if (negative) {
        // Negation wins in either order: an earlier request is erased here, and a later one is
        // still held back by is_negated when the plan is made.
        append_unique(options.negated, *syntax);
        std::erase(options.syntaxes, *syntax);
    } else {
        append_unique(options.syntaxes, *syntax);
    }
}

}  // namespace

bool PlaceholderOptions::is_negated(SyntaxId syntax) const noexcept { return contains(negated, syntax); }

// An absent value keeps the default in slot. Zero is refused, not taken to mean "no limit".
Status apply_limit_override(std::uint64_t& slot, std::optional<std::uint64_t> value,
                                         std::string_view parameter_name) {
    if (!value.has_value()) return {};
    if (*value == 0) {
        return core::err(core::invalid_argument(std::string(parameter_name) + " must be greater than zero"));
    }
    slot = *value;
    return {};
}

Result<PlaceholderOptions, Error> parse_placeholder_options(const std::vector<std::string>& syntaxes,
                                                            const std::vector<std::string>& gettext_flags,
                                                            bool auto_detect, const LimitArguments& limits) {
    PlaceholderOptions options;
    for (const std::string& name : syntaxes) {
        VEMRA_TRY_ASSIGN(const SyntaxId syntax, parse_placeholder_syntax(name));
        append_unique(options.syntaxes, syntax);
    }
    for (const std::string& item : gettext_flags) {
        std::size_t start = 0;
        // Runs one step past the last character so that the final piece is handled too. "a, b"
        // also yields an empty piece, which apply_flag ignores.
        for (std::size_t pos = 0; pos <= item.size(); ++pos) {
            if (pos == item.size() || is_flag_separator(item[pos])) {
                apply_flag(std::string_view(item).substr(start, pos - start), options);
                start = pos + 1;
            }
        }
    }
    // Any listed syntax turns auto detection off. Negated syntaxes alone leave it on and only take
    // their grammars out.
    options.auto_detect = auto_detect && options.syntaxes.empty();
    PlaceholderLimits& slots = options.limits;
    VEMRA_TRY(apply_limit_override(slots.max_input_bytes, limits.max_input_bytes, "max_input_bytes"));
    VEMRA_TRY(apply_limit_override(slots.max_occurrences, limits.max_occurrences, "max_occurrences"));
    VEMRA_TRY(apply_limit_override(slots.max_placeholder_bytes, limits.max_placeholder_bytes,
                                   "max_placeholder_bytes"));
    VEMRA_TRY(apply_limit_override(slots.max_nesting, limits.max_nesting, "max_nesting"));
    return options;
}

}  // namespace vemra::placeholders
