/*
 * Reports internal native failures to Python through an exception class of their own, created on
 * first use and then shared by the whole process. One function raises it with a message, and
 * another turns a failed interpreter call into a C++ exception.
 */
#include "panic.hpp"

#include <atomic>

namespace vemra::py {
namespace {

constexpr const char k_panic_name[] = "vemra._travex.NativePanic";
constexpr const char k_panic_doc[] =
    "Raised when native code called from Python fails internally.\n\n"
    "It derives from BaseException rather than Exception, so it will usually "
    "propagate to the top and end the program.";
constexpr const char k_generic_panic_text[] = "native code failed internally";

std::atomic<PyObject*> g_panic_type{nullptr};

}  // namespace

PyObject* native_panic_type() noexcept {
    PyObject* existing = g_panic_type.load(std::memory_order_acquire);
    if (existing != nullptr) return existing;
    PyObject* created = PyErr_NewExceptionWithDoc(k_panic_name, k_panic_doc,
                                                  PyExc_BaseException, nullptr);
    if (created == nullptr) return nullptr;
    // Two threads may race on first use: one class wins, the other is dropped.
    PyObject* expected = nullptr;
    // When the exchange fails, `expected` receives the class stored by the other thread, so both
    // callers return the same one.
    if (!g_panic_type.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return expected;
    }
    return created;  // kept for the life of the process
}

void set_native_panic(const char* message) noexcept {
    PyObject* type = native_panic_type();
    if (type == nullptr) return;  // the creation error stays set
    // A null or empty message falls back to the generic text, so the exception is never blank.
    const char* text = (message != nullptr && message[0] != '\0') ? message : k_generic_panic_text;
    // Malformed UTF-8 is replaced rather than refused, so a damaged message cannot hide the
    // failure.
    PyObject* value = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::char_traits<char>::length(text)),
                                           "replace");
    if (value == nullptr) return;
    PyErr_SetObject(type, value);
    Py_DECREF(value);
}

void interpreter_failure(const char* what) {
    // Reports and clears a pending Python error first, so that it does not stay set while the C++
    // exception unwinds.
    if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(nullptr);
    throw InternalFailure(what);
}

}  // namespace vemra::py
