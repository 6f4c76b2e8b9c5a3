// Internal failures of the native module. A broken invariant inside native
// code throws InternalFailure (or any C++ exception escapes); the call wrapper
// turns it into NativePanic, which derives from BaseException so that
// `except Exception` does not swallow a bug. Bad input never comes here: it is
// reported as an ordinary Python exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace vemra::py {

class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The NativePanic class, created once per process on first use (borrowed;
// null with an exception set if it cannot be created).
PyObject* native_panic_type() noexcept;

// Sets NativePanic with `message` (or the generic text when empty).
void set_native_panic(const char* message) noexcept;

// The interpreter failed to make a result object (memory exhausted): the
// pending error goes to the unraisable hook and the call ends as a panic.
[[noreturn]] void interpreter_failure(const char* what);

// Call wrapper of every entry point: runs `body` (which returns a new
// reference, or null with an exception set, or an int status for slots such
// as module exec) and converts escaping C++ exceptions into NativePanic.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        set_native_panic("native memory allocation failed");
    } catch (const std::exception& error) {
        set_native_panic(error.what());
    } catch (...) {
        set_native_panic(nullptr);
    }
    return failure;
}

template <class F>
PyObject* guarded_object(F&& body) noexcept {
    return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

}  // namespace vemra::py
