// export_base_po: a whole document of the data model written natively as
// one gettext PO file, or declined (None) when it names several targets
// without selecting one.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

extern PyMethodDef k_export_base_po_def;

}  // namespace vemra::py
