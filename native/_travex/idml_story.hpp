// _rewrite_idml_story: the native rewrite of one IDML story member between
// Python byte streams, its plans asked of the package's plan cursor.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef* rewrite_idml_story_definition() noexcept;

}  // namespace vemra::py
