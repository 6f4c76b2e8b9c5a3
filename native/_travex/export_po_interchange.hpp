// export_base_po_interchange: a document read from a PO file written
// natively as TMX 1.4 or XLIFF 1.2 with its PO header and entry fields, or
// declined (None) for any other document.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

extern PyMethodDef k_export_base_po_interchange_def;

}  // namespace vemra::py
