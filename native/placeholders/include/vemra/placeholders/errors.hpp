// Failures of the placeholder engine: one code per kind, each with a fixed
// message built from the values it carries. Every kind is bad input or an
// exceeded limit; the engine returns them and never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::placeholders {

using core::Error;
using core::Result;
using core::Status;

enum class PlaceholderCode : std::uint8_t {
    input_too_large = 0,
    reformed_output_too_large = 1,
    too_many_occurrences = 2,
    placeholder_too_large = 3,
    nesting_too_deep = 4,
    token_namespace_exhausted = 5,
    duplicate_tag_map_key = 6,
    duplicate_code_part_reference = 7,
    code_part_without_tag_map_entry = 8,
    tag_map_entry_without_code_part = 9,
    text_parts_mismatch = 10,
    tag_map_entry_already_projected = 11,
    invalid_projected_token = 12,
    projected_sequence_mismatch = 13,
    runtime_placeholder_without_original = 14,
    unknown_target_token = 15,
    repeated_target_token = 16,
    missing_target_token = 17,
    misplaced_inline_token = 18,
    unknown_syntax = 19,
    incompatible_signature = 20,
    unmapped_target_placeholder = 21,
    incompatible_target_placeholder = 22,
};
const core::ErrorCategory& error_category(PlaceholderCode) noexcept;

// Text fields go into the messages verbatim: no quoting, no escaping.
Error input_too_large(std::uint64_t input_bytes, std::uint64_t limit);
Error reformed_output_too_large(std::uint64_t output_bytes, std::uint64_t limit);
Error too_many_occurrences(std::uint64_t limit);
Error placeholder_too_large(std::uint64_t start_byte, std::uint64_t limit);
Error nesting_too_deep(std::uint64_t start_byte, std::uint64_t limit);
Error token_namespace_exhausted();
Error duplicate_tag_map_key(std::string_view key);
Error duplicate_code_part_reference(std::string_view reference);
Error code_part_without_tag_map_entry(std::string_view reference);
Error tag_map_entry_without_code_part(std::string_view key);
Error text_parts_mismatch();
Error tag_map_entry_already_projected(std::string_view key);
Error invalid_projected_token(std::string_view token);
Error projected_sequence_mismatch(std::uint64_t expected, std::uint64_t actual);
Error runtime_placeholder_without_original(std::string_view placeholder);
Error unknown_target_token(std::string_view token);
Error repeated_target_token(std::string_view token);
Error missing_target_token(std::string_view token);
Error misplaced_inline_token(std::string_view token);
Error unknown_syntax(std::string_view name);
Error incompatible_signature(std::string_view candidate, std::string_view query);
// `syntax_name` is the canonical name of the target placeholder's syntax.
Error unmapped_target_placeholder(std::string_view key, std::string_view syntax_name);
Error incompatible_target_placeholder(std::string_view key, std::string_view syntax_name);

}  // namespace vemra::placeholders
