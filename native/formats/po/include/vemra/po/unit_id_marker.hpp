// The unit-id marker: an extracted comment that carries a unit id which
// differs from the entry's natural key, as hexadecimal UTF-8 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemra::po {

inline constexpr std::string_view k_unit_id_marker_prefix = "vemra-unit-id-v1:";

// The prefix and two lower-case hexadecimal digits per UTF-8 byte of `id`.
std::string encode_unit_id_marker(std::string_view id);

// The id a marker carries, or std::nullopt when `text` is no marker: wrong
// prefix, an empty or odd digit run, a non-hexadecimal digit, bytes that are
// not UTF-8, or a character that XML 1.0 does not permit.
std::optional<std::string> decode_unit_id_marker(std::string_view text);

}  // namespace vemra::po
