/*
 * Finds placeholders by one left-to-right scan and returns them in text order. The options are
 * first turned into a plan, which says which bytes can open a placeholder and which grammars to
 * try there, in what order. The detector skips to the next such byte, takes the first grammar that
 * matches, records the occurrence and goes on from the end of the match, so occurrences never
 * overlap. A grammar failure or a passed limit ends the scan with the error kept in the shared
 * scan context, and the occurrences found so far are dropped.
 */
#include "vemra/placeholders/detect.hpp"

#include <array>

#include "vemra/placeholders/detail/brace_grammars.hpp"
#include "vemra/placeholders/detail/grammar.hpp"
#include "vemra/placeholders/detail/percent_grammars.hpp"
#include "vemra/placeholders/detail/sigil_grammars.hpp"
#include "vemra/core/text.hpp"
#include "vemra/placeholders/detail/text_chars.hpp"

namespace vemra::placeholders {
namespace {

using detail::Attempt;
using detail::GrammarMatch;
using detail::ScanContext;
using S = SyntaxId;

// The grammars tried at one trigger, in order.
struct Attempts {
    // There is room for each syntax once and add does not check the bound, so a list must not get
    // the same syntax twice. parse_placeholder_options keeps its lists free of duplicates.
    std::array<SyntaxId, k_syntax_count> syntaxes{};
    std::size_t count = 0;
    void add(SyntaxId syntax) { syntaxes[count++] = syntax; }
    bool empty() const noexcept { return count == 0; }
};

// One list for each kind of opening, plus a table indexed by byte value. A byte is marked in the
// table only when a grammar is planned for it, so the scan passes over all others without a
// grammar call.
struct Plan {
    Attempts double_brace, single_brace, dollar, percent, swift, tilde;
    std::array<bool, 256> triggers{};
};

// These are the syntaxes that reach detail::brace_field through the default case of
// try_single_brace.
bool is_brace_family(SyntaxId s) noexcept {
    return s == S::cxx_std_format || s == S::python_brace || s == S::dotnet_composite || s == S::rust_format ||
           s == S::perl_brace;
}

// Syntaxes that pass the predicate keep the order in which the caller listed them. A negated
// syntax is dropped even when it is listed.
template <class Pred>
void add_listed(Attempts& attempts, const PlaceholderOptions& options, Pred&& wanted) {
    for (SyntaxId syntax : options.syntaxes) {
        if (wanted(syntax) && !options.is_negated(syntax)) attempts.add(syntax);
    }
}

void add_auto(Attempts& attempts, const PlaceholderOptions& options, SyntaxId syntax) {
    if (!options.is_negated(syntax)) attempts.add(syntax);
}

// Listed syntaxes take precedence over auto detection. The order of the calls below is the
// precedence between grammars, since the first match wins. With no syntaxes and auto detection
// off, all lists stay empty, no byte is a trigger and nothing is found.
Plan make_plan(const PlaceholderOptions& options) {
    Plan plan;
    if (!options.syntaxes.empty()) {
        add_listed(plan.double_brace, options, [](S s) { return s == S::mustache || s == S::handlebars; });
        // Separate calls fix the order whatever the caller listed first: these two formats are
        // tried before the argument formats and the brace family. Syntaxes that share a call are
        // tried in the caller's order.
        add_listed(plan.single_brace, options, [](S s) { return s == S::unicode_message_format_2; });
        add_listed(plan.single_brace, options, [](S s) { return s == S::fluent; });
        add_listed(plan.single_brace, options,
                   [](S s) { return s == S::java_message_format || s == S::icu_message_format_1; });
        add_listed(plan.single_brace, options, is_brace_family);
        add_listed(plan.dollar, options, [](S s) { return s == S::ecmascript_template; });
        add_listed(plan.dollar, options, [](S s) { return s == S::shell_parameter; });
        add_listed(plan.percent, options, detail::is_printf_family);
        add_listed(plan.percent, options, [](S s) { return s == S::object_pascal; });
        add_listed(plan.percent, options, [](S s) { return s == S::gcc_internal || s == S::gfc_internal; });
        add_listed(plan.percent, options, [](S s) { return s == S::boost; });
        add_listed(plan.percent, options, detail::is_numbered_argument);
        add_listed(plan.swift, options, [](S s) { return s == S::swift_interpolation; });
        add_listed(plan.tilde, options, [](S s) { return s == S::scheme || s == S::lisp || s == S::librep; });
    } else if (options.auto_detect) {
        add_auto(plan.double_brace, options, S::mustache);
        add_auto(plan.single_brace, options, S::fluent);
        add_auto(plan.single_brace, options, S::python_brace);
        add_auto(plan.dollar, options, S::ecmascript_template);
        // printf goes before Qt so that "%1$s" is taken whole and not as "%1" followed by "$s".
        // For "%1," the printf grammar stops at the comma without a match, and Qt then takes "%1".
        add_auto(plan.percent, options, S::c_printf);
        add_auto(plan.percent, options, S::qt_arg);
    }
    // Both brace lists share this trigger, because at_trigger chooses between them by the byte
    // that follows.
    plan.triggers['{'] = !plan.double_brace.empty() || !plan.single_brace.empty();
    plan.triggers['$'] = !plan.dollar.empty();
    plan.triggers['%'] = !plan.percent.empty();
    plan.triggers['\\'] = !plan.swift.empty();
    plan.triggers['~'] = !plan.tilde.empty();
    return plan;
}

Attempt try_single_brace(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    switch (syntax) {
        case S::unicode_message_format_2: return detail::message_format_2(context, pos, match);
        case S::fluent: return detail::fluent_placeable(context, pos, match);
        case S::java_message_format:
        case S::icu_message_format_1: return detail::message_format_argument(context, pos, syntax, match);
        default: return detail::brace_field(context, pos, syntax, match);
    }
}

// The default case serves the numbered arguments, the one remaining group that make_plan puts in
// the percent list.
Attempt try_percent(ScanContext& context, std::uint64_t pos, SyntaxId syntax, GrammarMatch& match) {
    if (detail::is_printf_family(syntax)) return detail::printf_directive(context, pos, syntax, match);
    switch (syntax) {
        case S::object_pascal: return detail::object_pascal_directive(context, pos, match);
        case S::gcc_internal:
        case S::gfc_internal: return detail::gcc_directive(context, pos, syntax, match);
        case S::boost: return detail::boost_directive(context, pos, match);
        default: return detail::numbered_argument(context, pos, syntax, match);
    }
}

// Setting bit 0x20 folds upper case to lower: 'A' is 0x41 and becomes 0x61, 'a'.
bool is_hex(char c) noexcept { return detail::is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Whether a "%" followed by two hexadecimal digits is a URL escape: the run of
// non-white-space characters before it, less its leading quotes, brackets and
// "<", holds "://" or "?" or "#", or begins with "/". Everything is kept from
// one "%" to the next, so every byte is looked at a bounded number of times.
class UrlContext {
public:
    explicit UrlContext(std::string_view text) : text_(text) {}

    // Calls must come with rising positions, as the state only moves forward. In "(/a%20b" the
    // leading "(" is stripped, the run then begins with "/", and the "%" counts as an escape.
    bool is_escape(std::uint64_t pos) {
        std::uint32_t cp = 0;
        while (seen_ < pos) {
            const std::size_t length = core::decode_utf8(text_, seen_, cp);
            seen_ += length;
            // White space ends a run, so the run starts afresh right after it. The last one before
            // pos is the one that counts.
            if (detail::is_white_space(cp)) start_run(seen_);
        }
        while (!opening_done_ && rest_ < pos) {
            const char c = text_[rest_];
            if (c != '"' && c != '\'' && c != '(' && c != '<') {
                // Once another character is met, later quotes and brackets belong to the run and
                // are no longer stripped.
                opening_done_ = true;
                break;
            }
            ++rest_;
            // The searches below must not begin before the stripped start of the run.
            scanned_ = rest_;
            separator_from_ = rest_;
        }
        for (; scanned_ < pos; ++scanned_) {
            query_or_fragment_ = query_or_fragment_ || text_[scanned_] == '?' || text_[scanned_] == '#';
        }
        // A start is tested only when all three bytes lie before pos. The last two starts are left
        // for a later call, which may see the rest of a "://".
        for (; separator_from_ + 3 <= pos; ++separator_from_) {
            scheme_ = scheme_ || text_.substr(separator_from_, 3) == "://";
        }
        // rest_ equals pos when the "%" itself opens the run, and then there is no first character
        // to look at.
        return scheme_ || query_or_fragment_ || (rest_ < pos && text_[rest_] == '/');
    }

private:
    // Positions and flags are reset together, since the flags describe the current run alone.
    // Otherwise a URL earlier in a sentence would make a later "%" look like an escape.
    void start_run(std::uint64_t at) {
        rest_ = scanned_ = separator_from_ = at;
        opening_done_ = query_or_fragment_ = scheme_ = false;
    }

    std::string_view text_;
    std::uint64_t seen_ = 0;            // characters before it were checked for white space
    std::uint64_t rest_ = 0;            // the run past its leading quotes and brackets
    bool opening_done_ = false;
    std::uint64_t scanned_ = 0;         // "?" and "#" looked for up to here
    std::uint64_t separator_from_ = 0;  // "://" looked for at starts before here
    bool query_or_fragment_ = false;
    bool scheme_ = false;
};

detail::ScanMode scan_mode(BalancedScans scans) noexcept {
    switch (scans) {
        case BalancedScans::plain_only: return detail::ScanMode::direct_only;
        case BalancedScans::sweep_only: return detail::ScanMode::sweep_only;
        default: return detail::ScanMode::adaptive;
    }
}

// Good for one run, which moves the occurrences out. It keeps a view of the text and references to
// the options and the plan, so all three must outlive it.
class Detector {
public:
    Detector(std::string_view text, const PlaceholderOptions& options, const Plan& plan, DetectionTuning tuning)
        : text_(text), options_(options), plan_(plan), context_(text, options, scan_mode(tuning.balanced_scans)), url_(text) {}

    // Each round moves pos forward by at least one byte: a match ends after pos, and a step
    // without a match skips one or two bytes. That is what ends the loop.
    Result<std::vector<Occurrence>, Error> run() {
        const std::uint64_t length = text_.size();
        std::uint64_t pos = 0;
        while (pos < length) {
            while (pos < length && !plan_.triggers[static_cast<unsigned char>(text_[pos])]) ++pos;
            if (pos >= length) break;
            const Step step = at_trigger(pos);
            // A grammar that reports failure must have set context_.error, which is dereferenced
            // here.
            if (step.failed) return core::err(std::move(*context_.error));
            if (step.matched) {
                if (!accept(pos)) return core::err(std::move(*context_.error));
                // Going on at the end means that triggers inside a match are not looked at again.
                pos = match_.end;
            } else {
                pos += step.skip;
            }
        }
        // A member is not moved implicitly on return, so without std::move the whole vector would
        // be copied.
        return std::move(occurrences_);
    }

private:
    // The default value means "no placeholder here, go on one byte". skip counts only when the
    // step neither matched nor failed.
    struct Step {
        bool matched = false;
        bool failed = false;
        std::uint64_t skip = 1;
    };

    template <class Try>
    Step first_match(const Attempts& attempts, std::uint64_t pos, Try&& attempt) {
        for (std::size_t i = 0; i < attempts.count; ++i) {
            // Grammars may fill in fields and then refuse; printf_directive can set a key before
            // it finds no valid conversion. A fresh match keeps such leftovers from the next
            // grammar.
            match_ = GrammarMatch();
            const Attempt outcome = attempt(attempts.syntaxes[i]);
            // A failure stops the whole detection; the grammars after it are not tried.
            if (outcome == Attempt::failed) return {false, true, 1};
            if (outcome == Attempt::matched) {
                // A match that does not move forward inside the text is ignored.
                if (match_.end > pos && match_.end <= text_.size()) return {true, false, 1};
                // The remaining grammars are not tried either, and the scan moves on one byte.
                return {};
            }
        }
        return {};
    }

    // One planned syntax outside the four below is enough to make the pair literal. For "%%1" with
    // qt_arg alone the first "%" is skipped and the second opens "%1"; with c_printf planned as
    // well, both are skipped and the "1" stays text.
    bool percent_pair_is_literal() const {
        for (std::size_t i = 0; i < plan_.percent.count; ++i) {
            switch (plan_.percent.syntaxes[i]) {
                case SyntaxId::qt_arg:
                case SyntaxId::qt_plural:
                case SyntaxId::kde:
                case SyntaxId::kde_kuit:
                    break;
                default:
                    return true;
            }
        }
        return false;
    }

    Step at_trigger(std::uint64_t pos) {
        const char next = context_.at(pos + 1);
        switch (text_[pos]) {
            case '{':
                // With no double-brace grammar the pair is skipped whole, as for the escaped brace
                // of Python or Rust. Otherwise the second "{" of "{{x}}" would open a field "{x}".
                if (next == '{' && plan_.double_brace.empty()) return {false, false, 2};
                // In "${name}" the brace belongs to the dollar form. If that was not planned or
                // did not match, the brace must not be taken for a field of its own.
                if (pos > 0 && text_[pos - 1] == '$') return {};
                // When no double-brace grammar matches, the scan moves one byte and looks at the
                // second "{" by itself.
                if (next == '{') {
                    return first_match(plan_.double_brace, pos, [&](SyntaxId s) {
                        return detail::double_brace_tag(context_, pos, s, match_);
                    });
                }
                return first_match(plan_.single_brace, pos,
                                   [&](SyntaxId s) { return try_single_brace(context_, pos, s, match_); });
            case '$':
                return first_match(plan_.dollar, pos,
                                   [&](SyntaxId s) { return detail::dollar_substitution(context_, pos, s, match_); });
            case '%':
                // "%%" is one literal percent sign in the printf families and Python's
                // %-formatting: the pair is passed over whole, so its second "%" never opens a
                // directive. Qt's and KDE's "%1" know no such escape: when only they are asked
                // for, the second "%" may open one.
                if (next == '%') return percent_pair_is_literal() ? Step{false, false, 2} : Step{};
                // In "/a%20dir" the printf grammar would read "%20d" as an integer of width 20.
                // The guard holds for auto detection only, and the cheap digit tests come first so
                // that the run before the "%" is examined only for a possible escape.
                if (options_.auto_detect && is_hex(next) && is_hex(context_.at(pos + 2)) && url_.is_escape(pos)) {
                    return {};
                }
                return first_match(plan_.percent, pos,
                                   [&](SyntaxId s) { return try_percent(context_, pos, s, match_); });
            case '\\':
                // A backslash counts only as part of "\(", so other escapes such as "\n" are
                // passed over.
                if (next != '(') return {};
                return first_match(plan_.swift, pos,
                                   [&](SyntaxId) { return detail::swift_interpolation(context_, pos, match_); });
            // "~" is the only trigger left for this case.
            default:
                return first_match(plan_.tilde, pos,
                                   [&](SyntaxId s) { return detail::tilde_directive(context_, pos, s, match_); });
        }
    }

    // Checks the limits around the copy of match_ into an occurrence. On false, context_.error is
    // set and run gives up.
    bool accept(std::uint64_t pos) {
        const PlaceholderLimits& limits = options_.limits;
        // A placeholder of exactly the limit passes. The check stands before the strings are
        // copied.
        if (match_.end - pos > limits.max_placeholder_bytes) {
            context_.error = placeholder_too_large(pos, limits.max_placeholder_bytes);
            return false;
        }
        Occurrence occurrence;
        // The span is kept apart from the key text, so a key that is present but empty still has
        // its place recorded while its name is generated below.
        if (match_.has_key_span) occurrence.key_span = KeySpan{match_.key_start, match_.key_end};
        if (match_.key_end > match_.key_start) {
            occurrence.key.assign(text_.substr(match_.key_start, match_.key_end - match_.key_start));
        } else {
            // Placeholders without a key are numbered within their family: "%s and %d" gives "@0"
            // and "@1". Another family starts again at "@0".
            std::uint64_t& counter = counters_[static_cast<std::size_t>(syntax_family(match_.syntax))];
            occurrence.key = "@" + std::to_string(counter++);
        }
        occurrence.original_text.assign(text_.substr(pos, match_.end - pos));
        occurrence.start = pos;
        occurrence.end = match_.end;
        occurrence.role = match_.role;
        occurrence.value_type = match_.value_type;
        occurrence.syntax = match_.syntax;
        occurrences_.push_back(std::move(occurrence));
        // Tested after the push, so exactly max_occurrences are allowed: with a limit of 2, the
        // third one fails.
        if (occurrences_.size() > limits.max_occurrences) {
            context_.error = too_many_occurrences(limits.max_occurrences);
            return false;
        }
        return true;
    }

    std::string_view text_;
    const PlaceholderOptions& options_;
    const Plan& plan_;
    ScanContext context_;
    UrlContext url_;
    GrammarMatch match_;
    std::array<std::uint64_t, k_family_count> counters_{};
    std::vector<Occurrence> occurrences_;
};

}  // namespace

// A cheap test before detection that knows nothing of the options. True means only that a trigger
// byte is there. k_trigger_bytes must cover the bytes make_plan can mark, or a caller that trusts
// false would miss placeholders.
bool may_open_placeholder(std::string_view text) noexcept {
    static constexpr std::array<bool, 256> k_triggers = [] {
        std::array<bool, 256> table{};
        // char may be signed, and a byte of 0x80 or more would then be a negative index without
        // the cast.
        for (char c : k_trigger_bytes) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    for (char c : text) {
        if (k_triggers[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

// The size limit is checked before any other work, and text of exactly the limit passes. The plan
// is a local declared before the detector because the detector refers to it.
Result<std::vector<Occurrence>, Error> detect_occurrences(std::string_view text, const PlaceholderOptions& options,
                                                          DetectionTuning tuning) {
    if (text.size() > options.limits.max_input_bytes) {
        return core::err(input_too_large(text.size(), options.limits.max_input_bytes));
    }
    const Plan plan = make_plan(options);
    Detector detector(text, options, plan, tuning);
    return detector.run();
}

}  // namespace vemra::placeholders
