// VemraWriter: the Python class over the core's canonical line-format writer.
// Only a successful close() leaves a file; every other end removes it.
#include "vemra_writer.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "errors.hpp"
#include "from_python.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/gil.hpp"
#include "support/native_object.hpp"
#include "support/object_ref.hpp"
#include "support/on_failure.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "vemra/line/writer.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::line;
namespace {

// Wraps a native LineFormatWriter in a Python class: construction turns the arguments into a
// document header and creates the output, write adds one unit at a time, and close or abort ends
// it. The methods reach the writer through WriterObject, exclusively when they may change it, and
// release the GIL only around the writer's own work. What they share is the writer's ended()
// state: once it is true, write raises while close and abort return None without doing anything. A
// write that fails after its arguments are bound also ends the writer, so no later unit can follow
// a lost one.
constexpr const char k_writer_closed[] = "Vemra writer is closed";
constexpr const char k_writer_aborted[] = "Vemra writer is aborted";

using WriterObject = NativeObject<LineFormatWriter>;

// Aborts the writer (its file removed, errors ignored) unless it has ended already.
auto abort_unless_ended(LineFormatWriter& writer) {
    // The callable holds the writer by reference, so it has to run before the writer goes away;
    // write() keeps it inside the exclusive callback for that reason.
    return [&writer] {
        if (!writer.ended()) without_gil([&writer] { (void)writer.abort(); });
    };
}

constexpr const char* k_write_names[] = {"unit_id", "data"};
constexpr Signature k_write_signature = {"write", k_write_names, 2, 2};

PyObject* write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[2];
        // A failed binding or a unit_id that is not text returns before the guard exists, so the
        // writer stays open for another call. Bad data is found later and ends it.
        if (!bind_vector(k_write_signature, args, nargs, kwnames, bound)) return nullptr;
        std::string_view unit_id;
        if (!text_argument("unit_id", bound[0], unit_id)) return nullptr;
        return WriterObject::exclusive(self, [&](LineFormatWriter& writer, SignalCheck& signals) -> PyObject* {
            // closed_ok() tells the two ends apart: after a failed write or an abort the message
            // says aborted, not closed.
            if (writer.ended()) {
                set_python_error(closed_error(writer.closed_ok() ? k_writer_closed : k_writer_aborted));
                return nullptr;
            }
            // From here every failure ends the writer: a unit that cannot be converted, an
            // internal failure, a handler's exception. The exception raised is that failure's.
            OnFailure abort_on_failure(abort_unless_ended(writer));
            NativeUnit unit;
            // Conversion reads Python objects, so it has to finish before the GIL is released
            // below.
            if (!data_to_native_unit(bound[1], unit)) return nullptr;
            auto written = without_gil(signals, [&] { return writer.write(unit_id, unit); });
            // Checked before the result, so a handler's exception wins over a write error. It also
            // ends the writer when the write itself succeeded, because the guard is still armed.
            if (signals.raise_pending()) return nullptr;
            if (!written.ok()) {
                set_python_error(written.error());
                return nullptr;
            }
            // Only a complete success gets here; without the dismissal the guard would abort the
            // writer after each good unit.
            abort_on_failure.dismiss();
            Py_RETURN_NONE;
        });
    });
}

// Returns None for a writer that has already ended, even by a failed write, so a quiet close()
// after an error does not mean that a file exists.
PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return WriterObject::exclusive(self, [](LineFormatWriter& writer, SignalCheck& signals) -> PyObject* {
            if (writer.ended()) Py_RETURN_NONE;
            // close() ends the native writer whatever happens, removing the file unless it succeeds.
            auto closed = without_gil(signals, [&] { return writer.close(); });
            if (signals.raise_pending()) return nullptr;
            if (!closed.ok()) {
                set_python_error(closed.error());
                return nullptr;
            }
            Py_RETURN_NONE;
        });
    });
}

// Unlike the guard in write(), an explicit abort reports its error. It passes no SignalCheck, so
// no handler's exception replaces the outcome here.
PyObject* abort(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return WriterObject::exclusive(self, [](LineFormatWriter& writer, SignalCheck&) -> PyObject* {
            if (writer.ended()) Py_RETURN_NONE;
            auto aborted = without_gil([&] { return writer.abort(); });
            if (!aborted.ok()) {
                set_python_error(aborted.error());
                return nullptr;
            }
            Py_RETURN_NONE;
        });
    });
}

PyObject* get_closed(PyObject* self, void*) {
    return guarded_object([&]() -> PyObject* {
        return WriterObject::shared(self,
                                    [](const LineFormatWriter& writer) { return PyBool_FromLong(writer.ended()); });
    });
}

// The order is a contract with construct(), which reads the bound values by position: a[3] is
// target_locales, a[10] is extensions.
constexpr const char* k_constructor_names[] = {
    "path", "source_locale", "target_locale", "target_locales", "format_version", "export_origin",
    "export_timestamp", "source_language", "target_language", "target_languages", "extensions"};
constexpr Signature k_constructor_signature = {"VemraWriter", k_constructor_names, 11, 11};

bool copy_path(const char* name, PyObject* value, std::string& out) {
    std::string_view view;
    if (!path_argument(name, value, view)) return false;
    out.assign(view);
    return true;
}

bool copy_text(const char* name, PyObject* value, std::string& out) {
    std::string_view view;
    if (!text_argument(name, value, view)) return false;
    out.assign(view);
    return true;
}

// An absent value clears `out`, so after success it never holds an earlier text.
bool copy_optional_text(const char* name, PyObject* value, std::optional<std::string>& out) {
    std::optional<std::string_view> view;
    if (!optional_text_argument(name, value, view)) return false;
    if (view.has_value()) out.emplace(*view); else out.reset();
    return true;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        // Left uninitialised, so all eleven names must stay required: each slot is read below.
        PyObject* a[11];
        if (!bind_tuple(k_constructor_signature, args, kwargs, a)) return nullptr;
        std::string path;
        NativeDocumentHeader header;
        // Stops at the first argument that fails, leaving that one's exception set.
        if (!copy_path("path", a[0], path) || !copy_text("source_locale", a[1], header.source_locale) ||
            !copy_optional_text("target_locale", a[2], header.target_locale) ||
            !text_list_argument("target_locales", a[3], header.target_locales) ||
            !copy_text("format_version", a[4], header.format_version) ||
            !copy_text("export_origin", a[5], header.export_origin) ||
            !copy_text("export_timestamp", a[6], header.export_timestamp) ||
            !copy_optional_text("source_language", a[7], header.source_language) ||
            !copy_optional_text("target_language", a[8], header.target_language) ||
            !text_list_argument("target_languages", a[9], header.target_languages) ||
            !extensions_to_native(a[10], "extensions", header.extensions)) {
            return nullptr;  // nothing touched on disk yet
        }
        // On the heap because the writer is given its raw pointer, which must stay valid when
        // ownership moves to the Python object. Declared before `created`, so on an early return
        // the writer is destroyed first.
        auto signals = std::make_unique<SignalCheck>();
        auto created =
            without_gil(*signals, [&] { return LineFormatWriter::create(path, header, signals.get()); });
        if (signals->raise_pending()) return nullptr;  // a signal handler's exception
        if (!created.ok()) {
            set_python_error(created.error());
            return nullptr;
        }
        // If the Python object cannot be made, dropping the native writer removes the file.
        return WriterObject::create(type, std::make_unique<LineFormatWriter>(std::move(created).value()),
                                    std::move(signals));
    });
}

// write takes more parameters than a PyCFunction, hence the double cast; its flags tell Python the
// real signature and must change together with it.
PyMethodDef k_methods[] = {
    {"write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write)),
     METH_FASTCALL | METH_KEYWORDS, "write($self, unit_id, data)\n--\n\n"},
    {"close", close, METH_NOARGS, "close($self)\n--\n\n"},
    {"abort", abort, METH_NOARGS, "abort($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No setter is given, so `closed` is read-only from Python.
PyGetSetDef k_properties[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex.VemraWriter", "VemraWriter",
    "VemraWriter(path, source_locale, target_locale, target_locales, format_version, export_origin, "
    "export_timestamp, source_language, target_language, target_languages, extensions)\n--\n\n",
    sizeof(WriterObject), construct, WriterObject::destroy, k_methods, k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* vemra_writer_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
