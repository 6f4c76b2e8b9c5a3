// The one place where native errors become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "vemra/line/diagnostic.hpp"
#include "vemra/line/reader.hpp"
#include "vemra/line/writer.hpp"

namespace vemra::py {

// The OSError subclass for `error_number` raised with (errno, strerror, filename);
// exhausted memory becomes MemoryError. `filename` may be empty: then no file name.
void set_os_error(int error_number, std::string_view message, std::string_view filename,
                  bool with_filename) noexcept;

// VMR001 -> OSError, every other code -> ValueError, with the diagnostic's
// text; the path form of an OS error -> the matching OSError subclass.
void set_diagnostic_error(const line::LineFormatDiagnostic& diagnostic) noexcept;

// Batch failures of the line-format reader.
void set_read_error(const line::LineFormatReadError& error) noexcept;

// Line-format writer failures: io -> the OS error itself, the others -> ValueError.
void set_write_error(const line::LineFormatWriteError& error) noexcept;

// Sets `type` with a UTF-8 message of any length.
void set_error_text(PyObject* type, std::string_view text) noexcept;

}  // namespace vemra::py
