// The vocabulary every placeholder operation shares: the 45 syntaxes with
// their canonical and further names, the gettext flag bases, the roles, the
// value types and the families that number anonymous placeholders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vemra/placeholders/errors.hpp"

namespace vemra::placeholders {

// 0..44; the position in the canonical-name table.
enum class SyntaxId : std::uint8_t {
    c_printf = 0,
    objective_c_printf = 1,
    cxx_printf = 2,
    cxx_std_format = 3,
    python_percent = 4,
    python_brace = 5,
    java_message_format = 6,
    java_formatter = 7,
    icu_message_format_1 = 8,
    unicode_message_format_2 = 9,
    dotnet_composite = 10,
    javascript_printf = 11,
    ecmascript_template = 12,
    rust_format = 13,
    go_format = 14,
    ruby_format = 15,
    php_printf = 16,
    shell_printf = 17,
    awk_printf = 18,
    lua_printf = 19,
    object_pascal = 20,
    modula2_printf = 21,
    d_format = 22,
    ocaml_printf = 23,
    qt_arg = 24,
    qt_plural = 25,
    kde = 26,
    kde_kuit = 27,
    boost = 28,
    tcl_printf = 29,
    perl_printf = 30,
    perl_brace = 31,
    scheme = 32,
    lisp = 33,
    elisp = 34,
    librep = 35,
    smalltalk = 36,
    fluent = 37,
    mustache = 38,
    handlebars = 39,
    shell_parameter = 40,
    swift_interpolation = 41,
    gcc_internal = 42,
    gfc_internal = 43,
    ycp = 44,
};
inline constexpr std::size_t k_syntax_count = 45;

// Only value, selector and markup are ever produced; width and precision
// complete the enumeration that callers see.
enum class PlaceholderRole : std::uint8_t { value = 0, width = 1, precision = 2, selector = 3, markup = 4 };
inline constexpr std::size_t k_role_count = 5;

enum class PlaceholderValueType : std::uint8_t {
    any = 0,
    string = 1,
    integer = 2,
    number = 3,
    float_ = 4,
    character = 5,
    date = 6,
    time = 7,
    pointer = 8,
    count = 9,
};
inline constexpr std::size_t k_value_type_count = 10;

// Syntaxes of one family share the counters of anonymous keys and one name
// in signatures.
enum class PlaceholderFamily : std::uint8_t {
    printf = 0,
    brace = 1,
    message = 2,
    message2 = 3,
    qt = 4,
    object_pascal = 5,
    boost = 6,
    tilde = 7,
    fluent = 8,
    mustache = 9,
    ecmascript = 10,
    shell = 11,
    swift = 12,
    compiler = 13,
};
inline constexpr std::size_t k_family_count = 14;

std::string_view syntax_name(SyntaxId syntax) noexcept;
std::string_view role_name(PlaceholderRole role) noexcept;
std::string_view value_type_name(PlaceholderValueType type) noexcept;
std::string_view family_name(PlaceholderFamily family) noexcept;
PlaceholderFamily syntax_family(SyntaxId syntax) noexcept;

// A `syntaxes` name: trimmed of Unicode white space, ASCII letters lowered,
// "_" read as "-", then compared with the canonical and further names. The
// error quotes the name exactly as given.
Result<SyntaxId, Error> parse_placeholder_syntax(std::string_view name);

// The syntax of a gettext flag base (the flag less its prefix), with one
// "-format" suffix removed; nothing for a base that names none.
std::optional<SyntaxId> gettext_flag_syntax(std::string_view base);

}  // namespace vemra::placeholders
