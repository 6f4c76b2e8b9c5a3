// PoReader, the streaming PO reader class, and materialize_po, the whole-file
// read into a BaseStructure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class object (borrowed), created on first use; null with the error set.
PyObject* po_reader_class() noexcept;

// The definition of the module function materialize_po.
PyMethodDef* materialize_po_definition() noexcept;

// The package's own _materialize_po_projected: materialize_po with the import's
// placeholder projection done on the native units.
PyMethodDef* materialize_po_projected_definition() noexcept;

// The package's own _read_po_batch_projected: a PoReader's read_batch with the
// import's placeholder projection done on the native units.
PyMethodDef* read_po_batch_projected_definition() noexcept;

}  // namespace vemra::py
