// Reader: the streaming TMX and XLIFF reader.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class (borrowed), created on first use; null with the error set.
PyObject* interchange_reader_class() noexcept;

}  // namespace vemra::py
