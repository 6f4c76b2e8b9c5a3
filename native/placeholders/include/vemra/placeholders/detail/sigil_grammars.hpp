// The grammars tried at "$" (template substitutions and shell parameters),
// at a backslash before "(" (Swift interpolations) and at "~" (tilde
// directives).
#pragma once

#include <cstdint>

#include "vemra/placeholders/detail/grammar.hpp"

namespace vemra::placeholders::detail {

Attempt dollar_substitution(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);
Attempt swift_interpolation(ScanContext& context, std::uint64_t pos, GrammarMatch& match);
Attempt tilde_directive(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);

}  // namespace vemra::placeholders::detail
