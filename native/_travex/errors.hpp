// The one place where native errors become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::py {

// Raises `error` as its category says callers see it:
//   invalid_input -> ValueError(text);
//   os            -> the OSError subclass for its errno with (errno, message[, path]),
//                    or OSError(text) when it has no errno (ENOMEM: MemoryError(message));
//   io_text       -> as os, with the whole text as the message: the OSError
//                    subclass with (errno, text[, path]), or OSError(text);
//   misuse        -> RuntimeError(text).
void set_python_error(const core::Error& error) noexcept;

// Adds `note` to the pending exception (nothing when none is pending); when
// that fails, the failure is the exception raised.
void add_note_to_raised(std::string_view note) noexcept;

// Raises `error` as above and adds the note "while <doing> <path>" to the
// exception, followed by " at line L, column C" when the error has a
// position that its text does not give: the message and the type stay those
// of `error`. A misuse (a closed reader) and an argument error get no note.
void set_python_error(const core::Error& error, std::string_view doing, std::string_view path) noexcept;

// The count a native writer returns as an int, or its error raised (null).
PyObject* count_or_raise(const core::Result<std::uint64_t, core::Error>& written) noexcept;

// Sets `type` with a UTF-8 message of any length.
void set_error_text(PyObject* type, std::string_view text) noexcept;

}  // namespace vemra::py
