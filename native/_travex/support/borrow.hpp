// Per-instance use counter: one changing call, or any number of attribute
// reads, at a time. Conflicts fail at once instead of waiting, because a
// waiting thread could hold the interpreter lock that the running call needs
// to finish. Atomic, so it stays correct without the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

namespace vemra::py {

inline constexpr const char k_already_borrowed[] = "Already borrowed";
inline constexpr const char k_already_mutably_borrowed[] = "Already mutably borrowed";

class BorrowFlag {
public:
    // 0: free; -1: exclusive; n > 0: n shared users.
    bool try_exclusive() noexcept {
        std::int64_t expected = 0;
        return state_.compare_exchange_strong(expected, k_exclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

    bool try_shared() noexcept {
        std::int64_t current = state_.load(std::memory_order_relaxed);
        while (current != k_exclusive) {
            if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

private:
    static constexpr std::int64_t k_exclusive = -1;
    std::atomic<std::int64_t> state_{0};
};

// Scope guards. `held()` is false when the use was refused; the RuntimeError
// is then already set.
class ExclusiveUse {
public:
    explicit ExclusiveUse(BorrowFlag& flag) noexcept : flag_(&flag) {
        if (!flag.try_exclusive()) {
            flag_ = nullptr;
            PyErr_SetString(PyExc_RuntimeError, k_already_borrowed);
        }
    }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;
    ~ExclusiveUse() {
        if (flag_ != nullptr) flag_->release_exclusive();
    }
    bool held() const noexcept { return flag_ != nullptr; }

private:
    BorrowFlag* flag_;
};

class SharedUse {
public:
    explicit SharedUse(BorrowFlag& flag) noexcept : flag_(&flag) {
        if (!flag.try_shared()) {
            flag_ = nullptr;
            PyErr_SetString(PyExc_RuntimeError, k_already_mutably_borrowed);
        }
    }
    SharedUse(const SharedUse&) = delete;
    SharedUse& operator=(const SharedUse&) = delete;
    ~SharedUse() {
        if (flag_ != nullptr) flag_->release_shared();
    }
    bool held() const noexcept { return flag_ != nullptr; }

private:
    BorrowFlag* flag_;
};

}  // namespace vemra::py
