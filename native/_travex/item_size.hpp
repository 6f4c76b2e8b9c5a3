// _unit_size_estimate: the bytes one (unit id, Data) item holds, walked along
// the data model's fields as the parallel TMX reader counts them, for the
// records of the data model's own classes; the package walks anything else.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef* unit_size_estimate_definition() noexcept;

}  // namespace vemra::py
