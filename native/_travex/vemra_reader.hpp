// VemraReader: the streaming reader of the line format.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class (borrowed), created on first use; null with the error set.
PyObject* vemra_reader_class() noexcept;

// The package's own _read_vemra_target_batches.
PyMethodDef* read_vemra_target_batches_definition() noexcept;

}  // namespace vemra::py
