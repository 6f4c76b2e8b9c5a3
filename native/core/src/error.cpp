// The core's error categories and builders.
#include "vemra/core/error.hpp"

#include <cstring>

namespace vemra::core {

// Gives failure codes a text and a broad class, and builds the Error values that carry them. A
// category's default text is the error's own message. CoreCategory sorts core codes into classes,
// and the builders below pair a CoreCode with a message or an errno.
std::string ErrorCategory::text(const Error& error) const { return error.message; }

namespace {

class CoreCategory final : public ErrorCategory {
public:
    std::string_view name() const noexcept override { return "core"; }
    ErrorClass error_class(std::uint8_t code) const noexcept override {
        switch (static_cast<CoreCode>(code)) {
            case CoreCode::os: return ErrorClass::os;
            case CoreCode::closed: return ErrorClass::misuse;
            case CoreCode::invalid_argument: return ErrorClass::invalid_input;
        }
        // Reached when the byte matches none of the cases above; the cast from a raw byte checks
        // nothing.
        return ErrorClass::invalid_input;
    }
};

}  // namespace

const ErrorCategory& error_category(CoreCode) noexcept {
    // Built on the first call and shared by later ones, so the returned reference outlives any one
    // error.
    static const CoreCategory category;
    return category;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
#else
    // The POSIX form returns a status instead of a pointer; on failure the buffer's content is not
    // relied on.
    if (strerror_r(error_number, buffer, sizeof buffer) != 0) return "Unknown error";
    return buffer;
#endif
}

Error os_error(int error_number, std::optional<std::string> path) {
    return os_error_of(CoreCode::os, error_number, std::move(path));
}

Error closed_error(std::string_view message) { return Error(CoreCode::closed, std::string(message)); }

Error invalid_argument(std::string message) { return Error(CoreCode::invalid_argument, std::move(message)); }

}  // namespace vemra::core
