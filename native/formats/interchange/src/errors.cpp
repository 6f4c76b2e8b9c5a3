// The interchange codecs' error category and builders.
#include "vemra/interchange/errors.hpp"

#include "vemra/interchange/reader.hpp"

namespace vemra::interchange {

namespace {

// Gives the interchange codecs their error category and ready-made errors. The builders tag each
// error with the message or io code, and the category sorts that code into a class: io counts as
// an operating system error, every other code as invalid input.
class InterchangeCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "interchange"; }
    core::ErrorClass error_class(std::uint8_t code) const noexcept override {
        return static_cast<InterchangeCode>(code) == InterchangeCode::io ? core::ErrorClass::os
                                                                         : core::ErrorClass::invalid_input;
    }
};

}  // namespace

const core::ErrorCategory& error_category(InterchangeCode) noexcept {
    // One static instance serves every call, so the returned reference stays valid; the argument's
    // value is ignored.
    static const InterchangeCategory category;
    return category;
}

core::Error message_error(std::string message) { return core::Error(InterchangeCode::message, std::move(message)); }

// Carries the system error number and an optional path, where the overload below has only a
// message.
core::Error io_error(int error_number, std::optional<std::string> path) {
    return core::os_error_of(InterchangeCode::io, error_number, std::move(path));
}

core::Error io_error(std::string message) { return core::Error(InterchangeCode::io, std::move(message)); }

core::Error header_limit_error() {
    return message_error("document header exceeds the " + std::to_string(k_max_header_bytes) + "-byte limit");
}

core::Error missing_source_locale_error(std::string_view format) {
    return message_error(std::string(format) + " export requires a source locale");
}

}  // namespace vemra::interchange
