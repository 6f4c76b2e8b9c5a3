/*
 * Turns native error values into pending Python exceptions, so that the caller has only to return
 * null afterwards. set_python_error chooses by the class of the error: plain text goes through
 * set_error_text, and an error with a system number goes through set_os_error, which builds an
 * exception carrying errno and, where known, the file name. When building an exception fails, the
 * failure's own exception stays pending instead. The Python calls need the interpreter lock, so
 * work done without it must return its error as a value and raise it here later.
 */
#include "errors.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include "support/object_ref.hpp"

namespace vemra::py {
namespace {

// The exception class for an operating-system error number, as the
// interpreter itself maps them; ENOMEM is an out-of-memory condition.
PyObject* os_error_class(int error_number) noexcept {
    // The classes returned are the interpreter's own globals, as borrowed references, so callers
    // must not release them.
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
        // On platforms where both names have one value, a second case label would be a duplicate
        // and would not compile.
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

// Bytes that are not valid UTF-8 become replacement characters, so a malformed message cannot turn
// the real error into a decoding error.
PyObject* text_object(std::string_view text) noexcept {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

void set_error_text(PyObject* type, std::string_view text) noexcept {
    ObjectRef message = ObjectRef::steal(text_object(text));
    if (!message) return;
    PyErr_SetObject(type, message.get());
}

namespace {

// The OSError subclass for `error_number` raised with (errno, strerror[, filename]).
void set_os_error(int error_number, std::string_view message, const std::optional<std::string>& filename) noexcept {
    PyObject* type = os_error_class(error_number);
    // MemoryError has no errno or file name to fill, so it gets the message alone.
    if (type == PyExc_MemoryError) {
        set_error_text(type, message);
        return;
    }
    ObjectRef text = ObjectRef::steal(text_object(message));
    if (!text) return;
    ObjectRef arguments;
    if (filename.has_value()) {
        // Paths are decoded as the interpreter decodes file names.
        ObjectRef name = ObjectRef::steal(
            PyUnicode_DecodeFSDefaultAndSize(filename->data(), static_cast<Py_ssize_t>(filename->size())));
        if (!name) return;
        // Py_BuildValue takes its own references for "O", so the ObjectRefs still release theirs.
        // Given three arguments, OSError fills errno, strerror and filename.
        arguments = ObjectRef::steal(Py_BuildValue("(iOO)", error_number, text.get(), name.get()));
    } else {
        arguments = ObjectRef::steal(Py_BuildValue("(iO)", error_number, text.get()));
    }
    if (!arguments) return;
    ObjectRef exception = ObjectRef::steal(PyObject_Call(type, arguments.get(), nullptr));
    if (!exception) return;
    // The type is taken from the finished object, since calling OSError with an errno may yield a
    // subclass. ECHILD, for example, is not in the table above, so OSError is called, and the
    // object that comes back is a ChildProcessError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
}

}  // namespace

// Nothing may be thrown out of a noexcept function, so an exception raised while the text is put
// together ends as a MemoryError.
void set_python_error(const core::Error& error) noexcept {
    try {
        switch (error.error_class()) {
            case core::ErrorClass::invalid_input: set_error_text(PyExc_ValueError, error.text()); return;
            case core::ErrorClass::misuse: set_error_text(PyExc_RuntimeError, error.text()); return;
            case core::ErrorClass::io_text:
            case core::ErrorClass::os:
                if (error.os_error == 0) {
                    set_error_text(PyExc_OSError, error.text());
                } else {
                    // io_text keeps its whole text as the message; os gives the system's own.
                    const bool whole_text = error.error_class() == core::ErrorClass::io_text;
                    set_os_error(error.os_error, whole_text ? error.text() : error.message, error.path);
                }
                return;
        }
        // Reached only for a class value that no case above names; an exception is set even then,
        // as callers return null on the strength of it.
        set_error_text(PyExc_RuntimeError, error.text());
    } catch (...) {
        PyErr_NoMemory();
    }
}

PyObject* count_or_raise(const core::Result<std::uint64_t, core::Error>& written) noexcept {
    if (!written) {
        set_python_error(written.error());
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(written.value());
}

}  // namespace vemra::py
