// The status vocabularies of TMX and XLIFF, mapped to the data model's words.
#pragma once

#include <string>
#include <string_view>

namespace vemra::interchange {

// Each compares its whole input, ASCII-lowercased and untrimmed; anything it
// does not know (the empty text included) is "unknown".
std::string_view tmx_status_word(std::string_view text) noexcept;
std::string_view xliff_state_word(std::string_view text) noexcept;
std::string_view xliff2_state_word(std::string_view text) noexcept;

// "status", "x-status", or "x-" ... "-status"; case-sensitive (callers lowercase first).
bool is_status_property(std::string_view type) noexcept;
// The same test of a type in any ASCII case.
bool is_status_property_any_case(std::string_view type);

std::string lowercase_ascii(std::string_view text);

}  // namespace vemra::interchange
