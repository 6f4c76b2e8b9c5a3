// Encoding and decoding of the unit-id marker comment.
#include "vemra/po/unit_id_marker.hpp"

#include "vemra/core/text.hpp"
#include "vemra/core/xml_chars.hpp"

namespace vemra::po {

namespace {

// Both letter cases are accepted, though encode_unit_id_marker writes lowercase. The -1 must be
// tested before the digits are shifted together.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode_unit_id_marker(std::string_view id) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(k_unit_id_marker_prefix.size() + 2 * id.size());
    out += k_unit_id_marker_prefix;
    for (char c : id) {
        // Unsigned, so that bytes from 0x80 up give no negative index: 0xC3 gives 12 and 3,
        // written as "c3".
        auto byte = static_cast<unsigned char>(c);
        out += k_digits[byte >> 4];
        out += k_digits[byte & 0xF];
    }
    return out;
}

std::optional<std::string> decode_unit_id_marker(std::string_view text) {
    // The <= refuses a bare prefix as well, so a decoded id is never empty and the marker of an
    // empty id does not decode.
    if (text.size() <= k_unit_id_marker_prefix.size() || text.substr(0, k_unit_id_marker_prefix.size()) != k_unit_id_marker_prefix) {
        return std::nullopt;
    }
    std::string_view digits = text.substr(k_unit_id_marker_prefix.size());
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string id;
    id.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_digit(digits[i]);
        int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id += static_cast<char>((high << 4) | low);
    }
    // Hex digits can spell any bytes, so the id must still prove to be whole UTF-8 made of
    // characters that XML allows.
    if (core::valid_utf8_prefix(id) != id.size()) return std::nullopt;
    if (core::first_non_xml_char(id).has_value()) return std::nullopt;
    return id;
}

}  // namespace vemra::po
