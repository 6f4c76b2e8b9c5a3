// Anonymous temporary files: created exclusively in the temporary directory
// and gone when closed, so nothing is left behind even after a crash.
#pragma once

#include <string>

#include "vemra/core/result.hpp"

namespace vemra::core {

// A file descriptor for a fresh anonymous file, or an errno.
Result<int, int> create_anonymous_file();

// The directory that holds them: TMPDIR when set and not empty, else /tmp.
// Failures of temporary files name it.
std::string temporary_directory();

}  // namespace vemra::core
