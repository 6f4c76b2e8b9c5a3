// VemraWriter: the writer of the line format.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class (borrowed), created on first use; null with the error set.
PyObject* vemra_writer_class() noexcept;

}  // namespace vemra::py
