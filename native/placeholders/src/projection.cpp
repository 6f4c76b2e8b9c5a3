/*
 * Replaces the placeholders of a text slot by numbered tokens and records in a tag map what each
 * token stands for. project_slot_placeholders normalizes the slot first, then SlotProjector walks
 * its runs in order: text runs are searched for runtime placeholders, code runs get tokens for
 * inline codes, and one counter numbers both kinds. The token prefix is chosen from the whole text
 * before the first token is made, so that one slot uses one prefix. parse_projected_token is the
 * reverse of make_token and splits a token into prefix and number again.
 */
#include "vemra/placeholders/projection.hpp"

#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "vemra/core/text.hpp"
#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/slot.hpp"

namespace vemra::placeholders {
namespace {

constexpr std::string_view k_token_marker = "{VEMRA_P";
// Sizes the table of taken suffixes and also stops the digit loop in choose_token_prefix, where a
// number can therefore not grow past 10249.
constexpr std::uint64_t k_max_prefix_candidate = 1024;
constexpr std::uint64_t k_max_signed = static_cast<std::uint64_t>(INT64_MAX);
// A runtime placeholder gets all seven attributes, an inline code only kind, sequence and token.
// The array's size also sets how much room a new tie reserves.
constexpr std::array<std::string_view, 7> k_metadata_keys = {
    k_kind_attribute, k_syntax_attribute, k_key_attribute,   k_role_attribute,
    k_value_type_attribute, k_sequence_attribute, k_token_attribute};

// Zero padding makes the result 16 digits for every value (255 gives "00000000000000ff"); the 17th
// byte of the buffer is for the terminator.
std::string hex16(std::uint64_t value, bool upper) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, upper ? "%016llX" : "%016llx", static_cast<unsigned long long>(value));
    return std::string(buffer, 16);
}

// Pins values above INT64_MAX to it, since a plain cast would turn them negative.
std::int64_t clamp_signed(std::uint64_t value) noexcept {
    return static_cast<std::int64_t>(value > k_max_signed ? k_max_signed : value);
}

// The 24 extra bytes cover the four fixed characters and the 20 digits of the largest 64-bit
// number. Prefix "AB" and number 3 give "{AB_P3}".
std::string make_token(std::string_view prefix, std::uint64_t n) {
    std::string token;
    token.reserve(prefix.size() + 24);
    token.append("{").append(prefix).append("_P").append(std::to_string(n)).append("}");
    return token;
}

// These errors mean that text, parts and tag map disagree. project_slot_placeholders may answer
// them with the untouched slot, while other errors are passed on to its caller.
bool is_mismatch_of_parts(const Error& error) noexcept {
    return error.is(PlaceholderCode::duplicate_tag_map_key) ||
           error.is(PlaceholderCode::duplicate_code_part_reference) ||
           error.is(PlaceholderCode::code_part_without_tag_map_entry) ||
           error.is(PlaceholderCode::tag_map_entry_without_code_part) ||
           error.is(PlaceholderCode::text_parts_mismatch);
}

// Good for one run() only, which moves the result out. The options are held by reference and must
// outlive the projector. The text view may point into the projector's own slot_, so the object has
// to stay where it was built.
class SlotProjector {
public:
    // slot_ is declared before resolved_ and so is initialized first; the view needs the string
    // already in its final place.
    SlotProjector(const PlaceholderOptions& options, NormalizedSlot&& slot)
        : options_(options), slot_(std::move(slot)), resolved_(slot_.resolved_text) {}
    // A slot of plain text (no parts, no tag map), read where it lies.
    SlotProjector(const PlaceholderOptions& options, std::string_view text) : options_(options), resolved_(text) {}

    Result<SlotProjection, Error> run() {
        const std::string_view resolved = resolved_;
        // Checked before the text is scanned or hashed, so oversized input costs nothing more.
        if (resolved.size() > options_.limits.max_input_bytes) {
            return core::err(input_too_large(resolved.size(), options_.limits.max_input_bytes));
        }
        out_.token_prefix = choose_token_prefix(resolved);
        // Kept entries come first and new ones are only appended, so the positions stored in
        // index_ stay right even when the vector grows.
        out_.tag_map = std::move(slot_.kept_entries);
        keeps_entries_ = !out_.tag_map.empty();
        for (std::size_t i = 0; i < out_.tag_map.size(); ++i) {
            const std::string& key = out_.tag_map[i].first;
            if (!index_.emplace(key, i).second) return core::err(duplicate_tag_map_key(key));
            in_use_.insert(key);
        }
        // Room for a few tokens longer than what they stand for.
        out_.text.reserve(resolved.size() + 12 * out_.tag_map.size() + 16);
        out_.parts.reserve(2 * out_.tag_map.size() + 1);
        // Without runs the whole text counts as a single text run.
        if (slot_.runs.empty()) {
            VEMRA_TRY(project_text_run(resolved));
        } else {
            for (const core::NativePart& run : slot_.runs) {
                if (run.kind == core::NativePartKind::text) {
                    VEMRA_TRY(project_text_run(run.value));
                } else {
                    VEMRA_TRY(project_code_run(run.ref()));
                }
            }
        }
        return std::move(out_);
    }

private:
    // The limit is tested before counting, so the numbers run from 1 to max_occurrences: with a
    // limit of 2 the third call fails. Call it before n_ is used for a token or an identifier.
    Status next_number() {
        if (n_ >= options_.limits.max_occurrences) {
            return core::err(too_many_occurrences(options_.limits.max_occurrences));
        }
        ++n_;
        return {};
    }

    // With inline placeholders off, the code part passes through without token or number.
    // Otherwise its existing tag-map entry is extended in place. Either way offset_ stays put, as
    // a code adds nothing to the resolved text.
    Status project_code_run(const std::string& key) {
        if (options_.inline_placeholders) {
            VEMRA_TRY(next_number());
            const auto found = index_.find(key);
            if (found == index_.end()) return core::err(code_part_without_tag_map_entry(key));
            std::string token = make_token(out_.token_prefix, n_);
            core::NativeExtensions& attributes = out_.tag_map[found->second].second.attributes;
            attributes.emplace_back(std::string(k_kind_attribute), std::string(k_inline_kind));
            attributes.emplace_back(std::string(k_sequence_attribute), std::to_string(n_));
            // The token has to be appended here, before the next statement moves it away.
            out_.text.append(token);
            attributes.emplace_back(std::string(k_token_attribute), std::move(token));
        }
        out_.parts.push_back(core::NativePart::code_part(key));
        return {};
    }

    // Keeps text and parts in step. Nothing is added for an empty piece, so two touching
    // placeholders have no empty text part between them.
    void push_text(std::string_view text) {
        if (text.empty()) return;
        out_.text.append(text);
        out_.parts.push_back(core::NativePart::text_part(std::string(text)));
    }

    // Cuts the run at its occurrences. In a run of 6 bytes with one occurrence at 3 to 5, bytes 0
    // to 2 become a text part, the occurrence a code part and byte 5 a last text part, and offset_
    // grows by 6.
    Status project_text_run(std::string_view run) {
        if (!options_.runtime_placeholders) {
            push_text(run);
            offset_ = core::sat_add(offset_, run.size());
            return {};
        }
        VEMRA_TRY_ASSIGN(std::vector<Occurrence> occurrences, detect_occurrences(run, options_));
        out_.tag_map.reserve(out_.tag_map.size() + occurrences.size());
        // Each occurrence adds at most a text part and a code part, and one more text part may
        // follow the last.
        out_.parts.reserve(out_.parts.size() + 2 * occurrences.size() + 1);
        // The lengths below are unsigned, so the occurrences have to come in ascending order and
        // must not overlap.
        std::uint64_t previous_end = 0;
        for (Occurrence& occurrence : occurrences) {
            VEMRA_TRY(next_number());
            // An occurrence without a key of its own is named by its place within its syntax
            // family: "@0", then "@1". The counters live as long as the projector, so the count
            // goes on from one text run to the next.
            if (!occurrence.key_span.has_value()) {
                std::uint64_t& counter = family_counter(syntax_family(occurrence.syntax));
                occurrence.key = "@" + std::to_string(counter++);
            }
            push_text(run.substr(previous_end, occurrence.start - previous_end));
            std::string token = make_token(out_.token_prefix, n_);
            VEMRA_TRY_ASSIGN(std::string id, new_identifier());
            out_.text.append(token);
            // The part takes a copy of the id, because the same string is still needed for the tie
            // and as the key of the tag map.
            out_.parts.push_back(core::NativePart::code_part(id));
            core::NativeTie tie;
            tie.id = id;
            tie.type = placeholder_type();
            // Built in place: an initializer list would copy every string once more.
            core::NativeExtensions& attributes = tie.attributes;
            attributes.reserve(k_metadata_keys.size());
            attributes.emplace_back(k_kind_attribute, k_runtime_kind);
            attributes.emplace_back(k_syntax_attribute, syntax_name(occurrence.syntax));
            attributes.emplace_back(std::string(k_key_attribute), std::move(occurrence.key));
            attributes.emplace_back(k_role_attribute, role_name(occurrence.role));
            attributes.emplace_back(k_value_type_attribute, value_type_name(occurrence.value_type));
            attributes.emplace_back(std::string(k_sequence_attribute), std::to_string(n_));
            attributes.emplace_back(std::string(k_token_attribute), std::move(token));
            tie.original_text = std::move(occurrence.original_text);
            // Byte position in the resolved text of the whole slot, not of the run: an occurrence
            // at 3 in a run that begins at 10 gets 13.
            tie.position = clamp_signed(core::sat_add(offset_, occurrence.start));
            // Order counts from zero while tokens count from one, so token 1 has order 0.
            tie.order = clamp_signed(n_ - 1);
            out_.tag_map.emplace_back(std::move(id), std::move(tie));
            previous_end = occurrence.end;
        }
        push_text(run.substr(previous_end));
        offset_ = core::sat_add(offset_, run.size());
        return {};
    }

    // Parsed once on first use. The result is dereferenced unchecked, so the constant has to be a
    // type that parse_tie_type accepts.
    static core::NativeTieType placeholder_type() {
        static const core::NativeTieType type = *core::parse_tie_type(k_placeholder_tie_type);
        return type;
    }

    std::uint64_t& family_counter(PlaceholderFamily family) {
        return family_counters_[static_cast<std::size_t>(family)];
    }

    // Tries ever longer names until one is not in use. For number 3 these are "vemra-ph-3", then
    // the same with the text's hash in the middle, then that name with "-2", "-3" and so on.
    Result<std::string, Error> new_identifier() {
        std::string id = "vemra-ph-" + std::to_string(n_);
        // With no entries of its own the slot only holds ids made here, each
        // with its own number: the first choice is always free.
        if (!keeps_entries_) return id;
        if (in_use_.insert(id).second) return id;
        // Hashed on the first clash only and then kept for the rest of the slot.
        if (!hash_.has_value()) hash_ = fnv1a_64(resolved_);
        const std::string base = "vemra-" + hex16(*hash_, false) + "-ph-" + std::to_string(n_);
        if (in_use_.insert(base).second) return base;
        // Allows one more candidate than there are names in use, so one of them must be free: with
        // 5 names, the suffixes 2 to 7 make six candidates.
        const std::uint64_t last = in_use_.size() + 2;
        for (std::uint64_t i = 2; i <= last; ++i) {
            std::string candidate = base + "-" + std::to_string(i);
            if (in_use_.insert(candidate).second) return candidate;
        }
        return core::err(token_namespace_exhausted());
    }

    const PlaceholderOptions& options_;
    NormalizedSlot slot_;
    std::string_view resolved_;  // the slot's text with its runtime placeholders folded back
    SlotProjection out_;
    // Position in out_.tag_map by key, for the kept entries only.
    std::unordered_map<std::string, std::size_t> index_;
    // Keys of the kept entries and the ids added since; stays empty when the slot keeps no
    // entries.
    std::unordered_set<std::string> in_use_;
    std::array<std::uint64_t, k_family_count> family_counters_{};
    std::optional<std::uint64_t> hash_;
    // The last number handed out, 0 before the first.
    std::uint64_t n_ = 0;
    // Bytes of the text runs finished so far.
    std::uint64_t offset_ = 0;
    bool keeps_entries_ = false;
};

}  // namespace

bool is_projection_metadata_key(std::string_view name) noexcept {
    if (!name.starts_with("vemra.placeholder.")) return false;
    for (std::string_view key : k_metadata_keys) {
        if (key == name) return true;
    }
    return false;
}

// FNV-1a: XOR first, then multiply, with the product wrapping at 64 bits. The cast keeps bytes
// from 0x80 up from being sign-extended, so the hash is the same whether char is signed or not.
// Token prefixes and fallback identifiers are built from it.
std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

Result<ProjectedToken, Error> parse_projected_token(std::string_view token) {
    auto invalid = [&] { return core::err(invalid_projected_token(token)); };
    if (token.size() < 2 || token.front() != '{' || token.back() != '}') return invalid();
    const std::string_view inner = token.substr(1, token.size() - 2);
    // Searches from the end, so a prefix that itself contains "_P" stays whole.
    const std::size_t split = inner.rfind("_P");
    if (split == std::string_view::npos) return invalid();
    const std::string_view prefix = inner.substr(0, split);
    std::string_view digits = inner.substr(split + 2);
    if (prefix.size() < 5 || !prefix.starts_with(k_default_token_prefix)) return invalid();
    // A number starting with zero is refused, but one leading plus is accepted and dropped: "+7"
    // reads as 7. A minus before digits fails in the loop below.
    if (digits.empty() || digits.front() == '0' || digits == "+" || digits == "-") return invalid();
    if (digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return invalid();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits
        // and gives UINT64_MAX, a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return invalid();
        value = value * 10 + digit;
    }
    // Still needed for "+0", which gets past the test for a leading zero.
    if (value == 0) return invalid();
    // The prefix is a view into the caller's token and must not outlive it.
    return ProjectedToken{prefix, value};
}

// Keeps the default prefix unless the text already contains the marker. Otherwise the prefix is
// made from the text's hash, with the lowest free suffix from 2 up if that one occurs too. The
// same text gets the same prefix each time.
std::string choose_token_prefix(std::string_view text) {
    if (text.find(k_token_marker) == std::string_view::npos) return std::string(k_default_token_prefix);
    const std::string base = "VEMRA_" + hex16(fnv1a_64(text), true);
    const std::string opener = "{" + base + "_";
    // One pass finds every "{base_P" and "{base_<i>_P" the text holds.
    bool base_taken = false;
    std::vector<bool> taken(k_max_prefix_candidate + 1, false);
    for (std::size_t at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at + 1)) {
        std::size_t pos = at + opener.size();
        if (pos < text.size() && text[pos] == 'P') {
            base_taken = true;
            continue;
        }
        // Suffixes are written without leading zeros, so only a digit from 1 to 9 can begin one
        // that matters.
        if (pos >= text.size() || text[pos] < '1' || text[pos] > '9') continue;
        std::uint64_t number = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && number <= k_max_prefix_candidate) {
            number = number * 10 + static_cast<std::uint64_t>(text[pos++] - '0');
        }
        // With "7_P" after the opener, suffix 7 is marked. A number cut short by the limit is
        // above it and marks nothing.
        if (number <= k_max_prefix_candidate && text.substr(pos, 2) == "_P") taken[number] = true;
    }
    if (!base_taken) return base;
    for (std::uint64_t i = 2; i <= k_max_prefix_candidate; ++i) {
        if (!taken[i]) return base + "_" + std::to_string(i);
    }
    return base + "_" + std::to_string(text.size());
}

Result<SlotProjection, Error> project_slot_placeholders(std::string_view text,
                                                        const std::vector<core::NativePart>& parts,
                                                        const core::NativeTagMap& tag_map,
                                                        const PlaceholderOptions& options) {
    if (parts.empty() && tag_map.empty()) {
        // Plain text: nothing to check or fold back, so it is read where it lies.
        SlotProjector projector(options, text);
        return projector.run();
    }
    Result<NormalizedSlot, Error> normalized = normalize_slot(text, parts, tag_map);
    if (!normalized.ok()) {
        // Both conditions count: a slot that already carries projection metadata has to fit
        // together, or its older tokens would be passed on as ordinary text.
        if (is_mismatch_of_parts(normalized.error()) && !has_projection_metadata(tag_map)) {
            // Parts that do not fit their text, and nothing projected: left as they are.
            return SlotProjection{std::string(text), tag_map, parts, choose_token_prefix(text)};
        }
        return core::err(std::move(normalized).error());
    }
    SlotProjector projector(options, std::move(normalized).value());
    return projector.run();
}

Result<SlotProjection, Error> project_text_placeholders(std::string_view text, const PlaceholderOptions& options) {
    // Works on a copy, so the limits and syntaxes stay the caller's and only the switches change.
    // Inline projection is off because bare text has no code parts.
    PlaceholderOptions runtime_only = options;
    runtime_only.runtime_placeholders = true;
    runtime_only.inline_placeholders = false;
    runtime_only.project_targets = false;
    return project_slot_placeholders(text, {}, {}, runtime_only);
}

}  // namespace vemra::placeholders
