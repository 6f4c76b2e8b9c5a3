// The arguments Reader and materialize_interchange share: the path, the
// format and mode words, the caller's languages, and the batch size.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

#include "vemra/interchange/reader.hpp"

namespace vemra::py {

// bound: path, format_name, source_language, target_language, mode (null
// when omitted). The format is checked before the mode; false with the
// exception set.
bool read_arguments(PyObject* const* bound, std::string& path, interchange::ReadOptions& options);

// The domain of a plain read: a str or None, the empty str standing for none;
// false with the exception set.
bool domain_argument(PyObject* value, std::optional<std::string>& out);

// An int through the index protocol; out-of-range values, negative ones
// included, are kept out of range so that the batch-size check refuses them.
bool batch_size_argument(PyObject* value, std::size_t& out) noexcept;

}  // namespace vemra::py
