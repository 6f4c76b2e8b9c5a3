// Anonymous temporary files (O_TMPFILE, else mkstemp followed by unlink).
#include "vemra/core/temp_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemra::core {

// Opens a read-write file that has no name, in TMPDIR or, when that is unset or empty, in /tmp;
// its space is freed once the last descriptor closes.
std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

Result<int, int> create_anonymous_file() {
    std::string dir = temporary_directory();
#ifdef O_TMPFILE
    // O_EXCL here forbids linking the file in later. On failure the named way below is tried.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = dir + "/vemra-registry-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return err(errno);
    ::unlink(name.data());
    return named;
}

}  // namespace vemra::core
