// VemraReader: the Python class over the core's streaming line-format reader.
#include "vemra_reader.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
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
#include "vemra/line/reader.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::line;
namespace {

using ReaderObject = NativeObject<LineFormatReader>;

// What the header properties read of the reader.
struct ReaderClass {
    using Object = ReaderObject;
    static bool closed(const LineFormatReader& reader) noexcept { return reader.closed(); }
    static const NativeDocumentHeader& header(const LineFormatReader& reader) noexcept { return reader.header(); }
};

// One batch call; a batch lost to any failure closes the reader.
template <class Read>
PyObject* batch_call(PyObject* self, Read&& read) {
    const std::string& path = ReaderObject::path_of(self);
    // The native read lets other Python threads run, and they may call this same object, so the
    // batch calls and close() all reach the reader through exclusive().
    return ReaderObject::exclusive(self, [&](LineFormatReader& reader, SignalCheck& signals) {
        return run_unit_batch(signals, path, [&reader]() noexcept { reader.close(); }, [&] { return read(reader); });
    });
}

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        // The starting value is the default that stands when the caller leaves batch_size out.
        std::uint64_t batch_size = k_default_batch_size;
        if (!size_argument("batch_size", bound[0], batch_size)) return nullptr;
        // Sizes beyond std::size_t cannot be valid batch sizes either.
        const std::size_t size = static_cast<std::size_t>(
            batch_size > k_max_batch_size ? k_max_batch_size + 1 : batch_size);
        // The lambda runs without the interpreter lock, so it may touch native values only.
        // Capturing size by reference is fine because the batch is finished before this call
        // returns.
        return batch_call(self, [&](LineFormatReader& reader) { return reader.read_batch(size); });
    });
}

// The order here is the order of the slots in `bound`: bound[0] is the locale, bound[3] the batch
// size.
constexpr const char* k_read_target_batch_names[] = {"locale", "legacy_locale", "include_missing",
                                                     "batch_size"};
// Four parameters, of which only the first, locale, is required.
constexpr Signature k_read_target_batch_signature = {"read_target_batch", k_read_target_batch_names, 4, 1};

PyObject* read_target_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_vector(k_read_target_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        // The views own no text. They are used only within this call, while the caller still holds
        // the argument objects.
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
        // An omitted legacy_locale stays nullopt, which is distinct from an empty string.
        std::optional<std::string> legacy_locale;
        if (legacy_view.has_value()) legacy_locale.emplace(*legacy_view);
        // The limit is applied before the cast: where std::size_t has 32 bits, 4294967297 would
        // otherwise be cut to 1 and pass for a valid size, while k_max_batch_size + 1 is still
        // over the limit.
        const std::size_t size = static_cast<std::size_t>(
            batch_size > k_max_batch_size ? k_max_batch_size + 1 : batch_size);
        return batch_call(self, [&](LineFormatReader& reader) {
            return reader.read_target_batch(locale, legacy_locale, include_missing, size);
        });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        // May come after a failed batch that has already closed the reader, so
        // LineFormatReader::close() has to accept a repeated call.
        return ReaderObject::exclusive(self, [](LineFormatReader& reader, SignalCheck&) -> PyObject* {
            reader.close();
            Py_RETURN_NONE;
        });
    });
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
        // On the heap because the options given to the reader hold its raw address: moving the
        // unique_ptr into the new object below leaves that address unchanged, where a local
        // SignalCheck would be gone once construct returns.
        auto signals = std::make_unique<SignalCheck>();
        ReadOptions options;
        options.interrupts = signals.get();
        auto opened = without_gil(*signals, [&] { return LineFormatReader::open(path, options); });
        // Tested before the result, so that a handler's exception wins over the error an
        // interrupted open may report. A reader that did open is destroyed on this return.
        if (signals->raise_pending()) return nullptr;  // a signal handler's exception
        if (!opened.ok()) {
            set_python_error(opened.error(), "reading", path);
            return nullptr;
        }
        // The reader and the SignalCheck it points to pass to the same Python object, so neither
        // is left to this function to free.
        return ReaderObject::create(type, std::make_unique<LineFormatReader>(std::move(opened).value()),
                                    std::move(signals), path);
    });
}

// read_target_batch takes more parameters than PyCFunction declares, so its pointer is cast by way
// of void (*)(); the METH_FASTCALL | METH_KEYWORDS flags tell the interpreter the real form and
// must match it. The all-null entry ends the table.
PyMethodDef k_methods[] = {
    read_batch_method(read_batch),
    {"read_target_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_target_batch)),
     METH_FASTCALL | METH_KEYWORDS,
     "read_target_batch($self, locale, legacy_locale=None, include_missing=True, batch_size=...)\n--\n\n"},
    close_method(close),
    {nullptr, nullptr, 0, nullptr},
};

// Filled at compile time but not const. Each property reads the reader through the two functions
// of ReaderClass.
constinit auto k_properties = header_properties<ReaderClass>(
    HeaderField::closed, HeaderField::source_locale, HeaderField::target_locale,
    HeaderField::target_locales, HeaderField::format_version, HeaderField::export_origin,
    HeaderField::export_timestamp, HeaderField::source_language, HeaderField::target_language,
    HeaderField::target_languages, HeaderField::extensions);

// The instance size, construct and destroy must all speak of the same ReaderObject type, since one
// makes the object in that memory and another ends it.
const ClassDefinition k_definition = {
    "vemra._travex.VemraReader", "VemraReader", "VemraReader(path)\n--\n\n", sizeof(ReaderObject),
    construct, ReaderObject::destroy, k_methods, k_properties.data(),
};

// Null until the class is first asked for; atomic because several threads may ask at once.
std::atomic<PyObject*> g_class{nullptr};

// The package's own: one read of a VemraReader narrowed to several locales at
// once, so that a target split reads its spool once for a group of locales.
constexpr const char* k_target_batches_names[] = {"reader", "locales", "legacy_locale", "include_missing",
                                                  "batch_size"};
// All five are required here, so the defaults of read_target_batch do not apply.
constexpr Signature k_target_batches_signature = {"_read_vemra_target_batches", k_target_batches_names, 5, 5};

// One list of (unit id, Data) pairs per locale, each as read_target_batch
// gives it for that locale, from the next `batch_size` units; an empty list
// once the file is exhausted; None when `reader` is not a VemraReader.
PyObject* read_vemra_target_batches(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_vector(k_target_batches_signature, args, nargs, kwnames, bound)) return nullptr;
        PyObject* self = bound[0];
        PyObject* cls = vemra_reader_class();
        if (cls == nullptr) return nullptr;
        // An exact type match, so a subclass gets None too. It has to come before path_of and
        // exclusive, which treat the object's memory as a ReaderObject, and it precedes the other
        // conversions, so a foreign reader gives None whatever the remaining arguments are.
        if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(cls)) Py_RETURN_NONE;
        // A locale listed twice gets two lists. With no locales, a batch that did hold units also
        // comes back as an empty list, just like the end of the file, so a caller that loops until
        // then needs at least one.
        std::vector<std::string> locales;
        std::optional<std::string_view> legacy_view;
        bool include_missing = true;
        std::uint64_t batch_size = k_default_batch_size;
        if (!text_list_argument("locales", bound[1], locales) ||
            !optional_text_argument("legacy_locale", bound[2], legacy_view) ||
            !bool_argument("include_missing", bound[3], include_missing) ||
            !size_argument("batch_size", bound[4], batch_size)) {
            return nullptr;
        }
        std::optional<std::string> legacy_locale;
        if (legacy_view.has_value()) legacy_locale.emplace(*legacy_view);
        const std::size_t size = static_cast<std::size_t>(
            batch_size > k_max_batch_size ? k_max_batch_size + 1 : batch_size);
        using Batches = std::vector<std::vector<NativeUnitEntry>>;
        const std::string& path = ReaderObject::path_of(self);
        return ReaderObject::exclusive(self, [&](LineFormatReader& reader, SignalCheck& signals) {
            // Runs without the interpreter lock: units are read once and narrowed natively, and no
            // Python object is made until to_list.
            auto read = [&]() -> Result<Batches, Error> {
                VEMRA_TRY_ASSIGN(std::vector<NativeUnitEntry> units, reader.read_batch(size));
                Batches batches;
                // The outer list is empty only here or without locales. If two locales are asked
                // for and no unit of the batch is kept for either, the result is [[], []], which
                // tells the caller to go on.
                if (units.empty()) return batches;
                batches.resize(locales.size());
                for (NativeUnitEntry& entry : units) {
                    for (std::size_t i = 0; i < locales.size(); ++i) {
                        // The unit is narrowed afresh for each locale, so entry must stay whole
                        // through the inner loop: its id is copied below, and only the narrowed
                        // unit is moved.
                        auto narrowed = project_unit_to_locale(entry.second, locales[i], legacy_locale, include_missing);
                        // A unit with no result for a locale is left out of that list alone. The
                        // lists keep file order but may differ in length, so equal positions in
                        // two of them need not be the same unit.
                        if (narrowed) batches[i].emplace_back(entry.first, std::move(*narrowed));
                    }
                }
                return batches;
            };
            auto to_list = [](Batches& batches) -> ObjectRef {
                // One class table serves all the locales, so the look-ups are done once per call.
                std::optional<DataModelClasses> classes = DataModelClasses::load();
                if (!classes.has_value()) return ObjectRef();
                ObjectRef list = ObjectRef::steal(PyList_New(static_cast<Py_ssize_t>(batches.size())));
                if (!list) return ObjectRef();
                for (std::size_t i = 0; i < batches.size(); ++i) {
                    ObjectRef pairs = unit_entries_to_list(*classes, batches[i]);
                    // Failure for one locale loses the batch for all: the lists already stored are
                    // freed with the outer one, whose unfilled slots are null and are skipped.
                    if (!pairs) return ObjectRef();
                    // PyList_SET_ITEM takes over the reference, hence release().
                    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pairs.release());
                }
                return list;
            };
            return run_batch(signals, path, [&reader]() noexcept { reader.close(); }, read, to_list);
        });
    });
}

// A function of the module, not a method of the class, so it stands outside k_methods and takes
// the reader as its first argument.
PyMethodDef k_read_vemra_target_batches_def = {
    "_read_vemra_target_batches",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_vemra_target_batches)),
    METH_FASTCALL | METH_KEYWORDS,
    "_read_vemra_target_batches(reader, locales, legacy_locale, include_missing, batch_size)\n--\n\n",
};

}  // namespace

PyObject* vemra_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

// The function object made from a definition keeps pointing to it, so this must be the static
// entry and not a copy.
PyMethodDef* read_vemra_target_batches_definition() noexcept { return &k_read_vemra_target_batches_def; }

}  // namespace vemra::py
