#include "signals.hpp"

namespace vemra::py {

namespace {

// The package's cancellation of the blocking work running on this thread (an awaited
// conversion's worker, for one), asked by name so that the module needs no hook of its own:
// the function raises once the work is to stop, and nothing when the package is not loaded.
constexpr const char* k_cancellation_module = "vemra.io.atomic";
constexpr const char* k_cancellation_poll = "_poll_thread_cancellation";

// With the lock held: false, with the exception set, when the work is to stop.
bool poll_cancellation() noexcept {
    PyObject* name = PyUnicode_FromString(k_cancellation_module);
    if (name == nullptr) return false;
    PyObject* module = PyImport_GetModule(name);  // only a module already imported
    Py_DECREF(name);
    if (module == nullptr) {
        PyErr_Clear();
        return true;
    }
    PyObject* poll = PyObject_GetAttrString(module, k_cancellation_poll);
    Py_DECREF(module);
    if (poll == nullptr) {
        PyErr_Clear();
        return true;
    }
    PyObject* result = PyObject_CallNoArgs(poll);
    Py_DECREF(poll);
    if (result == nullptr) return false;
    Py_DECREF(result);
    return true;
}

}  // namespace

SignalCheck::~SignalCheck() { Py_XDECREF(raised_); }

bool SignalCheck::resume() noexcept {
    if (thread_ == nullptr) return true;  // not inside a call that released the lock
    PyEval_RestoreThread(thread_);
    // Handlers run only in the main thread; elsewhere this returns 0 and the call goes on.
    // A cancellation of the thread's work ends the call as a raising handler does.
    const bool go_on = PyErr_CheckSignals() == 0 && poll_cancellation();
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
