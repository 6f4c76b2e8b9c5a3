// Reader: the streaming TMX and XLIFF reader.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class (borrowed), created on first use; null with the error set.
PyObject* interchange_reader_class() noexcept;

// The package's own _read_interchange_batch_projected: a TMX Reader's
// read_batch with its plain records made units, their placeholders projected.
PyMethodDef* read_interchange_batch_projected_definition() noexcept;
// _read_interchange_batch_made: the same batch with only the complex units read whole made.
PyMethodDef* read_interchange_batch_made_definition() noexcept;

}  // namespace vemra::py
