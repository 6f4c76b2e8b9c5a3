// VemraReader: the Python class over the core's streaming line-format reader.
#include "vemra_reader.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "binder.hpp"
#include "borrow.hpp"
#include "class_frame.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "object_ref.hpp"
#include "panic.hpp"
#include "signals.hpp"
#include "to_python.hpp"
#include "unit_batch.hpp"
#include "vemra/line/reader.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::line;
namespace {

struct ReaderObject {
    PyObject_HEAD
    BorrowFlag use;
    LineFormatReader* reader;  // owned; never null once the object exists
    SignalCheck* signals;      // owned; the reader's interrupted reads ask it
};

ReaderObject* as_reader(PyObject* self) { return reinterpret_cast<ReaderObject*>(self); }

// One batch call; a batch lost to any failure closes the reader.
template <class Read>
PyObject* batch_call(PyObject* self, Read&& read) {
    ReaderObject* object = as_reader(self);
    return run_unit_batch(*object->signals, [object]() noexcept { object->reader->close(); },
                          std::forward<Read>(read));
}

constexpr const char* k_read_batch_names[] = {"batch_size"};
constexpr Signature k_read_batch_signature = {"read_batch", k_read_batch_names, 1, 0};

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::uint64_t batch_size = k_default_batch_size;
        if (!size_argument("batch_size", bound[0], batch_size)) return nullptr;
        ExclusiveUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        LineFormatReader& reader = *as_reader(self)->reader;
        // Sizes beyond std::size_t cannot be valid batch sizes either.
        const std::size_t size = static_cast<std::size_t>(
            batch_size > k_max_batch_size ? k_max_batch_size + 1 : batch_size);
        return batch_call(self, [&] { return reader.read_batch(size); });
    });
}

constexpr const char* k_read_target_batch_names[] = {"locale", "legacy_locale", "include_missing",
                                                     "batch_size"};
constexpr Signature k_read_target_batch_signature = {"read_target_batch", k_read_target_batch_names, 4, 1};

PyObject* read_target_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_vector(k_read_target_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::string_view locale;
        std::optional<std::string_view> legacy_view;
        bool include_missing = true;
        std::uint64_t batch_size = k_default_batch_size;
        if (!text_argument("locale", bound[0], locale) ||
            !optional_text_argument("legacy_locale", bound[1], legacy_view) ||
            !bool_argument("include_missing", bound[2], include_missing) ||
            !size_argument("batch_size", bound[3], batch_size)) {
            return nullptr;
        }
        ExclusiveUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        LineFormatReader& reader = *as_reader(self)->reader;
        std::optional<std::string> legacy_locale;
        if (legacy_view.has_value()) legacy_locale.emplace(*legacy_view);
        const std::size_t size = static_cast<std::size_t>(
            batch_size > k_max_batch_size ? k_max_batch_size + 1 : batch_size);
        return batch_call(
            self, [&] { return reader.read_target_batch(locale, legacy_locale, include_missing, size); });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        ExclusiveUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        as_reader(self)->reader->close();
        Py_RETURN_NONE;
    });
}

// Attribute getters: shared use, a new object from the header on every read.
template <class F>
PyObject* header_getter(PyObject* self, F&& build) {
    return guarded_object([&]() -> PyObject* {
        SharedUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        const LineFormatReader& reader = *as_reader(self)->reader;
        return build(reader).release();
    });
}

PyObject* get_closed(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return ObjectRef::steal(PyBool_FromLong(r.closed())); });
}
PyObject* get_source_locale(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_to_python(r.header().source_locale); });
}
PyObject* get_target_locale(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return optional_text_to_python(r.header().target_locale); });
}
PyObject* get_target_locales(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_list_to_python(r.header().target_locales); });
}
PyObject* get_format_version(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_to_python(r.header().format_version); });
}
PyObject* get_export_origin(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_to_python(r.header().export_origin); });
}
PyObject* get_export_timestamp(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_to_python(r.header().export_timestamp); });
}
PyObject* get_source_language(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return optional_text_to_python(r.header().source_language); });
}
PyObject* get_target_language(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return optional_text_to_python(r.header().target_language); });
}
PyObject* get_target_languages(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return text_list_to_python(r.header().target_languages); });
}
PyObject* get_extensions(PyObject* self, void*) {
    return header_getter(self, [](const LineFormatReader& r) { return native_extensions_to_dict(r.header().extensions); });
}

constexpr const char* k_constructor_names[] = {"path"};
constexpr Signature k_constructor_signature = {"VemraReader", k_constructor_names, 1, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        std::string_view path_view;
        if (!path_argument("path", bound[0], path_view)) return nullptr;
        const std::string path(path_view);
        auto signals = std::make_unique<SignalCheck>();
        ReadOptions options;
        options.interrupts = signals.get();
        auto opened = without_gil(*signals, [&] { return LineFormatReader::open(path, options); });
        if (signals->raise_pending()) return nullptr;  // a signal handler's exception
        if (!opened.ok()) {
            set_python_error(opened.error());
            return nullptr;
        }
        // Native state first, then the Python object that takes it over.
        auto reader = std::make_unique<LineFormatReader>(std::move(opened).value());
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        new (&as_reader(self)->use) BorrowFlag();
        as_reader(self)->reader = reader.release();
        as_reader(self)->signals = signals.release();
        return self;
    });
}

void destroy(PyObject* self) {
    // Closing releases the file, the buffer and the registry's temporary files.
    delete as_reader(self)->reader;
    delete as_reader(self)->signals;
    as_reader(self)->use.~BorrowFlag();
    free_instance(self);
}

PyMethodDef k_methods[] = {
    {"read_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_batch)),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"read_target_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_target_batch)),
     METH_FASTCALL | METH_KEYWORDS,
     "read_target_batch($self, locale, legacy_locale=None, include_missing=True, batch_size=...)\n--\n\n"},
    {"close", close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_properties[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"source_locale", get_source_locale, nullptr, nullptr, nullptr},
    {"target_locale", get_target_locale, nullptr, nullptr, nullptr},
    {"target_locales", get_target_locales, nullptr, nullptr, nullptr},
    {"format_version", get_format_version, nullptr, nullptr, nullptr},
    {"export_origin", get_export_origin, nullptr, nullptr, nullptr},
    {"export_timestamp", get_export_timestamp, nullptr, nullptr, nullptr},
    {"source_language", get_source_language, nullptr, nullptr, nullptr},
    {"target_language", get_target_language, nullptr, nullptr, nullptr},
    {"target_languages", get_target_languages, nullptr, nullptr, nullptr},
    {"extensions", get_extensions, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex.VemraReader", "VemraReader", "VemraReader(path)\n--\n\n", sizeof(ReaderObject),
    construct, destroy, k_methods, k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* vemra_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
