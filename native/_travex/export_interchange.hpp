// export_base_interchange and export_stream_interchange: a document of the
// data model written natively as TMX 1.4 or XLIFF 1.2, or declined (None).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

extern PyMethodDef k_export_base_interchange_def;
extern PyMethodDef k_export_stream_interchange_def;

}  // namespace vemra::py
