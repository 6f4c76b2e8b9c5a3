// Failures of the XML library: a fault of a document (or of reading it)
// that the tokenizer finds, a failure of the writer's file, and text that
// XML 1.0 cannot hold. Each message is built here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"

namespace vemra::xml {

class Tokenizer;

enum class XmlCode : std::uint8_t {
    syntax = 0,        // bad input: "invalid XML: " + its message
    io = 1,            // an OS failure of the writer's file, by its errno
    invalid_text = 2,  // text the writer refuses: its message
};
const core::ErrorCategory& error_category(XmlCode) noexcept;

// A document fault; its text form adds "invalid XML: ".
core::Error syntax_error(std::string message);
// The OS failure `error_number` of the writer's file.
core::Error io_error(int error_number);
// "<label> contains U+XXXX".
core::Error invalid_text_error(std::string_view label, std::uint32_t code_point);

// What a caller of the tokenizer says of bytes at `at` that are not of the
// document's encoding: "invalid <encoding> byte sequence at line L, column C".
std::string invalid_byte_sequence(const Tokenizer& tokenizer, std::uint64_t at);
// An attribute value that cannot be used: "cannot <action> the value of
// attribute <quoted name>: <why>", a document fault.
core::Error attribute_value_error(std::string_view action, std::string_view name, std::string why);

}  // namespace vemra::xml
