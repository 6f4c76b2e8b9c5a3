/*
 * Builds the error values of the placeholder code. Each function pairs a code with a readable
 * message, and two small helpers put the caller's numbers and names into the text. The codes share
 * one category, which reports all of them as invalid input.
 */
#include "vemra/placeholders/errors.hpp"

namespace vemra::placeholders {
namespace {

class PlaceholderCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "placeholder"; }
    // The code is ignored, so exceeded limits and an exhausted token namespace are classed as
    // invalid input too.
    core::ErrorClass error_class(std::uint8_t) const noexcept override { return core::ErrorClass::invalid_input; }
};

// The sizes are added up first so that the text is built with one reservation. Unused arguments
// are empty views and add nothing.
std::string cat(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                std::string_view e = {}) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    out.append(a).append(b).append(c).append(d).append(e);
    return out;
}

// The result may be passed straight to cat as a view: the temporary lives until the end of the
// full expression, and cat copies the bytes before that.
std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// The argument serves only to choose the overload; its value is not read. The local static is
// built once, on the first call, even with several threads, and each call returns the same object.
const core::ErrorCategory& error_category(PlaceholderCode) noexcept {
    static const PlaceholderCategory category;
    return category;
}

// For 12 bytes and a limit of 10 the text is "placeholder input is 12 bytes; limit is 10".
Error input_too_large(std::uint64_t input_bytes, std::uint64_t limit) {
    return {PlaceholderCode::input_too_large,
            cat("placeholder input is ", num(input_bytes), " bytes; limit is ", num(limit))};
}

// The message names the limit before the size, the reverse of the parameter order.
Error reformed_output_too_large(std::uint64_t output_bytes, std::uint64_t limit) {
    return {PlaceholderCode::reformed_output_too_large,
            cat("reformed placeholder output exceeds the ", num(limit), "-byte limit at ", num(output_bytes),
                " bytes")};
}

// Takes no count, because the detector stops at the first occurrence over the limit.
Error too_many_occurrences(std::uint64_t limit) {
    return {PlaceholderCode::too_many_occurrences, cat("placeholder occurrence limit ", num(limit), " exceeded")};
}

// start_byte is a zero-based byte offset, not a character count; the detector passes the position
// of the trigger byte.
Error placeholder_too_large(std::uint64_t start_byte, std::uint64_t limit) {
    return {PlaceholderCode::placeholder_too_large,
            cat("placeholder at byte ", num(start_byte), " exceeds the ", num(limit), "-byte limit")};
}

Error nesting_too_deep(std::uint64_t start_byte, std::uint64_t limit) {
    return {PlaceholderCode::nesting_too_deep,
            cat("placeholder at byte ", num(start_byte), " exceeds the nesting limit ", num(limit))};
}

Error token_namespace_exhausted() {
    return {PlaceholderCode::token_namespace_exhausted,
            "could not allocate a collision-free placeholder token namespace"};
}

Error duplicate_tag_map_key(std::string_view key) {
    return {PlaceholderCode::duplicate_tag_map_key, cat("duplicate tag-map key ", key)};
}

Error duplicate_code_part_reference(std::string_view reference) {
    return {PlaceholderCode::duplicate_code_part_reference, cat("duplicate code-part reference ", reference)};
}

// This error and the next are opposites: here a part points to an entry that does not exist, there
// an entry exists that no part points to.
Error code_part_without_tag_map_entry(std::string_view reference) {
    return {PlaceholderCode::code_part_without_tag_map_entry,
            cat("code-part reference ", reference, " has no tag-map entry")};
}

// literalize_slot also uses this for a slot that has entries but no parts at all, and names the
// first entry.
Error tag_map_entry_without_code_part(std::string_view key) {
    return {PlaceholderCode::tag_map_entry_without_code_part,
            cat("tag-map entry ", key, " has no code-part reference")};
}

// Also returned for a target that has parts or tag-map entries but no text to compare them with.
Error text_parts_mismatch() {
    return {PlaceholderCode::text_parts_mismatch, "text parts do not reproduce the associated plain text"};
}

Error tag_map_entry_already_projected(std::string_view key) {
    return {PlaceholderCode::tag_map_entry_already_projected,
            cat("tag-map entry ", key, " already contains Vemra placeholder projection metadata")};
}

Error invalid_projected_token(std::string_view token) {
    return {PlaceholderCode::invalid_projected_token, cat("invalid projected placeholder token ", token)};
}

// Both parameters have the same type, so swapped arguments would compile and give a misleading
// message.
Error projected_sequence_mismatch(std::uint64_t expected, std::uint64_t actual) {
    return {PlaceholderCode::projected_sequence_mismatch,
            cat("projected placeholder sequence expected ", num(expected), ", got ", num(actual))};
}

Error runtime_placeholder_without_original(std::string_view placeholder) {
    return {PlaceholderCode::runtime_placeholder_without_original,
            cat("runtime placeholder ", placeholder, " has no exact original text")};
}

Error unknown_target_token(std::string_view token) {
    return {PlaceholderCode::unknown_target_token,
            cat("translated target contains unknown projected placeholder token ", token)};
}

Error repeated_target_token(std::string_view token) {
    return {PlaceholderCode::repeated_target_token,
            cat("translated target repeats projected placeholder token ", token)};
}

Error missing_target_token(std::string_view token) {
    return {PlaceholderCode::missing_target_token,
            cat("translated target is missing projected placeholder token ", token)};
}

// The token is known here; it is its position among the others that is wrong, unlike the unknown,
// repeated and missing cases above.
Error misplaced_inline_token(std::string_view token) {
    return {PlaceholderCode::misplaced_inline_token,
            cat("translated target places projected inline token ", token, " in an invalid order")};
}

Error unknown_syntax(std::string_view name) {
    return {PlaceholderCode::unknown_syntax, cat("unknown placeholder syntax ", name)};
}

// The candidate comes first and the query second; the types do not tell them apart.
Error incompatible_signature(std::string_view candidate, std::string_view query) {
    return {PlaceholderCode::incompatible_signature,
            cat("candidate placeholder signature ", candidate, " is incompatible with query signature ", query)};
}

// The syntax is named beside the key because a key such as "@0" can occur in more than one family.
Error unmapped_target_placeholder(std::string_view key, std::string_view syntax_name) {
    return {PlaceholderCode::unmapped_target_placeholder,
            cat("target placeholder ", key, " (", syntax_name, ") does not map to the candidate source")};
}

Error incompatible_target_placeholder(std::string_view key, std::string_view syntax_name) {
    return {PlaceholderCode::incompatible_target_placeholder,
            cat("target placeholder ", key, " (", syntax_name, ") has an incompatible role or value type")};
}

}  // namespace vemra::placeholders
