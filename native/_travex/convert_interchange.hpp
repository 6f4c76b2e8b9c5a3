// convert_interchange: one file to another between PO, TMX and XLIFF in a
// single native call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

extern PyMethodDef k_convert_interchange_def;

}  // namespace vemra::py
