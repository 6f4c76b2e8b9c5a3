#include "errors.hpp"

#include <cerrno>

#include "object_ref.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::line;
namespace {

// The exception class for an operating-system error number, as the
// interpreter itself maps them; ENOMEM is an out-of-memory condition.
PyObject* os_error_class(int error_number) noexcept {
    switch (error_number) {
        case ENOENT: return PyExc_FileNotFoundError;
        case EACCES:
        case EPERM: return PyExc_PermissionError;
        case EEXIST: return PyExc_FileExistsError;
        case EISDIR: return PyExc_IsADirectoryError;
        case ENOTDIR: return PyExc_NotADirectoryError;
        case EINTR: return PyExc_InterruptedError;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EALREADY:
        case EINPROGRESS: return PyExc_BlockingIOError;
        case ETIMEDOUT: return PyExc_TimeoutError;
        case EPIPE:
        case ESHUTDOWN: return PyExc_BrokenPipeError;
        case ECONNREFUSED: return PyExc_ConnectionRefusedError;
        case ECONNRESET: return PyExc_ConnectionResetError;
        case ECONNABORTED: return PyExc_ConnectionAbortedError;
        case ENOMEM: return PyExc_MemoryError;
        default: return PyExc_OSError;
    }
}

PyObject* text_object(std::string_view text) noexcept {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

void set_error_text(PyObject* type, std::string_view text) noexcept {
    ObjectRef message = ObjectRef::steal(text_object(text));
    if (!message) return;
    PyErr_SetObject(type, message.get());
}

void set_os_error(int error_number, std::string_view message, std::string_view filename,
                  bool with_filename) noexcept {
    PyObject* type = os_error_class(error_number);
    if (type == PyExc_MemoryError) {
        set_error_text(type, message);
        return;
    }
    ObjectRef text = ObjectRef::steal(text_object(message));
    if (!text) return;
    ObjectRef arguments;
    if (with_filename) {
        // Paths are decoded as the interpreter decodes file names.
        ObjectRef name = ObjectRef::steal(PyUnicode_DecodeFSDefaultAndSize(
            filename.data(), static_cast<Py_ssize_t>(filename.size())));
        if (!name) return;
        arguments = ObjectRef::steal(Py_BuildValue("(iOO)", error_number, text.get(), name.get()));
    } else {
        arguments = ObjectRef::steal(Py_BuildValue("(iO)", error_number, text.get()));
    }
    if (!arguments) return;
    ObjectRef exception = ObjectRef::steal(PyObject_Call(type, arguments.get(), nullptr));
    if (!exception) return;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
}

void set_diagnostic_error(const LineFormatDiagnostic& diagnostic) noexcept {
    try {
        if (diagnostic.os_error.has_value()) {
            const OsPathError& os = *diagnostic.os_error;
            set_os_error(os.error_number, os.message, os.path, true);
            return;
        }
        set_error_text(diagnostic.is_os_error() ? PyExc_OSError : PyExc_ValueError,
                       diagnostic.text());
    } catch (...) {
        PyErr_NoMemory();
    }
}

void set_read_error(const LineFormatReadError& error) noexcept {
    try {
        switch (error.kind) {
            case LineFormatReadError::Kind::diagnostic:
                if (error.diagnostic.has_value()) {
                    set_diagnostic_error(*error.diagnostic);
                } else {
                    set_error_text(PyExc_ValueError, error.text());
                }
                return;
            case LineFormatReadError::Kind::closed:
                set_error_text(PyExc_RuntimeError, k_reader_closed_message);
                return;
            case LineFormatReadError::Kind::invalid_batch_size:
                set_error_text(PyExc_ValueError, batch_size_message());
                return;
        }
        set_error_text(PyExc_RuntimeError, error.text());
    } catch (...) {
        PyErr_NoMemory();
    }
}

void set_write_error(const LineFormatWriteError& error) noexcept {
    try {
        if (error.kind == LineFormatWriteError::Kind::io) {
            if (error.error_number == 0) {
                // No errno behind it: the failure text is all there is.
                set_error_text(PyExc_OSError, error.text());
                return;
            }
            set_os_error(error.error_number, error.os_message, error.os_path.value_or(""),
                         error.os_path.has_value());
            return;
        }
        set_error_text(PyExc_ValueError, error.text());
    } catch (...) {
        PyErr_NoMemory();
    }
}

}  // namespace vemra::py
