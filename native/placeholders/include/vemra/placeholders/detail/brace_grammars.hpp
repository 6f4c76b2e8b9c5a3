// The grammars tried at "{": the brace family, Fluent placeables, the
// double-brace tags, MessageFormat 2 expressions and message-format arguments.
// Each is given the position of the "{" (the first of "{{" for tags).
#pragma once

#include <cstdint>
#include <string_view>

#include "vemra/placeholders/detail/grammar.hpp"

namespace vemra::placeholders::detail {

Attempt brace_field(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);
Attempt fluent_placeable(ScanContext& context, std::uint64_t pos, GrammarMatch& match);
Attempt double_brace_tag(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);
Attempt message_format_2(ScanContext& context, std::uint64_t pos, GrammarMatch& match);
Attempt message_format_argument(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match);

// The type a message-format argument's text after its name gives.
PlaceholderValueType message_format_type(std::string_view rest) noexcept;

}  // namespace vemra::placeholders::detail
