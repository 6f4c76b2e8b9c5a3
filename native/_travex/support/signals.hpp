// Python's signal handlers for native calls that block without the interpreter
// lock (reading a FIFO, opening one): when a signal interrupts such a call, the
// lock is taken back and the pending handlers run; a handler that raises (as
// Ctrl-C's does) ends the call, and its exception is the one the call raises. The
// package's cancellation of the work on the calling thread is asked at the same points and
// ends the call the same way.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "gil.hpp"
#include "vemra/core/interrupt.hpp"

namespace vemra::py {

class SignalCheck final : public core::InterruptPolicy {
public:
    SignalCheck() noexcept = default;
    SignalCheck(const SignalCheck&) = delete;
    SignalCheck& operator=(const SignalCheck&) = delete;
    ~SignalCheck();  // with the lock held

    // Called from inside a native call that runs without the lock (see without_gil below).
    bool resume() noexcept override;
    // The same check between reads that no signal interrupts: Python's handlers run only
    // where the lock is taken, and a long read never takes it otherwise.
    bool poll() noexcept override { return resume(); }

    // After the call, with the lock held: true when a handler raised; its
    // exception is then the current one.
    bool raise_pending() noexcept;

    // Until disarm(), interruptions take the lock back with the calling thread's state.
    void arm() noexcept { thread_ = PyThreadState_Get(); }
    void disarm() noexcept { thread_ = nullptr; }

private:
    PyThreadState* thread_ = nullptr;
    PyObject* raised_ = nullptr;  // owned
};

// Runs `work` without the interpreter lock, with `signals` deciding on its interrupted calls.
template <class F>
auto without_gil(SignalCheck& signals, F&& work) {
    struct Armed {
        explicit Armed(SignalCheck& s) noexcept : check(s) { check.arm(); }
        ~Armed() { check.disarm(); }
        SignalCheck& check;
    } armed(signals);
    return without_gil(std::forward<F>(work));
}

}  // namespace vemra::py
