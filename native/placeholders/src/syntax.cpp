/*
 * Maps placeholder syntaxes, roles, value types and families to their names, and maps names back
 * to syntaxes. The numeric value of each enum is the index into its table, and the alias tables
 * store the same numbers, so reordering one table without the others silently changes meanings.
 * General names go through parse_placeholder_syntax, which normalizes its input and reports
 * unknown names as an error. Gettext flags use their own table and an exact comparison, and give
 * an empty optional when nothing fits.
 */
#include "vemra/placeholders/syntax.hpp"

#include <array>
#include <string>

#include "vemra/core/unicode.hpp"

namespace vemra::placeholders {
namespace {

// The position of a name is its SyntaxId value. An initializer that is too short still compiles
// and leaves empty names at the end, so a new syntax needs an entry both here and in
// k_syntax_families.
constexpr std::array<std::string_view, k_syntax_count> k_syntax_names = {
    "c-printf",      "objective-c-printf", "cxx-printf",   "cxx-std-format",
    "python-percent", "python-brace",      "java-message-format", "java-formatter",
    "icu-message-format-1", "unicode-message-format-2", "dotnet-composite", "javascript-printf",
    "ecmascript-template", "rust-format",  "go-format",    "ruby-format",
    "php-printf",    "shell-printf",       "awk-printf",   "lua-printf",
    "object-pascal", "modula2-printf",     "d-format",     "ocaml-printf",
    "qt-arg",        "qt-plural",          "kde",          "kde-kuit",
    "boost",         "tcl-printf",         "perl-printf",  "perl-brace",
    "scheme",        "lisp",               "elisp",        "librep",
    "smalltalk",     "fluent",             "mustache",     "handlebars",
    "shell-parameter", "swift-interpolation", "gcc-internal", "gfc-internal",
    "ycp",
};

constexpr std::array<std::string_view, k_role_count> k_role_names = {"value", "width", "precision", "selector",
                                                                      "markup"};

// Signatures and canonical markers contain these names, as well as the role and family names, so
// changing a spelling changes the signatures built from it.
constexpr std::array<std::string_view, k_value_type_count> k_value_type_names = {
    "any", "string", "integer", "number", "float", "character", "date", "time", "pointer", "count"};

constexpr std::array<std::string_view, k_family_count> k_family_names = {
    "printf", "brace",   "message",  "message2",   "qt",    "object-pascal", "boost",
    "tilde",  "fluent",  "mustache", "ecmascript", "shell", "swift",         "compiler"};

using F = PlaceholderFamily;
// Runs parallel to k_syntax_names: index 13, rust-format, is in the brace family, and index 36,
// smalltalk, shares the qt family. The family, not the syntax, decides which placeholders can
// share a slot.
constexpr std::array<PlaceholderFamily, k_syntax_count> k_syntax_families = {
    F::printf,   F::printf,   F::printf, F::brace,  F::printf, F::brace,         F::message,  F::printf,
    F::message,  F::message2, F::brace,  F::printf, F::ecmascript, F::brace,     F::printf,   F::printf,
    F::printf,   F::printf,   F::printf, F::printf, F::object_pascal, F::printf, F::printf,   F::printf,
    F::qt,       F::qt,       F::qt,     F::qt,     F::boost,  F::printf,        F::printf,   F::brace,
    F::tilde,    F::tilde,    F::printf, F::tilde,  F::qt,     F::fluent,        F::mustache, F::mustache,
    F::shell,    F::swift,    F::compiler, F::compiler, F::qt,
};

// The id is a plain index into k_syntax_names, cast to SyntaxId without a check, so it must stay
// below k_syntax_count.
struct Alias {
    std::string_view name;
    std::uint8_t id;
};

// Spell entries in lower case with hyphens, because they are compared with normalized input and a
// capital or underscore would never match. Canonical names are tried first, so an alias equal to
// one of them would not be reached.
constexpr Alias k_aliases[] = {
    {"c", 0}, {"printf", 0}, {"c-format", 0},
    {"objc", 1}, {"objc-format", 1}, {"objective-c", 1},
    {"c++-brace", 3}, {"c++-format", 3}, {"cxx-format", 3}, {"std-format", 3},
    {"python-format", 4},
    {"python-brace-format", 5},
    {"java-format", 6},
    {"java-printf-format", 7},
    {"icu", 8}, {"icu-message-format", 8},
    {"mf2", 9}, {"message-format-2", 9},
    {"dotnet", 10}, {"csharp-format", 10},
    {"javascript-format", 11},
    {"javascript-template", 12},
    {"php-format", 16},
    {"sh-printf-format", 17},
    {"awk-format", 18},
    {"lua-format", 19},
    {"object-pascal-format", 20},
    {"modula2-format", 21}, {"modula-2-format", 21},
    {"ocaml-format", 23},
    {"qt-format", 24},
    {"qt-plural-format", 25},
    {"kde-format", 26},
    {"kuit", 27}, {"kde-kuit-format", 27},
    {"boost-format", 28},
    {"tcl-format", 29},
    {"perl-format", 30},
    {"perl-brace-format", 31},
    {"scheme-format", 32},
    {"lisp-format", 33},
    {"elisp-format", 34},
    {"librep-format", 35},
    {"smalltalk-format", 36},
    {"shell", 40}, {"sh-format", 40},
    {"swift", 41},
    {"gcc-internal-format", 42},
    {"gfc-internal-format", 43},
    {"ycp-format", 44},
};

// Holds flag names with the -format ending removed. This table is separate from the aliases: here
// sh means shell-parameter (40) and sh-printf means shell-printf (17), while k_aliases lists the
// full sh-format and sh-printf-format.
constexpr Alias k_flag_bases[] = {
    {"c", 0},         {"objc", 1},        {"c++", 3},           {"python", 4},      {"python-brace", 5},
    {"java", 6},      {"java-printf", 7}, {"csharp", 10},       {"javascript", 11}, {"rust", 13},
    {"go", 14},       {"ruby", 15},       {"php", 16},          {"sh-printf", 17},  {"awk", 18},
    {"lua", 19},      {"object-pascal", 20}, {"d", 22},         {"boost", 28},      {"tcl", 29},
    {"modula2", 21},  {"modula-2", 21},   {"ocaml", 23},        {"qt", 24},         {"qt-plural", 25},
    {"kde", 26},      {"kuit", 27},       {"kde-kuit", 27},     {"librep", 35},     {"smalltalk", 36},
    {"perl", 30},     {"perl-brace", 31}, {"sh", 40},           {"scheme", 32},     {"lisp", 33},
    {"elisp", 34},    {"gcc-internal", 42}, {"gfc-internal", 43}, {"ycp", 44},
};

constexpr std::string_view k_format_suffix = "-format";

}  // namespace

// This lookup and the ones below index without a range check, so the argument must be a real
// enumerator.
std::string_view syntax_name(SyntaxId syntax) noexcept { return k_syntax_names[static_cast<std::size_t>(syntax)]; }
std::string_view role_name(PlaceholderRole role) noexcept { return k_role_names[static_cast<std::size_t>(role)]; }
std::string_view value_type_name(PlaceholderValueType type) noexcept {
    return k_value_type_names[static_cast<std::size_t>(type)];
}
std::string_view family_name(PlaceholderFamily family) noexcept {
    return k_family_names[static_cast<std::size_t>(family)];
}
PlaceholderFamily syntax_family(SyntaxId syntax) noexcept {
    return k_syntax_families[static_cast<std::size_t>(syntax)];
}

// Trims the name, lowers ASCII capitals and turns underscores into hyphens before comparing.
// Python_Format becomes python-format, which is no canonical name but is an alias for id 4,
// python-percent.
Result<SyntaxId, Error> parse_placeholder_syntax(std::string_view name) {
    std::string normal(core::trim_white_space(name));
    for (char& c : normal) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
    }
    // A blank name skips both tables, so it can never equal an empty entry and goes straight to
    // the error.
    if (!normal.empty()) {
        for (std::size_t id = 0; id < k_syntax_count; ++id) {
            if (k_syntax_names[id] == normal) return static_cast<SyntaxId>(id);
        }
        for (const Alias& alias : k_aliases) {
            if (alias.name == normal) return static_cast<SyntaxId>(alias.id);
        }
    }
    // The error carries the name as the caller wrote it, not the normalized form.
    return core::err(unknown_syntax(name));
}

// Takes the flag with or without its ending, so python-brace-format and python-brace both give id
// 5. There is no trimming or case folding, and other decorations are not removed: no-c-format is
// reduced to no-c and finds nothing.
std::optional<SyntaxId> gettext_flag_syntax(std::string_view base) {
    if (base.size() >= k_format_suffix.size() && base.ends_with(k_format_suffix)) {
        base.remove_suffix(k_format_suffix.size());
    }
    for (const Alias& flag : k_flag_bases) {
        if (flag.name == base) return static_cast<SyntaxId>(flag.id);
    }
    return std::nullopt;
}

}  // namespace vemra::placeholders
