// The option record every placeholder operation runs under: which syntaxes
// were asked for or switched off, whether the engine picks syntaxes itself,
// the three projection switches and the four limits that bound one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/syntax.hpp"

namespace vemra::placeholders {

inline constexpr std::uint64_t k_default_max_input_bytes = 67108864;
inline constexpr std::uint64_t k_default_max_occurrences = 4096;
inline constexpr std::uint64_t k_default_max_placeholder_bytes = 65536;
inline constexpr std::uint64_t k_default_max_nesting = 64;

struct PlaceholderLimits {
    std::uint64_t max_input_bytes = k_default_max_input_bytes;
    std::uint64_t max_occurrences = k_default_max_occurrences;
    std::uint64_t max_placeholder_bytes = k_default_max_placeholder_bytes;
    std::uint64_t max_nesting = k_default_max_nesting;
};

struct PlaceholderOptions {
    std::vector<SyntaxId> syntaxes;  // first-mention order, no repeats
    std::vector<SyntaxId> negated;   // from "no-" flags, no repeats
    bool auto_detect = true;         // effective: asked for and no syntax named
    PlaceholderLimits limits;
    bool runtime_placeholders = true;
    bool inline_placeholders = true;
    bool project_targets = true;

    bool is_negated(SyntaxId syntax) const noexcept;
};

// Each limit as the caller gave it: absent keeps the default.
struct LimitArguments {
    std::optional<std::uint64_t> max_input_bytes;
    std::optional<std::uint64_t> max_occurrences;
    std::optional<std::uint64_t> max_placeholder_bytes;
    std::optional<std::uint64_t> max_nesting;
};

// Syntax names first (the first unknown one fails), then the gettext flags
// (never failing), then the limits in their order (the first zero fails with
// "<name> must be greater than zero"). The error kinds of the names are
// engine errors; a zero limit is a core invalid-argument error.
Result<PlaceholderOptions, Error> parse_placeholder_options(const std::vector<std::string>& syntaxes,
                                                            const std::vector<std::string>& gettext_flags,
                                                            bool auto_detect, const LimitArguments& limits);

// Stores a non-zero explicit value in `slot`; absent leaves the default.
Status apply_limit_override(std::uint64_t& slot, std::optional<std::uint64_t> value,
                                         std::string_view parameter_name);

}  // namespace vemra::placeholders
