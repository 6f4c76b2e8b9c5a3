// The Python object of a class over one native object (a reader or a
// writer): its use flag, the native object and the signal check that the
// object's blocking calls ask. Every such class is made, dropped and borrowed
// through this one template.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <new>

#include "borrow.hpp"
#include "class_frame.hpp"
#include "signals.hpp"

namespace vemra::py {

template <class Native>
struct NativeObject {
    PyObject_HEAD
    BorrowFlag use;
    Native* native;        // owned; never null once the object exists
    SignalCheck* signals;  // owned; the native object's interrupted calls ask it

    static NativeObject* of(PyObject* self) noexcept { return reinterpret_cast<NativeObject*>(self); }

    // A new object of `type` over `native` and `signals`, which it takes
    // over; null with the error set when it cannot be made (both are dropped
    // then). The native state comes first, then the Python object.
    static PyObject* create(PyTypeObject* type, std::unique_ptr<Native> native, std::unique_ptr<SignalCheck> signals) {
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        new (&of(self)->use) BorrowFlag();
        of(self)->native = native.release();
        of(self)->signals = signals.release();
        return self;
    }

    // The type's destructor: drops the native object (which closes its files
    // and removes what it must), then frees the instance; never raises.
    static void destroy(PyObject* self) noexcept {
        delete of(self)->native;
        delete of(self)->signals;
        of(self)->use.~BorrowFlag();
        free_instance(self);
    }

    // `call(native, signals)` with the object's exclusive use (a changing
    // call) or its shared use (an attribute read); null with the
    // RuntimeError set when the use is refused.
    template <class Call>
    static PyObject* exclusive(PyObject* self, Call&& call) {
        ExclusiveUse use(of(self)->use);
        if (!use.held()) return nullptr;
        return call(*of(self)->native, *of(self)->signals);
    }
    template <class Call>
    static PyObject* shared(PyObject* self, Call&& call) {
        SharedUse use(of(self)->use);
        if (!use.held()) return nullptr;
        return call(static_cast<const Native&>(*of(self)->native));
    }
};

}  // namespace vemra::py
