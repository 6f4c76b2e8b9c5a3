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
    FdSource(int fd, InterruptPolicy* interrupts) : fd_(fd), interrupts_(interrupts) {}
    ~FdSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        ssize_t n = retry_interrupted(interrupts_, [&] { return ::read(fd_, buffer, capacity); });
        if (n >= 0) return static_cast<std::size_t>(n);
        return err(errno);
    }

private:
    int fd_;
    InterruptPolicy* interrupts_;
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

Result<std::unique_ptr<InputSource>, int> open_file_source(const std::string& path, InterruptPolicy* interrupts) {
    // Opening a FIFO blocks until a writer comes.
    int fd = retry_interrupted(interrupts, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return err(errno);
    return make_fd_source(fd, interrupts);
}

std::unique_ptr<InputSource> make_fd_source(int fd, InterruptPolicy* interrupts) {
    return std::make_unique<FdSource>(fd, interrupts);
}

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
