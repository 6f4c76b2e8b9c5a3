// vemra._travex: module definition and the one execution step that registers
// the module's names, in their fixed order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "convert_interchange.hpp"
#include "export_interchange.hpp"
#include "export_po.hpp"
#include "export_po_interchange.hpp"
#include "interchange_reader.hpp"
#include "item_size.hpp"
#include "materialize_interchange.hpp"
#include "placeholders.hpp"
#include "po_reader.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "unit_ids.hpp"
#include "vemra_reader.hpp"
#include "vemra_writer.hpp"
#include "xlsx_rows.hpp"
#include "idml_story.hpp"

namespace vemra::py {
namespace {

// Fills one extension module with the package's native classes and functions. PyInit__travex hands
// the interpreter only the definition, and the import machinery then runs module_exec on the new
// module object. There, a public name goes through add_name, which lists it in __all__ as well as
// setting the attribute, while the package's own become plain attributes. The first step that
// fails ends registration with -1 and the Python exception left pending, so the import fails as a
// whole.
constexpr const char k_backend_version[] = "0.5.3";

PyObject* backend_version(PyObject* /*module*/, PyObject* /*unused*/) {
    return guarded_object([] { return PyUnicode_FromString(k_backend_version); });
}

// CPython reads the text before the `--` line as the call signature shown by inspect.signature;
// what remains as the docstring is empty.
PyMethodDef k_backend_version_def = {
    "backend_version", backend_version, METH_NOARGS, "backend_version()\n--\n\n"};

// Appends `name` to __all__ (created on first use) and sets the attribute.
// Takes over `object` (a new reference, or null after a failure).
int add_name(PyObject* module, const char* name, PyObject* object) {
    // Ownership is taken before anything can fail, so each early return below drops the reference.
    // A null object means its maker has already set the exception.
    ObjectRef owned = ObjectRef::steal(object);
    if (!owned) return -1;
    PyObject* found = nullptr;
    // A missing attribute is not an error here: the call returns 0 and leaves `found` null, which
    // the next test reads as "create the list".
    if (PyObject_GetOptionalAttrString(module, "__all__", &found) < 0) return -1;
    ObjectRef all = ObjectRef::steal(found);
    if (!all) {
        all = ObjectRef::steal(PyList_New(0));
        // The list is attached while still empty; `all` and the module share the same object, so
        // the append below shows up in the module.
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
    } else if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "module __all__ must be a list");
        return -1;
    }
    ObjectRef text = ObjectRef::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    // The module takes a reference of its own, and `owned` releases the one passed in.
    return PyObject_SetAttrString(module, name, owned.get());
}

// A new built-in function bound to the module, or null with the error set.
PyObject* bound_function(PyObject* module, PyMethodDef* definition) {
    ObjectRef module_name = ObjectRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return nullptr;
    // The function object keeps the pointer to `definition` instead of copying the record, so
    // every definition passed here must outlive the function. The module becomes the function's
    // self and its name becomes `__module__`.
    return PyCMethod_New(definition, module, module_name.get(), nullptr);
}

int add_function(PyObject* module, PyMethodDef* definition) {
    // A null from bound_function needs no check here, since add_name turns it into -1.
    return add_name(module, definition->ml_name, bound_function(module, definition));
}

// A function of the package's own: an attribute outside __all__.
int add_private_function(PyObject* module, PyMethodDef* definition) {
    ObjectRef function = ObjectRef::steal(bound_function(module, definition));
    if (!function) return -1;
    // PyModule_AddObjectRef does not steal, so `function` still drops its own reference on return.
    return PyModule_AddObjectRef(module, definition->ml_name, function.get());
}

int add_class(PyObject* module, const char* name, PyObject* borrowed_class) {
    // add_name consumes a reference, hence the extra one for a borrowed class; a null class stays
    // null and fails there.
    return add_name(module, name, Py_XNewRef(borrowed_class));
}

int module_exec(PyObject* module) {
    return guarded<int>(-1, [module] {
        if (!PyModule_Check(module)) {
            PyErr_SetString(PyExc_TypeError, "expected a module object");
            return -1;
        }
        if (add_class(module, "Reader", interchange_reader_class()) < 0) return -1;
        if (add_function(module, &k_convert_interchange_def) < 0) return -1;
        if (add_function(module, &k_export_base_interchange_def) < 0) return -1;
        if (add_function(module, &k_export_stream_interchange_def) < 0) return -1;
        if (add_class(module, "VemraReader", vemra_reader_class()) < 0) return -1;
        if (add_class(module, "VemraWriter", vemra_writer_class()) < 0) return -1;
        if (add_function(module, &k_materialize_interchange_def) < 0) return -1;
        PyMethodDef* placeholder_functions = placeholder_function_definitions();
        for (int i = 0; i < k_placeholder_function_count; ++i) {
            // The table has no null terminator, so the count constant has to match its length.
            if (add_function(module, &placeholder_functions[i]) < 0) return -1;
        }
        if (add_class(module, "PoReader", po_reader_class()) < 0) return -1;
        if (add_function(module, materialize_po_definition()) < 0) return -1;
        if (add_function(module, &k_export_base_po_def) < 0) return -1;
        if (add_function(module, &k_export_base_po_interchange_def) < 0) return -1;
        if (add_function(module, &k_backend_version_def) < 0) return -1;
        // The package's own, outside __all__: not part of the module's surface.
        if (PyModule_AddObjectRef(module, "_XlsxSheetRows", xlsx_sheet_rows_class()) < 0) return -1;
        if (PyModule_AddObjectRef(module, "_XlsxSharedStrings", xlsx_shared_strings_class()) < 0) return -1;
        if (PyModule_AddObjectRef(module, "_UnitIds", unit_ids_class()) < 0) return -1;
        if (add_private_function(module, materialize_po_projected_definition()) < 0) return -1;
        if (add_private_function(module, read_po_batch_projected_definition()) < 0) return -1;
        if (add_private_function(module, &k_materialize_interchange_projected_def) < 0) return -1;
        if (add_private_function(module, read_interchange_batch_projected_definition()) < 0) return -1;
        if (add_private_function(module, read_interchange_batch_made_definition()) < 0) return -1;
        if (add_private_function(module, rewrite_idml_story_definition()) < 0) return -1;
        if (add_private_function(module, unit_size_estimate_definition()) < 0) return -1;
        if (add_private_function(module, &k_convert_tmx_to_document_xliff_def) < 0) return -1;
        if (add_private_function(module, read_vemra_target_batches_definition()) < 0) return -1;
        return 0;
    });
}

PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    // Every instance guards its own state with an atomic use counter.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The state size of 0 means no per-module memory, and the method table is null because module_exec
// adds the functions itself.
PyModuleDef k_module = {
    PyModuleDef_HEAD_INIT, "_travex", "", 0, nullptr, k_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vemra::py

// Returning the definition rather than a finished module selects multi-phase initialisation, which
// is what makes the exec slot run.
PyMODINIT_FUNC PyInit__travex(void) { return PyModuleDef_Init(&vemra::py::k_module); }
