// The PO codec's error category and builders.
#include "vemra/po/errors.hpp"

namespace vemra::po {

namespace {

class PoCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "po"; }
    core::ErrorClass error_class(std::uint8_t code) const noexcept override {
        // The io code alone maps to the operating system class; every other value of the byte,
        // even one that matches no enumerator, is reported as invalid input.
        return static_cast<PoCode>(code) == PoCode::io ? core::ErrorClass::os : core::ErrorClass::invalid_input;
    }
};

}  // namespace

const core::ErrorCategory& error_category(PoCode) noexcept {
    // One static object serves each call, so the returned reference does not dangle.
    static const PoCategory category;
    return category;
}

core::Error message_error(std::string message) { return core::Error(PoCode::message, std::move(message)); }

core::Error io_error(int error_number, std::optional<std::string> path) {
    return core::os_error_of(PoCode::io, error_number, std::move(path));
}

}  // namespace vemra::po
