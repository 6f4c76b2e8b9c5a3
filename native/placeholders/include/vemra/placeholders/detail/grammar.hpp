// What the grammars share: the state of one detection call that they read
// and the outcome of one attempt at one position.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vemra/placeholders/detail/balanced_scan.hpp"
#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"
#include "vemra/placeholders/syntax.hpp"

namespace vemra::placeholders::detail {

enum class Attempt : std::uint8_t { no_match, matched, failed };

struct GrammarMatch {
    bool has_key_span = false;
    std::uint64_t key_start = 0;
    std::uint64_t key_end = 0;  // the key is the text of the span; no span: anonymous
    std::uint64_t end = 0;
    PlaceholderRole role = PlaceholderRole::value;
    PlaceholderValueType value_type = PlaceholderValueType::any;
    SyntaxId syntax = SyntaxId::c_printf;

    void set_key(std::uint64_t start, std::uint64_t stop) noexcept {
        has_key_span = true;
        key_start = start;
        key_end = stop;
    }
};

// The first occurrence of `closer` at or after a position. Asked from
// positions that only grow, it reads each byte of the text once.
class CloserSearch {
public:
    CloserSearch(std::string_view text, std::string_view closer) : text_(text), closer_(closer) {}
    std::uint64_t find(std::uint64_t from) {
        if (!searched_ || from < from_ || (found_ != std::string_view::npos && found_ < from)) {
            found_ = text_.find(closer_, from);
            from_ = from;
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view closer_;
    bool searched_ = false;
    std::uint64_t from_ = 0;
    std::uint64_t found_ = 0;
};

struct ScanContext {
    ScanContext(std::string_view text_in, const PlaceholderOptions& options_in, ScanMode mode = ScanMode::adaptive)
        : text(text_in),
          options(options_in),
          auto_mode(options_in.auto_detect && options_in.syntaxes.empty()),
          braces(text_in, '{', '}', options_in.limits.max_placeholder_bytes, options_in.limits.max_nesting, mode),
          parens(text_in, '(', ')', options_in.limits.max_placeholder_bytes, options_in.limits.max_nesting, mode),
          double_closer(text_in, "}}"),
          triple_closer(text_in, "}}}") {}

    std::string_view text;
    const PlaceholderOptions& options;
    bool auto_mode;
    BalancedScanner braces;
    BalancedScanner parens;
    CloserSearch double_closer;
    CloserSearch triple_closer;
    std::optional<Error> error;  // set by an attempt that returns Attempt::failed

    std::uint64_t max_bytes() const noexcept { return options.limits.max_placeholder_bytes; }
    char at(std::uint64_t pos) const noexcept { return pos < text.size() ? text[pos] : '\0'; }
    bool has(std::uint64_t pos) const noexcept { return pos < text.size(); }

    // The balanced scan from the opener at `start`; on a limit it records the
    // error (reported at `start`) and yields std::nullopt with Attempt::failed.
    Attempt balanced(BalancedScanner& scanner, std::uint64_t start, std::uint64_t& close) {
        const BalancedOutcome outcome = scanner.scan(start);
        switch (outcome.kind) {
            case BalancedKind::closed: close = outcome.close; return Attempt::matched;
            case BalancedKind::open_at_end: return Attempt::no_match;
            case BalancedKind::too_large: error = placeholder_too_large(start, max_bytes()); return Attempt::failed;
            case BalancedKind::too_deep:
                error = nesting_too_deep(start, options.limits.max_nesting);
                return Attempt::failed;
        }
        return Attempt::no_match;
    }
};

}  // namespace vemra::placeholders::detail
