// _XlsxSheetRows, the rows of a worksheet's XML read from a Python byte
// source, and _XlsxSharedStrings, the workbook's shared-strings table read
// from one, for the package's XLSX reader.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

// The class object (borrowed), created on first use; null with the error set.
PyObject* xlsx_sheet_rows_class() noexcept;
PyObject* xlsx_shared_strings_class() noexcept;

}  // namespace vemra::py
