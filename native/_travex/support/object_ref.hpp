// Owned reference to a Python object: the one place that pairs every new
// reference with its Py_DECREF, so early returns and C++ unwinding never leak.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace vemra::py {

class ObjectRef {
public:
    ObjectRef() noexcept = default;
    // Takes over a new reference (may be null: the call that made it failed).
    static ObjectRef steal(PyObject* object) noexcept { return ObjectRef(object); }
    // Adds a reference to a borrowed object.
    static ObjectRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return ObjectRef(object);
    }

    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~ObjectRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller (for returning to the interpreter or
    // for reference-stealing APIs such as PyTuple_SET_ITEM).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void reset() noexcept {
        Py_XDECREF(object_);
        object_ = nullptr;
    }

private:
    explicit ObjectRef(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace vemra::py
