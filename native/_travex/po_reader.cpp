// PoReader and materialize_po over the PO library's streaming reader. All
// file work runs without the interpreter lock; it is held only to build the
// Python objects of a batch.
#include "po_reader.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "errors.hpp"
#include "placeholders.hpp"
#include "reader_class.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/gil.hpp"
#include "support/native_object.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "to_python.hpp"
#include "unit_batch.hpp"
#include "vemra/po/reader.hpp"

namespace vemra::py {

using namespace vemra::core;
using vemra::po::PoMode;
using vemra::po::PoReader;
namespace {

using PoReaderObject = NativeObject<PoReader>;

// What the header properties read of the reader.
struct PoReaderClass {
    using Object = PoReaderObject;
    static bool closed(const PoReader& reader) noexcept { return reader.closed(); }
    static const NativeDocumentHeader& header(const PoReader& reader) noexcept { return reader.header(); }
};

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
std::optional<PoReader> open_reader(PyObject* const* bound, SignalCheck& signals, std::string& path) {
    OpenArguments arguments;
    if (!open_arguments(bound, arguments)) return std::nullopt;
    path = arguments.path;
    po::PoReadOptions options;
    options.interrupts = &signals;
    auto opened = without_gil(signals, [&] {
        return PoReader::open(arguments.path, arguments.source_locale, arguments.target_locale, arguments.mode,
                              options);
    });
    if (signals.raise_pending()) return std::nullopt;  // a signal handler's exception
    if (!opened) {
        set_python_error(opened.error(), "reading", arguments.path);
        return std::nullopt;
    }
    return std::move(opened).value();
}

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::size_t batch_size = k_default_batch_size;
        if (!batch_size_argument("batch_size", bound[0], batch_size)) return nullptr;
        const std::string& path = PoReaderObject::path_of(self);
        return PoReaderObject::exclusive(self, [&](PoReader& reader, SignalCheck& signals) {
            auto to_list = [&reader](std::vector<NativeUnitEntry>& units) -> ObjectRef {
                std::optional<DataModelClasses> classes = DataModelClasses::load();
                if (!classes.has_value()) return ObjectRef();
                ObjectRef list = unit_entries_to_list(*classes, units);
                if (list) reader.recycle(std::move(units));
                return list;
            };
            return run_batch(signals, path, [&reader]() noexcept { reader.close(); },
                             [&] { return reader.read_batch(batch_size); }, to_list);
        });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return PoReaderObject::exclusive(self, [](PoReader& reader, SignalCheck&) -> PyObject* {
            reader.close();
            Py_RETURN_NONE;
        });
    });
}

constexpr Signature k_constructor_signature = {"PoReader", k_open_names, 4, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        auto signals = std::make_unique<SignalCheck>();
        std::string path;
        std::optional<PoReader> opened = open_reader(bound, *signals, path);
        if (!opened.has_value()) return nullptr;
        return PoReaderObject::create(type, std::make_unique<PoReader>(std::move(*opened)), std::move(signals),
                                      std::move(path));
    });
}

PyMethodDef k_methods[] = {
    read_batch_method(read_batch),
    close_method(close),
    {nullptr, nullptr, 0, nullptr},
};

constinit auto k_properties = header_properties<PoReaderClass>(
    HeaderField::closed, HeaderField::source_locale, HeaderField::target_locale,
    HeaderField::source_language, HeaderField::target_language, HeaderField::target_locales,
    HeaderField::target_languages, HeaderField::export_origin, HeaderField::export_timestamp,
    HeaderField::extensions);

const ClassDefinition k_definition = {
    "vemra._travex.PoReader",
    "PoReader",
    "PoReader(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n",
    sizeof(PoReaderObject),
    construct,
    PoReaderObject::destroy,
    k_methods,
    k_properties.data(),
};

std::atomic<PyObject*> g_class{nullptr};

// Units go into the dict batch by batch; a later equal id replaces the value
// in its first position.
constexpr std::size_t k_materialize_batch_size = 256;
constexpr Signature k_materialize_signature = {"materialize_po", k_open_names, 4, 1};

// Projects each unit of a batch in place; `failed` marks those whose
// projection failed (left as read).
void project_entries(placeholders::ReaderProjection& projection, std::vector<NativeUnitEntry>& entries,
                     std::vector<bool>& failed) {
    failed.assign(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) failed[i] = !projection.project(entries[i].second).ok();
}

// The whole file as a document. With a projection, each batch is projected
// as it is read, without the interpreter lock, and `pending` gets the ids
// whose unit in the dict is as read because its projection failed (a later
// unit of the same id decides anew).
ObjectRef materialize(PyObject* const* bound, placeholders::ReaderProjection* projection,
                      std::unordered_set<std::string>& pending) {
    SignalCheck signals;  // outlives the reader, which keeps it
    std::string path;
    std::optional<PoReader> opened = open_reader(bound, signals, path);
    if (!opened.has_value()) return {};
    PoReader& reader = *opened;
    std::optional<DataModelClasses> classes = DataModelClasses::load();
    if (!classes.has_value()) return {};
    ObjectRef data = ObjectRef::steal(PyDict_New());
    if (!data) interpreter_failure("could not create a dict");
    std::vector<bool> failed;
    while (true) {
        auto units = without_gil(signals, [&] {
            auto batch = reader.read_batch(k_materialize_batch_size);
            if (batch && projection != nullptr) project_entries(*projection, batch.value(), failed);
            return batch;
        });
        if (signals.raise_pending()) return {};
        if (!units) {
            set_python_error(units.error(), "reading", path);
            return {};
        }
        if (units.value().empty()) break;
        CollectorPause pause;
        for (std::size_t i = 0; i < units.value().size(); ++i) {
            NativeUnitEntry& entry = units.value()[i];
            if (projection != nullptr) track_pending(pending, entry.first, failed[i]);
            auto [id, unit] = native_unit_entry(*classes, entry.first, entry.second);
            if (!unit) return {};
            if (PyDict_SetItem(data.get(), id.get(), unit.get()) < 0) return {};
            entry.second = NativeUnit{};
        }
        reader.recycle(std::move(units.value()));
    }
    return native_header_to_structure(*classes, reader.header(), data.get());
}

PyObject* materialize_po(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_vector(k_materialize_signature, args, nargs, kwnames, bound)) return nullptr;
        std::unordered_set<std::string> pending;
        return materialize(bound, nullptr, pending).release();
    });
}

PyMethodDef k_materialize_po_def = {
    "materialize_po", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_po)),
    METH_FASTCALL | METH_KEYWORDS,
    "materialize_po(path, source_locale=None, target_locale=None, mode=\"auto\")\n--\n\n"};

// The package's own: materialize_po with the placeholder projection of an
// import done on the native units, so that a unit is made as a Python object
// once, already projected.
constexpr const char* k_projected_names[] = {"path",
                                             "source_locale",
                                             "target_locale",
                                             "mode",
                                             "runtime_placeholders",
                                             "inline_placeholders",
                                             "syntaxes"};
constexpr Signature k_projected_signature = {"_materialize_po_projected", k_projected_names, 7, 1};

PyObject* materialize_po_projected(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
    return projected_materialize_call<7>(k_projected_signature, args, nargs, kwnames, materialize);
}

PyMethodDef k_materialize_po_projected_def = {
    "_materialize_po_projected",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_po_projected)),
    METH_FASTCALL | METH_KEYWORDS,
    "_materialize_po_projected(path, source_locale=None, target_locale=None, mode=\"auto\", "
    "runtime_placeholders=True, inline_placeholders=True, syntaxes=None)\n--\n\n"};

// The package's own: a PoReader's read_batch with the placeholder projection
// of an import done on the native units of the batch.
constexpr const char* k_batch_projected_names[] = {"reader", "batch_size", "runtime_placeholders",
                                                   "inline_placeholders", "syntaxes"};
constexpr Signature k_batch_projected_signature = {"_read_po_batch_projected", k_batch_projected_names, 5, 2};

// (pairs, pending) as projected_result makes them, the pairs those of
// read_batch; None for a reader that is not a PoReader (a stand-in, read
// through its own read_batch).
PyObject* read_po_batch_projected(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_vector(k_batch_projected_signature, args, nargs, kwnames, bound)) return nullptr;
        PyObject* self = bound[0];
        PyObject* cls = po_reader_class();
        if (cls == nullptr) return nullptr;
        if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(cls)) Py_RETURN_NONE;
        std::size_t batch_size = k_default_batch_size;
        if (!batch_size_argument("batch_size", bound[1], batch_size)) return nullptr;
        std::optional<placeholders::ReaderProjection> projection =
            reader_projection_argument(bound[2], bound[3], bound[4]);
        if (!projection.has_value()) return nullptr;
        const std::string& path = PoReaderObject::path_of(self);
        return PoReaderObject::exclusive(self, [&](PoReader& reader, SignalCheck& signals) {
            std::vector<bool> failed;
            auto read = [&] {
                auto batch = reader.read_batch(batch_size);
                if (batch) project_entries(*projection, batch.value(), failed);
                return batch;
            };
            auto to_result = [&](std::vector<NativeUnitEntry>& units) -> ObjectRef {
                std::unordered_set<std::string> pending;
                for (std::size_t i = 0; i < units.size(); ++i) track_pending(pending, units[i].first, failed[i]);
                std::optional<DataModelClasses> classes = DataModelClasses::load();
                if (!classes.has_value()) return ObjectRef();
                ObjectRef list = unit_entries_to_list(*classes, units);
                if (!list) return ObjectRef();
                reader.recycle(std::move(units));
                return projected_result(std::move(list), pending);
            };
            return run_batch(signals, path, [&reader]() noexcept { reader.close(); }, read, to_result);
        });
    });
}

PyMethodDef k_read_po_batch_projected_def = {
    "_read_po_batch_projected",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_po_batch_projected)),
    METH_FASTCALL | METH_KEYWORDS,
    "_read_po_batch_projected(reader, batch_size, runtime_placeholders=True, inline_placeholders=True, "
    "syntaxes=None)\n--\n\n"};

}  // namespace

PyObject* po_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

PyMethodDef* materialize_po_definition() noexcept { return &k_materialize_po_def; }

PyMethodDef* materialize_po_projected_definition() noexcept { return &k_materialize_po_projected_def; }

PyMethodDef* read_po_batch_projected_definition() noexcept { return &k_read_po_batch_projected_def; }

}  // namespace vemra::py
