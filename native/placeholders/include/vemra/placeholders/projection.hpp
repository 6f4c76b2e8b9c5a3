// Projection: every placeholder of a text slot becomes a token
// "{" + prefix + "_P" + n + "}" in the text, a code part at its place and a
// tag-map entry whose attributes carry the projection metadata, so that a
// translator or a memory sees stable opaque tokens that resolve back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"

namespace vemra::placeholders {

inline constexpr std::string_view k_default_token_prefix = "VEMRA";
inline constexpr std::string_view k_kind_attribute = "vemra.placeholder.kind";
inline constexpr std::string_view k_syntax_attribute = "vemra.placeholder.syntax";
inline constexpr std::string_view k_key_attribute = "vemra.placeholder.key";
inline constexpr std::string_view k_role_attribute = "vemra.placeholder.role";
inline constexpr std::string_view k_value_type_attribute = "vemra.placeholder.value_type";
inline constexpr std::string_view k_sequence_attribute = "vemra.placeholder.sequence";
inline constexpr std::string_view k_token_attribute = "vemra.placeholder.token";
inline constexpr std::string_view k_runtime_kind = "runtime";
inline constexpr std::string_view k_inline_kind = "inline";
inline constexpr std::string_view k_placeholder_tie_type = "placeholder.standalone";

bool is_projection_metadata_key(std::string_view name) noexcept;

struct ProjectedToken {
    std::string_view prefix;  // a slice of the token read
    std::uint64_t number = 0;
};
Result<ProjectedToken, Error> parse_projected_token(std::string_view token);

std::string choose_token_prefix(std::string_view text);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes) noexcept;

struct SlotProjection {
    std::string text;
    core::NativeTagMap tag_map;
    std::vector<core::NativePart> parts;
    std::string token_prefix;
};

Result<SlotProjection, Error> project_slot_placeholders(std::string_view text,
                                                        const std::vector<core::NativePart>& parts,
                                                        const core::NativeTagMap& tag_map,
                                                        const PlaceholderOptions& options);
// A plain text: runtime placeholders only, no parts, no tag map.
Result<SlotProjection, Error> project_text_placeholders(std::string_view text, const PlaceholderOptions& options);

}  // namespace vemra::placeholders
