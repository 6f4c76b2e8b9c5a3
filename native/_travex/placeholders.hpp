// The seven placeholder functions of the module: detection, projection,
// canonicalisation and reform of texts, and projection, resolution and
// literalisation of units.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// Their definitions, in the order the module registers them.
PyMethodDef* placeholder_function_definitions() noexcept;
inline constexpr int k_placeholder_function_count = 7;

}  // namespace vemra::py
