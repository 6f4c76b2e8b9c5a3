// Document encodings: the Encoding Standard's labels, and the decoders that
// turn a document in any supported encoding into UTF-8 for the tokenizer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"

namespace vemra::xml {

inline constexpr std::string_view k_utf8 = "utf-8";
inline constexpr std::string_view k_utf16le = "utf-16le";
inline constexpr std::string_view k_utf16be = "utf-16be";

// The encoding a label names, by the standard's rules (ASCII white space
// around it ignored, ASCII case-insensitive); none for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label) noexcept;

// Whether ASCII text reads the same in the encoding (everything but UTF-16).
bool is_ascii_compatible(std::string_view encoding) noexcept;

// A source of the UTF-8 form of `inner`, which is in `encoding` (a name that
// encoding_for_label returns, other than utf-8), preceded by the raw bytes
// `prefix`. A byte sequence that the encoding does not allow becomes the
// byte 0xFF, which is never valid UTF-8, so the text holding it fails to
// decode where it is used. An encoding that cannot be decoded here gives
// the message "XML encoding "<name>" is not supported".
core::Result<std::unique_ptr<core::InputSource>, std::string> make_decoder(
    std::string_view encoding, std::string prefix, std::unique_ptr<core::InputSource> inner);

}  // namespace vemra::xml
