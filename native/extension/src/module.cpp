// vemra._travex: module definition and registration.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

constexpr const char k_backend_version[] = "0.5.3";

PyObject* backend_version(PyObject* /*module*/, PyObject* /*unused*/) {
    return PyUnicode_FromString(k_backend_version);
}

// The "--" line after the signature is CPython's marker for splitting it off as
// __text_signature__; the docstring proper is empty.
PyMethodDef k_backend_version_def = {
    "backend_version", backend_version, METH_NOARGS, "backend_version()\n--\n\n"};

// Appends `name` to __all__ (created on first use) and sets the attribute; steals `object`.
int add_name(PyObject* module, const char* name, PyObject* object) {
    // Lets the caller pass on the result of a failed constructor unchecked; its exception is
    // already set.
    if (object == nullptr) return -1;
    PyObject* all = nullptr;
    // A missing attribute gives 0 and a null `all`, which tells it apart from a failed lookup.
    if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) {
        Py_DECREF(object);
        return -1;
    }
    if (all == nullptr) {
        all = PyList_New(0);
        if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_XDECREF(all);
            Py_DECREF(object);
            return -1;
        }
    } else if (!PyList_Check(all)) {
        PyErr_SetString(PyExc_TypeError, "module __all__ must be a list");
        Py_DECREF(all);
        Py_DECREF(object);
        return -1;
    }
    PyObject* text = PyUnicode_FromString(name);
    int rc = text == nullptr ? -1 : PyList_Append(all, text);
    Py_XDECREF(text);
    Py_DECREF(all);
    // Setting an attribute does not steal, so the reference taken over from the caller is still
    // released below.
    if (rc == 0) rc = PyObject_SetAttrString(module, name, object);
    Py_DECREF(object);
    return rc;
}

int module_exec(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "expected a module object");
        return -1;
    }
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) return -1;
    // The module becomes the function's self and `name` its __module__; the function holds its own
    // references to both.
    PyObject* fn = PyCMethod_New(&k_backend_version_def, module, name, nullptr);
    Py_DECREF(name);
    return add_name(module, "backend_version", fn);
}

PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef k_module = {
    PyModuleDef_HEAD_INIT, "_travex", "", 0, nullptr, k_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// Returns the definition, not a module: the import system creates the module and then runs the
// slots, module_exec among them.
PyMODINIT_FUNC PyInit__travex(void) { return PyModuleDef_Init(&k_module); }
