// export_base_interchange and export_stream_interchange: a document of the
// data model written natively as TMX 1.4 or XLIFF 1.2, or declined (None).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

namespace vemra::py {

extern PyMethodDef k_export_base_interchange_def;
extern PyMethodDef k_export_stream_interchange_def;

// Document attributes as the exports read them; each returns false with the
// Python exception set. A str attribute, a str or None, and a sequence of
// str (a str itself refused rather than split into characters).
bool text_attribute(PyObject* object, const char* name, std::string& out);
bool optional_text_attribute(PyObject* object, const char* name, std::optional<std::string>& out);
bool text_sequence_attribute(PyObject* object, const char* name, std::vector<std::string>& out);

}  // namespace vemra::py
