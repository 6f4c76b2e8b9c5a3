#include "class_frame.hpp"

#include "object_ref.hpp"

namespace vemra::py {
namespace {

constexpr const char k_class_init_error[] = "An error occurred while initializing class ";

PyObject* create_class(const ClassDefinition& definition) noexcept {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(definition.text_signature)},
        {Py_tp_new, reinterpret_cast<void*>(definition.constructor)},
        {Py_tp_dealloc, reinterpret_cast<void*>(definition.destroy)},
        {Py_tp_methods, definition.methods},
        {Py_tp_getset, definition.properties},
        {0, nullptr},
    };
    // No BASETYPE (final), no HAVE_GC (nothing to traverse), no dict or weakref offsets.
    PyType_Spec spec = {
        definition.qualified_name, definition.basic_size, 0, Py_TPFLAGS_DEFAULT, slots,
    };
    PyObject* created = PyType_FromSpec(&spec);
    if (created != nullptr) {
        // The docstring is only the text signature: __doc__ shows None, as for
        // the built-in functions, while __text_signature__ still reads tp_doc.
        if (PyObject_SetAttrString(created, "__doc__", Py_None) == 0) return created;
        Py_DECREF(created);
    }

    PyObject* cause = PyErr_GetRaisedException();
    PyErr_Format(PyExc_RuntimeError, "%s%s", k_class_init_error, definition.class_name);
    PyObject* raised = PyErr_GetRaisedException();
    if (raised != nullptr && cause != nullptr) {
        PyException_SetCause(raised, Py_NewRef(cause));
        PyException_SetContext(raised, Py_NewRef(cause));
    }
    Py_XDECREF(cause);
    PyErr_SetRaisedException(raised);
    return nullptr;
}

}  // namespace

PyObject* get_or_create_class(std::atomic<PyObject*>& cache, const ClassDefinition& definition) noexcept {
    PyObject* existing = cache.load(std::memory_order_acquire);
    if (existing != nullptr) return existing;
    PyObject* created = create_class(definition);
    if (created == nullptr) return nullptr;
    // Concurrent first uses agree on one class: the loser drops its own.
    PyObject* expected = nullptr;
    if (!cache.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return expected;
    }
    return created;  // kept for the life of the process
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto free_function = reinterpret_cast<freefunc>(PyType_GetSlot(&PyBaseObject_Type, Py_tp_free));
    free_function(self);
    Py_DECREF(type);
}

}  // namespace vemra::py
