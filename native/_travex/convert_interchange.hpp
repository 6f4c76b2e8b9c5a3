// convert_interchange: one file to another between PO, TMX and XLIFF in a
// single native call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

extern PyMethodDef k_convert_interchange_def;
// The package's own _convert_tmx_to_document_xliff.
extern PyMethodDef k_convert_tmx_to_document_xliff_def;

}  // namespace vemra::py
