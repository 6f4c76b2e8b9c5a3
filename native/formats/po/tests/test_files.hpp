// Temporary files for the tests that read from or write to paths.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vemra::po::test {

// A file under /tmp holding `bytes`, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const char* suffix = "") {
        std::string name = std::string("/tmp/vemra-po-test-XXXXXX") + suffix;
        int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vemra::po::test
