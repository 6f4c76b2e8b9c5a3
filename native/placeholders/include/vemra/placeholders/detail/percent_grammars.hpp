// The grammars tried at "%": the printf family with its per-syntax
// conversion sets and argument forms, Object Pascal directives, GCC
// diagnostic directives, Boost positional directives and numbered arguments.
// None raises an error of its own.
#pragma once

#include <cstdint>

#include "vemra/placeholders/detail/grammar.hpp"

namespace vemra::placeholders::detail {

bool is_printf_family(SyntaxId syntax) noexcept;
bool is_numbered_argument(SyntaxId syntax) noexcept;

Attempt printf_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);
Attempt object_pascal_directive(ScanContext& context, std::uint64_t pos, GrammarMatch& match);
Attempt gcc_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);
Attempt boost_directive(ScanContext& context, std::uint64_t pos, GrammarMatch& match);
Attempt numbered_argument(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);

// The value type of a printf conversion character ("any" outside the table).
PlaceholderValueType printf_value_type(char conversion) noexcept;

}  // namespace vemra::placeholders::detail
