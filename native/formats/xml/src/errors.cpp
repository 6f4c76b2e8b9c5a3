// The XML library's error category and builders.
#include "vemra/xml/errors.hpp"

#include "vemra/core/text.hpp"
#include "vemra/xml/text.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xml {

namespace {

// Builds the XML library's errors and supplies the category that classifies and prints them. The
// builders store a bare message with its code; the category adds "invalid XML: " when a syntax
// error is turned into text, so a message passed in must not carry that prefix itself.
class XmlCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "xml"; }
    // Text the writer refuses counts as invalid input, just like a document fault.
    core::ErrorClass error_class(std::uint8_t code) const noexcept override {
        return static_cast<XmlCode>(code) == XmlCode::io ? core::ErrorClass::os : core::ErrorClass::invalid_input;
    }
    std::string text(const core::Error& error) const override {
        if (static_cast<XmlCode>(error.code) == XmlCode::syntax) return "invalid XML: " + error.message;
        return error.message;
    }
};

}  // namespace

const core::ErrorCategory& error_category(XmlCode) noexcept {
    // One shared instance, built on the first call, whichever code is passed.
    static const XmlCategory category;
    return category;
}

core::Error syntax_error(std::string message) { return core::Error(XmlCode::syntax, std::move(message)); }

core::Error io_error(int error_number) { return core::os_error_of(XmlCode::io, error_number); }

core::Error invalid_text_error(std::string_view label, std::uint32_t code_point) {
    std::string message(label);
    message += " contains ";
    message += code_point_label(code_point);
    return core::Error(XmlCode::invalid_text, std::move(message));
}

// `at` goes through the tokenizer's where, so it must not lie before the current event.
std::string invalid_byte_sequence(const Tokenizer& tokenizer, std::uint64_t at) {
    return "invalid " + std::string(tokenizer.encoding()) + " byte sequence" + tokenizer.where(at);
}

core::Error attribute_value_error(std::string_view action, std::string_view name, std::string why) {
    return syntax_error("cannot " + std::string(action) + " the value of attribute " + core::quote_for_message(name) +
                        ": " + why);
}

}  // namespace vemra::xml
