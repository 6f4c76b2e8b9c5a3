// What every library's test suite shares: the read and batch sizes that
// streaming reads run at (buffer and batch boundaries are where a streaming
// reader breaks), scratch files and folders removed with their owner, the
// files of a library's corpus folder, the rows of error tables, and the
// interruptions of blocking calls.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/interrupt.hpp"

#ifndef VEMRA_NATIVE_DIR
#error "the test build names the native folder in VEMRA_NATIVE_DIR"
#endif

namespace vemra::test_support {

// Bytes per read: one, a few, sizes that fall inside multibyte characters
// and markup, and the readers' default buffer.
inline constexpr std::size_t k_read_sizes[] = {1, 2, 3, 5, 7, 64, 65536};
// Units per batch.
inline constexpr std::size_t k_batch_sizes[] = {1, 2, 3, 7, 256};

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder in the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "vemra-test-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a folder like " + name);
        path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // A path below a folder that does not exist (a subfolder of this fresh folder), so that it
    // can be neither opened nor created; a fixed path such as /nonexistent may exist somewhere.
    std::string absent(const std::string& name) const { return (path_ / "absent" / name).string(); }

private:
    std::filesystem::path path_;
};

// A fresh file in the temporary directory holding `bytes`, its name ending
// in `suffix`; removed with the object.
class TempFile {
public:
    explicit TempFile(std::string_view bytes = {}, std::string_view suffix = {}) {
        std::string name = (std::filesystem::temp_directory_path() / "vemra-test-XXXXXX").string();
        name += suffix;
        const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
        if (fd < 0) throw std::runtime_error("cannot create a file like " + name);
        ::close(fd);
        path_ = name;
        write_file(path_, bytes);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string bytes() const { return read_file(path_); }

private:
    std::string path_;
};

// The corpus folder of `library` (its folder under native/, such as
// "formats/interchange"), and the files of one of its subfolders in name order.
inline std::filesystem::path corpus_folder(std::string_view library) {
    return std::filesystem::path(VEMRA_NATIVE_DIR) / library / "corpus";
}

inline std::vector<std::filesystem::path> corpus_files(std::string_view library, std::string_view subfolder = {}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_folder(library) / subfolder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no corpus files in " + (corpus_folder(library) / subfolder).string());
    return files;
}

// A row of a library's error table: an error its builders make, how callers
// see it and its text.
struct ErrorCase {
    const char* name;
    core::Error error;
    core::ErrorClass error_class;
    std::string text;
};

// A policy that resumes the first `resumes` interruptions, then ends the call.
class CountingPolicy final : public core::InterruptPolicy {
public:
    explicit CountingPolicy(int resumes) : resumes_(resumes) {}
    bool resume() noexcept override { return ++calls_ <= resumes_; }
    int calls() const noexcept { return calls_; }

private:
    int resumes_;
    int calls_ = 0;
};

// SIGALRM every 20 ms while it lives, with a handler installed without
// SA_RESTART, so a blocked system call fails with EINTR.
class RepeatingAlarm {
public:
    RepeatingAlarm() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous_);
        itimerval every = {{0, 20000}, {0, 20000}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    RepeatingAlarm(const RepeatingAlarm&) = delete;
    RepeatingAlarm& operator=(const RepeatingAlarm&) = delete;
    ~RepeatingAlarm() {
        itimerval stop = {};
        ::setitimer(ITIMER_REAL, &stop, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

}  // namespace vemra::test_support
