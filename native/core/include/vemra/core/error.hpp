// Operating-system error texts shared by every reader and writer.
#pragma once

#include <string>

namespace vemra::core {

// Text of an errno value as the system gives it (thread-safe).
std::string os_error_text(int error_number);

}  // namespace vemra::core
