// Creation of the module's final heap types: created once per process and
// shared by every execution of the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>

namespace vemra::py {

struct ClassDefinition {
    const char* qualified_name;  // "vemra._travex.<Name>"
    const char* class_name;      // "<Name>", used in the initialisation error
    const char* text_signature;  // "<Name>(...)\n--\n\n": the whole docstring
    int basic_size;
    newfunc constructor;
    destructor destroy;
    PyMethodDef* methods;
    PyGetSetDef* properties;
};

// Returns the class (borrowed), creating it on first use; null with
// RuntimeError "An error occurred while initializing class <Name>" (the
// underlying error as its cause) when it cannot be created.
PyObject* get_or_create_class(std::atomic<PyObject*>& cache, const ClassDefinition& definition) noexcept;

// Frees an instance of one of these classes through the base free function
// and drops the heap type's reference held by the instance.
void free_instance(PyObject* self) noexcept;

}  // namespace vemra::py
