// Releases the interpreter lock for a scope of pure native work. No Python
// object may be touched while it is alive; destruction (also while unwinding)
// takes the lock back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;
    ~GilRelease() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// Runs `work` without the interpreter lock and returns its result.
template <class F>
auto without_gil(F&& work) {
    GilRelease release;
    return work();
}

}  // namespace vemra::py
