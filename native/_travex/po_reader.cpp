// PoReader and materialize_po over the PO library's streaming reader. All
// file work runs without the interpreter lock; it is held only to build the
// Python objects of a batch.
#include "po_reader.hpp"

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
#include "vemra/po/reader.hpp"

namespace vemra::py {

using namespace vemra::core;
using vemra::po::PoMode;
using vemra::po::PoReader;
namespace {

struct PoReaderObject {
    PyObject_HEAD
    BorrowFlag use;
    PoReader* reader;      // owned; never null once the object exists
    SignalCheck* signals;  // owned; the reader's interrupted reads ask it
};

PoReaderObject* as_po_reader(PyObject* self) { return reinterpret_cast<PoReaderObject*>(self); }

// The arguments shared by the constructor and materialize_po.
constexpr const char* k_open_names[] = {"path", "source_locale", "target_locale", "mode"};

struct OpenArguments {
    std::string path;
    std::optional<std::string> source_locale;
    std::optional<std::string> target_locale;
    PoMode mode = PoMode::auto_;
};

// Converts the bound arguments and parses the mode before any file is touched.
bool open_arguments(PyObject* const* bound, OpenArguments& out) {
    std::string_view path;
    std::optional<std::string_view> source_locale;
    std::optional<std::string_view> target_locale;
    std::string_view mode = "auto";
    if (!path_argument("path", bound[0], path) ||
        !optional_text_argument("source_locale", bound[1], source_locale) ||
        !optional_text_argument("target_locale", bound[2], target_locale)) {
        return false;
    }
    if (bound[3] != nullptr && !text_argument("mode", bound[3], mode)) return false;
    auto parsed = po::parse_po_mode(mode);
    if (!parsed) {
        set_python_error(parsed.error());
        return false;
    }
    out.path.assign(path);
    if (source_locale.has_value()) out.source_locale.emplace(*source_locale);
    if (target_locale.has_value()) out.target_locale.emplace(*target_locale);
    out.mode = parsed.value();
    return true;
}

// Converts the bound arguments and opens the file without the interpreter
// lock; std::nullopt with the Python error set on failure. `signals` decides on
// the blocking calls of the open and of later reads, so it must outlive the reader.
std::optional<PoReader> open_reader(PyObject* const* bound, SignalCheck& signals) {
    OpenArguments arguments;
    if (!open_arguments(bound, arguments)) return std::nullopt;
    po::PoReadOptions options;
    options.interrupts = &signals;
    auto opened = without_gil(signals, [&] {
        return PoReader::open(arguments.path, arguments.source_locale, arguments.target_locale, arguments.mode,
                              options);
    });
    if (signals.raise_pending()) return std::nullopt;  // a signal handler's exception
    if (!opened) {
        set_python_error(opened.error());
        return std::nullopt;
    }
    return std::move(opened).value();
}

constexpr const char* k_read_batch_names[] = {"batch_size"};
constexpr Signature k_read_batch_signature = {"read_batch", k_read_batch_names, 1, 0};

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::size_t batch_size = k_default_batch_size;
        if (!batch_size_argument("batch_size", bound[0], batch_size)) return nullptr;
        ExclusiveUse use(as_po_reader(self)->use);
        if (!use.held()) return nullptr;
        PoReader& reader = *as_po_reader(self)->reader;
        return run_unit_batch(*as_po_reader(self)->signals, [&reader]() noexcept { reader.close(); },
                              [&] { return reader.read_batch(batch_size); });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        ExclusiveUse use(as_po_reader(self)->use);
        if (!use.held()) return nullptr;
        as_po_reader(self)->reader->close();
        Py_RETURN_NONE;
    });
}

// The header attributes: one getter, the field named by the closure. Shared
// use; a new object from the kept header on every read.
enum class HeaderField : std::uint8_t {
    closed,
    source_locale,
    target_locale,
    source_language,
    target_language,
    target_locales,
    target_languages,
    export_origin,
    export_timestamp,
    extensions,
};

ObjectRef header_field_to_python(const PoReader& reader, HeaderField field) {
    const NativeDocumentHeader& header = reader.header();
    switch (field) {
        case HeaderField::closed: return ObjectRef::steal(PyBool_FromLong(reader.closed()));
        case HeaderField::source_locale: return text_to_python(header.source_locale);
        case HeaderField::target_locale: return optional_text_to_python(header.target_locale);
        case HeaderField::source_language: return optional_text_to_python(header.source_language);
        case HeaderField::target_language: return optional_text_to_python(header.target_language);
        case HeaderField::target_locales: return text_list_to_python(header.target_locales);
        case HeaderField::target_languages: return text_list_to_python(header.target_languages);
        case HeaderField::export_origin: return text_to_python(header.export_origin);
        case HeaderField::export_timestamp: return text_to_python(header.export_timestamp);
        case HeaderField::extensions: return native_extensions_to_dict(header.extensions);
    }
    throw InternalFailure("unknown PoReader attribute");
}

PyObject* get_header_field(PyObject* self, void* closure) {
    return guarded_object([&]() -> PyObject* {
        SharedUse use(as_po_reader(self)->use);
        if (!use.held()) return nullptr;
        return header_field_to_python(*as_po_reader(self)->reader, *static_cast<const HeaderField*>(closure))
            .release();
    });
}

constexpr Signature k_constructor_signature = {"PoReader", k_open_names, 4, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        auto signals = std::make_unique<SignalCheck>();
        std::optional<PoReader> opened = open_reader(bound, *signals);
        if (!opened.has_value()) return nullptr;
        // Native state first, then the Python object that takes it over.
        auto reader = std::make_unique<PoReader>(std::move(*opened));
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        new (&as_po_reader(self)->use) BorrowFlag();
        as_po_reader(self)->reader = reader.release();
        as_po_reader(self)->signals = signals.release();
        return self;
    });
}

void destroy(PyObject* self) {
    // Closes the file and drops the registry with its temporary files.
    delete as_po_reader(self)->reader;
    delete as_po_reader(self)->signals;
    as_po_reader(self)->use.~BorrowFlag();
    free_instance(self);
}

PyMethodDef k_methods[] = {
    {"read_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_batch)),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"close", close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Getter closures, in the order of the property table.
constexpr HeaderField k_fields[] = {
    HeaderField::closed,          HeaderField::source_locale,    HeaderField::target_locale,
    HeaderField::source_language, HeaderField::target_language,  HeaderField::target_locales,
    HeaderField::target_languages, HeaderField::export_origin,   HeaderField::export_timestamp,
    HeaderField::extensions,
};

void* closure_of(HeaderField field) { return const_cast<HeaderField*>(&k_fields[static_cast<std::size_t>(field)]); }

PyGetSetDef k_properties[] = {
    {"closed", get_header_field, nullptr, nullptr, closure_of(HeaderField::closed)},
    {"source_locale", get_header_field, nullptr, nullptr, closure_of(HeaderField::source_locale)},
    {"target_locale", get_header_field, nullptr, nullptr, closure_of(HeaderField::target_locale)},
    {"source_language", get_header_field, nullptr, nullptr, closure_of(HeaderField::source_language)},
    {"target_language", get_header_field, nullptr, nullptr, closure_of(HeaderField::target_language)},
    {"target_locales", get_header_field, nullptr, nullptr, closure_of(HeaderField::target_locales)},
    {"target_languages", get_header_field, nullptr, nullptr, closure_of(HeaderField::target_languages)},
    {"export_origin", get_header_field, nullptr, nullptr, closure_of(HeaderField::export_origin)},
    {"export_timestamp", get_header_field, nullptr, nullptr, closure_of(HeaderField::export_timestamp)},
    {"extensions", get_header_field, nullptr, nullptr, closure_of(HeaderField::extensions)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex.PoReader",
    "PoReader",
    "PoReader(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n",
    sizeof(PoReaderObject),
    construct,
    destroy,
    k_methods,
    k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

// Units go into the dict batch by batch; a later equal id replaces the value
// in its first position.
constexpr std::size_t k_materialize_batch_size = 256;
constexpr Signature k_materialize_signature = {"materialize_po", k_open_names, 4, 1};

PyObject* materialize_po(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_vector(k_materialize_signature, args, nargs, kwnames, bound)) return nullptr;
        SignalCheck signals;  // outlives the reader, which keeps it
        std::optional<PoReader> opened = open_reader(bound, signals);
        if (!opened.has_value()) return nullptr;
        PoReader& reader = *opened;
        std::optional<DataModelClasses> classes = DataModelClasses::load();
        if (!classes.has_value()) return nullptr;
        ObjectRef data = ObjectRef::steal(PyDict_New());
        if (!data) interpreter_failure("could not create a dict");
        while (true) {
            auto units = without_gil(signals, [&] { return reader.read_batch(k_materialize_batch_size); });
            if (signals.raise_pending()) return nullptr;
            if (!units) {
                set_python_error(units.error());
                return nullptr;
            }
            if (units.value().empty()) break;
            CollectorPause pause;
            for (NativeUnitEntry& entry : units.value()) {
                ObjectRef id = text_to_python(entry.first);
                ObjectRef unit = native_unit_to_data(*classes, entry.second);
                if (!unit) return nullptr;
                if (PyDict_SetItem(data.get(), id.get(), unit.get()) < 0) return nullptr;
                entry.second = NativeUnit{};
            }
        }
        return native_header_to_structure(*classes, reader.header(), data.get()).release();
    });
}

PyMethodDef k_materialize_po_def = {
    "materialize_po", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_po)),
    METH_FASTCALL | METH_KEYWORDS,
    "materialize_po(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n"};

}  // namespace

PyObject* po_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

PyMethodDef* materialize_po_definition() noexcept { return &k_materialize_po_def; }

}  // namespace vemra::py
