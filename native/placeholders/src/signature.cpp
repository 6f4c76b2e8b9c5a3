/*
 * Reduces the placeholders found in a text to numbered slots, and uses those slots to compare
 * texts and to swap placeholder keys. Slots are numbered in order of first appearance, so two
 * texts that name their placeholders differently can still have the same signature. Canonicalizing
 * replaces each placeholder with a marker built from its slot. Reforming requires the candidate
 * source and the query source to have equal signatures, then follows each target placeholder from
 * source key to slot to query key. Occurrences must come in text order without overlap, because
 * the gaps between them are computed by unsigned subtraction.
 */
#include "vemra/placeholders/signature.hpp"

#include <unordered_map>
#include <utility>

#include "vemra/core/text.hpp"

namespace vemra::placeholders {
namespace {

using SlotKey = std::pair<PlaceholderFamily, std::string_view>;

struct SlotKeyHash {
    std::size_t operator()(const SlotKey& key) const noexcept {
        return std::hash<std::string_view>()(key.second) * 31 + static_cast<std::size_t>(key.first);
    }
};

// Identity is family plus key, not syntax, so the same key in two printf-family syntaxes shares
// one slot. The key is only a view, so a map built on it must not outlive the characters it refers
// to.
SlotKey slot_key(const Occurrence& occurrence) { return {syntax_family(occurrence.syntax), occurrence.key}; }

void append_literal(std::string& out, std::string_view text) {
    for (char c : text) {
        out += c;
        // A delimiter in ordinary text is doubled, which keeps it distinct from the single
        // delimiters that open and close a marker.
        if (c == k_marker_delimiter) out += c;
    }
}

void append_item(std::string& out, const Occurrence& occurrence, std::uint64_t slot) {
    out.append(family_name(syntax_family(occurrence.syntax)))
        .append(":")
        .append(std::to_string(slot))
        .append(":")
        .append(role_name(occurrence.role))
        .append(":")
        .append(value_type_name(occurrence.value_type));
}

// Needs one slot per occurrence, in the same order. Two printf values with different keys, a
// string and an integer, give v1|printf:0:value:string;printf:1:value:integer, and an empty list
// gives just v1|.
std::string signature_of(const std::vector<Occurrence>& occurrences, const std::vector<std::uint64_t>& slots) {
    std::string signature = "v1|";
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        if (i > 0) signature += ';';
        append_item(signature, occurrences[i], slots[i]);
    }
    return signature;
}

bool numeric_type(PlaceholderValueType type) noexcept {
    return type == PlaceholderValueType::integer || type == PlaceholderValueType::number ||
           type == PlaceholderValueType::float_;
}

// The type any matches everything, and the three numeric types match one another; the rest have to
// be equal.
bool compatible_types(PlaceholderValueType a, PlaceholderValueType b) noexcept {
    return a == PlaceholderValueType::any || b == PlaceholderValueType::any || a == b ||
           (numeric_type(a) && numeric_type(b));
}

// The reformed text as slices of the three inputs, joined once at the end;
// the output limit is tested before each slice is taken.
class Pieces {
public:
    explicit Pieces(std::uint64_t limit) : limit_(limit) {}

    Status add(std::string_view piece) {
        // The saturating sum stays at the maximum instead of wrapping, so a huge total cannot slip
        // under the limit.
        size_ = core::sat_add(size_, piece.size());
        if (size_ > limit_) return core::err(reformed_output_too_large(size_, limit_));
        // Only the view is stored, so the text behind each piece must stay alive until join has
        // run.
        if (!piece.empty()) pieces_.push_back(piece);
        return {};
    }

    std::string join() const {
        std::string out;
        out.reserve(size_);
        for (std::string_view piece : pieces_) out.append(piece);
        return out;
    }

private:
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    std::vector<std::string_view> pieces_;
};

}  // namespace

std::vector<std::uint64_t> assign_slots(const std::vector<Occurrence>& occurrences) {
    std::unordered_map<SlotKey, std::uint64_t, SlotKeyHash> numbers;
    std::vector<std::uint64_t> slots;
    slots.reserve(occurrences.size());
    for (const Occurrence& occurrence : occurrences) {
        // The size passed in is the count before insertion, so a new key gets the next free
        // number, while emplace leaves a known key with its old one. Keys a, b, a give slots 0, 1,
        // 0.
        slots.push_back(numbers.emplace(slot_key(occurrence), numbers.size()).first->second);
    }
    return slots;
}

CanonicalText canonical_text_and_signature(std::string_view text, const std::vector<Occurrence>& occurrences) {
    const std::vector<std::uint64_t> slots = assign_slots(occurrences);
    CanonicalText canonical;
    canonical.signature = signature_of(occurrences, slots);
    canonical.text.reserve(text.size() + 32 * occurrences.size());
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        const Occurrence& occurrence = occurrences[i];
        append_literal(canonical.text, text.substr(previous_end, occurrence.start - previous_end));
        // The marker carries family, slot, role and type but not the key, so texts that differ
        // only in placeholder names get the same canonical text.
        canonical.text.append(1, k_marker_delimiter).append("vemra:");
        append_item(canonical.text, occurrence, slots[i]);
        canonical.text.append(1, k_marker_delimiter);
        previous_end = occurrence.end;
    }
    append_literal(canonical.text, text.substr(previous_end));
    return canonical;
}

Result<CanonicalText, Error> canonicalize_text(std::string_view text, const PlaceholderOptions& options) {
    VEMRA_TRY_ASSIGN(const std::vector<Occurrence> occurrences, detect_occurrences(text, options));
    return canonical_text_and_signature(text, occurrences);
}

Result<ReformedTarget, Error> reform_target(std::string_view candidate_source, std::string_view candidate_target,
                                            std::string_view query_source, const PlaceholderOptions& options) {
    VEMRA_TRY_ASSIGN(const std::vector<Occurrence> source, detect_occurrences(candidate_source, options));
    VEMRA_TRY_ASSIGN(const std::vector<Occurrence> query, detect_occurrences(query_source, options));
    VEMRA_TRY_ASSIGN(const std::vector<Occurrence> target, detect_occurrences(candidate_target, options));
    const std::vector<std::uint64_t> source_slots = assign_slots(source);
    const std::vector<std::uint64_t> query_slots = assign_slots(query);
    std::string source_signature = signature_of(source, source_slots);
    std::string query_signature = signature_of(query, query_slots);
    // Equal signatures mean the same number of occurrences with the same slot sequence, roles and
    // types. The slot lookup further down depends on this.
    if (source_signature != query_signature) {
        return core::err(incompatible_signature(source_signature, query_signature));
    }
    // The query occurrence that first has each slot number of the source.
    std::vector<const Occurrence*> slot_table;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query_slots[i] >= slot_table.size()) slot_table.resize(query_slots[i] + 1, nullptr);
        if (slot_table[query_slots[i]] == nullptr) slot_table[query_slots[i]] = &query[i];
    }
    std::unordered_map<SlotKey, std::pair<const Occurrence*, std::uint64_t>, SlotKeyHash> source_map;
    for (std::size_t i = 0; i < source.size(); ++i) {
        // A repeated key keeps its first occurrence, since emplace does not overwrite; the role
        // and type checks below therefore use that first one.
        source_map.emplace(slot_key(source[i]), std::pair{&source[i], source_slots[i]});
    }

    Pieces pieces(options.limits.max_input_bytes);
    ReformedTarget reformed;
    std::uint64_t previous_end = 0;
    for (const Occurrence& t : target) {
        const auto found = source_map.find(slot_key(t));
        // A target placeholder whose family and key do not occur in the candidate source has no
        // slot to follow, so the whole call fails.
        if (found == source_map.end()) return core::err(unmapped_target_placeholder(t.key, syntax_name(t.syntax)));
        const Occurrence& c = *found->second.first;
        if (c.role != t.role || !compatible_types(c.value_type, t.value_type)) {
            return core::err(incompatible_target_placeholder(t.key, syntax_name(t.syntax)));
        }
        // The index is in range and the pointer is not null, because the signature check showed
        // that the query uses the same slot numbers as the source.
        const Occurrence& q = *slot_table[found->second.second];
        VEMRA_TRY(pieces.add(candidate_target.substr(previous_end, t.start - previous_end)));
        // Only the key is replaced, and the target's own syntax around it is kept. If the source
        // has {name}, the query {user} and the target Hallo {name}!, the pieces are "Hallo ", "{",
        // "user", "}" and "!". Without a key span on both sides, or with equal keys, the
        // placeholder is copied as it stands.
        if (t.key_span.has_value() && q.key_span.has_value() && t.key != q.key) {
            VEMRA_TRY(pieces.add(candidate_target.substr(t.start, t.key_span->start - t.start)));
            VEMRA_TRY(pieces.add(q.key));
            VEMRA_TRY(pieces.add(candidate_target.substr(t.key_span->end, t.end - t.key_span->end)));
            reformed.changed = true;
        } else {
            VEMRA_TRY(pieces.add(candidate_target.substr(t.start, t.end - t.start)));
        }
        previous_end = t.end;
    }
    VEMRA_TRY(pieces.add(candidate_target.substr(previous_end)));
    reformed.text = pieces.join();
    // This is also the candidate source's signature, as the two were found equal above.
    reformed.signature = std::move(query_signature);
    return reformed;
}

}  // namespace vemra::placeholders
