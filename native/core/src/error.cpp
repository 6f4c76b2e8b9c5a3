// Operating-system error texts.
#include "vemra/core/error.hpp"

#include <cstring>

namespace vemra::core {

std::string os_error_text(int error_number) {
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
#else
    if (strerror_r(error_number, buffer, sizeof buffer) != 0) return "Unknown error";
    return buffer;
#endif
}

}  // namespace vemra::core
