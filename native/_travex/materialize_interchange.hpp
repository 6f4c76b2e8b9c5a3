// materialize_interchange: a whole TMX or XLIFF file as one BaseStructure,
// or None where plain records cannot carry it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "vemra/core/records.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::py {

extern PyMethodDef k_materialize_interchange_def;
// The package's own _materialize_interchange_projected: the same with the
// import's placeholder projection done on the native units.
extern PyMethodDef k_materialize_interchange_projected_def;

}  // namespace vemra::py
