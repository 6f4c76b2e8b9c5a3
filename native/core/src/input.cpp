// File and memory byte sources and the buffer over them.
#include "vemra/core/input.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vemra::core {

namespace {

class FdSource final : public InputSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ~FdSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        while (true) {
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            return err(errno);
        }
    }

private:
    int fd_;
};

class MemorySource final : public InputSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        std::size_t n = std::min(capacity, bytes_.size() - pos_);
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputSource>, int> open_file_source(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(errno);
    return make_fd_source(fd);
}

std::unique_ptr<InputSource> make_fd_source(int fd) { return std::make_unique<FdSource>(fd); }

std::unique_ptr<InputSource> make_memory_source(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

BufferedInput::BufferedInput(std::unique_ptr<InputSource> source, std::size_t buffer_bytes)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(buffer_bytes, 1)) {}

bool BufferedInput::refill() {
    if (ended_) return false;
    auto n = source_->read(buffer_.data(), buffer_.size());
    if (!n) {
        error_ = n.error();
        ended_ = true;
        return false;
    }
    pos_ = 0;
    len_ = n.value();
    if (len_ == 0) {
        ended_ = true;
        return false;
    }
    return true;
}

int BufferedInput::take_error() noexcept { return std::exchange(error_, 0); }

}  // namespace vemra::core
