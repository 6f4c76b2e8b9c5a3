// Placeholder detection: one left-to-right pass that offers every position
// able to open a placeholder to the grammars the options select, in their
// fixed order, takes the first match and goes on after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"
#include "vemra/placeholders/syntax.hpp"

namespace vemra::placeholders {

struct KeySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const KeySpan&) const = default;
};

// One detected placeholder; offsets are byte offsets into the UTF-8 text,
// ends exclusive.
struct Occurrence {
    std::optional<KeySpan> key_span;  // where the key stands, when it was read from the text
    std::string key;                  // as read, or "@" + the family's counter when anonymous
    std::string original_text;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    PlaceholderRole role = PlaceholderRole::value;
    PlaceholderValueType value_type = PlaceholderValueType::any;
    SyntaxId syntax = SyntaxId::c_printf;

    bool operator==(const Occurrence&) const = default;
};

// How balanced scans are answered; every way gives the same result (tests compare them).
enum class BalancedScans : std::uint8_t { adaptive, plain_only, sweep_only };

struct DetectionTuning {
    BalancedScans balanced_scans = BalancedScans::adaptive;
};

// The bytes at which detection can start, whatever the options: a text
// without any of them holds no placeholder.
inline constexpr std::string_view k_trigger_bytes = "{$%\\~";
bool may_open_placeholder(std::string_view text) noexcept;

// The occurrences in text order, or InputTooLarge, TooManyOccurrences,
// PlaceholderTooLarge or NestingTooDeep; nothing partial on failure.
Result<std::vector<Occurrence>, Error> detect_occurrences(std::string_view text, const PlaceholderOptions& options,
                                                          DetectionTuning tuning = {});

}  // namespace vemra::placeholders
