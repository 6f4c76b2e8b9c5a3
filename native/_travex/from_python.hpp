// Data-model objects -> native records. Objects are read by attribute name
// (duck typing, never by class) in a fixed order; the first value that does
// not fit ends the conversion with a Python exception and nothing is kept.
// Runs with the interpreter lock held: reading may run Python code.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "support/object_ref.hpp"
#include "vemra/core/records.hpp"

namespace vemra::py {

// The interned str of a name given as a string literal (the same object at every call, kept
// for the process), or nullptr with the Python exception set.
PyObject* attribute_name(const char* name);

// Each returns false with the Python exception set. A dictionary that
// changes size while it is walked is a broken invariant: InternalFailure.
bool data_to_native_unit(PyObject* data, core::NativeUnit& out);
// A unit as every document writer takes it: converted, then its projected
// placeholders turned back into their text, so that nothing projected
// reaches a file; an error of the resolution is raised as well.
bool data_to_export_unit(PyObject* data, core::NativeUnit& out);
bool meta_to_native_meta(PyObject* meta, core::NativeMeta& out);
bool tags_to_native_tags(PyObject* tags, core::NativeTags& out);
bool parts_to_native_parts(PyObject* parts, std::vector<core::NativePart>& out);
// `name` is used in "<name> must be a dict".
bool extensions_to_native(PyObject* value, const char* name, core::NativeExtensions& out);
bool require_dict(PyObject* value, const char* name);

// Reading one text value: a str (or subclass) as UTF-8, else TypeError
// "'<type>' object is not an instance of 'str'" ("'None' is not ..." for None).
bool read_text(PyObject* value, std::string& out);

// Walks a document's `data` dict in insertion order, its key and value held
// while `visit(key, value)` reads them; false with the Python exception set
// when a visit fails, or RuntimeError when reading the items changed the
// dict's size, as Python's own iteration says.
template <class F>
bool walk_data_items(PyObject* data, F&& visit) {
    const Py_ssize_t size = PyDict_GET_SIZE(data);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(data, &position, &key, &value)) {
        ObjectRef held_key = ObjectRef::borrow(key);
        ObjectRef held_value = ObjectRef::borrow(value);
        if (!visit(held_key.get(), held_value.get())) return false;
        if (PyDict_GET_SIZE(data) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return false;
        }
    }
    return true;
}

// An attribute read by name: a str; a str or None (None gives nothing); a
// sequence of str (a str itself is refused rather than split into characters).
bool text_attribute(PyObject* object, const char* name, std::string& out);
bool optional_text_attribute(PyObject* object, const char* name, std::optional<std::string>& out);
bool text_sequence_attribute(PyObject* object, const char* name, std::vector<std::string>& out);

}  // namespace vemra::py
