// _UnitIds, the native unit-id registry for the package's own passes that hand
// out ids as the native readers do: the first occurrence keeps its id, each
// repeat gets "#" and the next free number from 2, in bounded memory.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class object (borrowed), created on first use; null with the error set.
PyObject* unit_ids_class() noexcept;

}  // namespace vemra::py
