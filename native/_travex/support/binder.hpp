// Keyword binder and argument converters of the module surface. Binding
// follows the interpreter's own rules and wording for Python functions;
// conversion failures say "argument '<name>': ..." so the caller sees which
// parameter was wrong.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::py {

struct Signature {
    const char* function_name;         // shown in binding errors, e.g. "read_batch"
    const char* const* parameter_names;
    std::size_t parameter_count;
    std::size_t required_count;        // the first `required_count` have no default
};

// Vector-call binding (METH_FASTCALL | METH_KEYWORDS). Fills `out`
// (signature.parameter_count slots); false with TypeError set on failure.
bool bind_vector(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, PyObject** out) noexcept;

// Tuple/dict binding (tp_new).
bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs,
                PyObject** out) noexcept;

// Converters. Each returns false with the exception set on failure; the
// message begins with "argument '<name>': ".

// A `str` (subclasses included), borrowed as UTF-8 for the duration of the call.
bool text_argument(const char* name, PyObject* value, std::string_view& out) noexcept;
// A file path: text_argument, and no embedded NUL, which the operating system
// would silently cut the path at (ValueError "argument '<name>': embedded null character").
bool path_argument(const char* name, PyObject* value, std::string_view& out) noexcept;
// `None` (or omitted) gives std::nullopt; otherwise as text_argument.
bool optional_text_argument(const char* name, PyObject* value,
                            std::optional<std::string_view>& out) noexcept;
// A list, tuple or other sequence of `str`, but not a `str` itself; copied.
bool text_list_argument(const char* name, PyObject* value, std::vector<std::string>& out);
// Only `bool`; an omitted value keeps `out` (its default).
bool bool_argument(const char* name, PyObject* value, bool& out) noexcept;
// A non-negative integer through the index protocol; an omitted value keeps `out`.
bool size_argument(const char* name, PyObject* value, std::uint64_t& out) noexcept;

// A batch size: an integer through the index protocol, any value; a value
// outside 1..k_max_batch_size (negative or beyond 64 bits included) becomes
// 0, so that the batch-size check names the range. An omitted value keeps `out`.
bool batch_size_argument(const char* name, PyObject* value, std::size_t& out) noexcept;

// Raises TypeError "argument '<name>': '<type>' object is not an instance of '<expected>'".
void set_argument_type_error(const char* name, PyObject* value, const char* expected) noexcept;

}  // namespace vemra::py
