#include "signals.hpp"

namespace vemra::py {

SignalCheck::~SignalCheck() { Py_XDECREF(raised_); }

bool SignalCheck::resume() noexcept {
    if (thread_ == nullptr) return true;  // not inside a call that released the lock
    PyEval_RestoreThread(thread_);
    // Handlers run only in the main thread; elsewhere this returns 0 and the call goes on.
    const bool go_on = PyErr_CheckSignals() == 0;
    if (!go_on) {
        Py_XDECREF(raised_);
        raised_ = PyErr_GetRaisedException();
    }
    thread_ = PyEval_SaveThread();
    return go_on;
}

bool SignalCheck::raise_pending() noexcept {
    if (raised_ == nullptr) return false;
    PyErr_SetRaisedException(std::exchange(raised_, nullptr));
    return true;
}

}  // namespace vemra::py
