// File and memory byte sources and the buffer over them.
#include "vemra/core/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace vemra::core {

namespace {

// Supplies bytes from a descriptor, from memory, or from a prefix followed by another source, all
// through one read call where zero bytes means the end. BufferedInput sits on top and refills a
// fixed buffer from whichever source it owns. Errors travel as errno values, and the buffer keeps
// the last one aside until it is asked for.
class FdSource final : public InputSource {
public:
    FdSource(FileDescriptor fd, InterruptPolicy* interrupts) : fd_(std::move(fd)), interrupts_(interrupts) {}

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        // Polls between reads, counted in bytes, so a long input that is never interrupted by a
        // signal can still be stopped. The check precedes the read, so no bytes already taken are
        // lost when it stops.
        if (interrupts_ != nullptr && unpolled_ >= k_interrupt_poll_bytes) {
            unpolled_ = 0;
            if (!interrupts_->poll()) return err(EINTR);
        }
        auto n = read_some(fd_.get(), buffer, capacity, interrupts_);
        if (n) unpolled_ += n.value();
        return n;
    }

private:
    FileDescriptor fd_;
    InterruptPolicy* interrupts_;
    std::size_t unpolled_ = 0;  // bytes read since the last poll
};

// Reads `rest_`, which views either `owned_` or the caller's bytes.
class MemorySource final : public InputSource {
public:
    // `owned_` is declared before `rest_`, so the string is in place when the view is made over
    // it.
    explicit MemorySource(std::string bytes) : owned_(std::move(bytes)), rest_(owned_) {}
    explicit MemorySource(std::string_view bytes) noexcept : rest_(bytes) {}
    // A copy's `rest_` would still point into the string of the object it was copied from.
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, rest_.size());
        if (n > 0) std::memcpy(buffer, rest_.data(), n);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string owned_;
    std::string_view rest_;
};

class PrefixedSource final : public InputSource {
public:
    PrefixedSource(std::string prefix, std::unique_ptr<InputSource> inner)
        : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        // Also true once the prefix has been released, when both sides are 0.
        if (pos_ == prefix_.size()) return inner_->read(buffer, capacity);
        // One read does not join the prefix to what follows: with 4 prefix bytes left and room for
        // 10, it returns 4.
        const std::size_t n = std::min(capacity, prefix_.size() - pos_);
        std::memcpy(buffer, prefix_.data() + pos_, n);
        pos_ += n;
        if (pos_ == prefix_.size()) {
            // The swap gives the memory back, which clear() need not do.
            std::string().swap(prefix_);
            pos_ = 0;
        }
        return n;
    }

private:
    std::string prefix_;
    std::unique_ptr<InputSource> inner_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputSource>, int> open_file_source(const std::string& path, InterruptPolicy* interrupts) {
    // Opening a FIFO blocks until a writer comes.
    VEMRA_TRY_ASSIGN(FileDescriptor fd, open_file(path, O_RDONLY, interrupts));
    return make_fd_source(std::move(fd), interrupts);
}

std::unique_ptr<InputSource> make_fd_source(FileDescriptor fd, InterruptPolicy* interrupts) {
    return std::make_unique<FdSource>(std::move(fd), interrupts);
}

std::unique_ptr<InputSource> make_memory_source(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<InputSource> make_view_source(std::string_view bytes) { return std::make_unique<MemorySource>(bytes); }

std::unique_ptr<InputSource> make_prefixed_source(std::string prefix, std::unique_ptr<InputSource> inner) {
    if (prefix.empty()) return inner;
    return std::make_unique<PrefixedSource>(std::move(prefix), std::move(inner));
}

// At least one byte, since a read into an empty buffer would return 0 and pass for the end of the
// input.
BufferedInput::BufferedInput(std::unique_ptr<InputSource> source, std::size_t buffer_bytes)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(buffer_bytes, 1)) {}

// Overwrites the buffer, so its bytes must have been consumed before the call. False means either
// the end or a failure; take_error tells which.
bool BufferedInput::refill() {
    if (ended_) return false;
    auto n = source_->read(buffer_.data(), buffer_.size());
    if (!n) {
        error_ = n.error();
        // The end is remembered, so a source that failed or ran out is not read again.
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

// Clears the error as it returns it: a second call gives 0.
int BufferedInput::take_error() noexcept { return std::exchange(error_, 0); }

}  // namespace vemra::core
