// materialize_interchange: the streaming reader in batches of 256, plain
// records (and TMX units whose only markup is the inline codes read with
// them) turned into Data objects; declines (None) for other complex units
// and for XLIFF that holds more than one target language.
#include "materialize_interchange.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "errors.hpp"
#include "interchange_arguments.hpp"
#include "placeholders.hpp"
#include "support/binder.hpp"
#include "support/gil.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "to_python.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/interchange/record_units.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::interchange;
namespace {

constexpr std::size_t k_materialize_batch = 256;

NativeDocumentHeader document_header(const InterchangeHeader& header) {
    NativeDocumentHeader out;
    out.source_locale = header.source_locale.value_or(std::string());
    out.target_locale = header.target_locale;
    out.target_locales = header.target_locales;
    out.export_origin = header.export_origin;
    out.export_timestamp = header.export_timestamp;
    out.source_language = header.source_language;
    out.target_language = header.target_language;
    out.target_languages = header.target_languages;
    out.extensions.assign(header.extensions.begin(), header.extensions.end());
    return out;
}

constexpr const char* k_names[] = {"path", "format_name", "source_language", "target_language", "domain", "mode"};
constexpr Signature k_signature = {"materialize_interchange", k_names, 6, 2};

// One batch as units, each projected when a projection is given; `failed`
// marks the units whose projection failed (they stay as read). False when
// the batch declines: a complex record without its codes, several target
// languages in XLIFF.
bool batch_to_units(RecordBatch& batch, bool several_targets, Format format, const std::optional<std::string>& domain,
                    placeholders::ReaderProjection* projection, std::vector<NativeUnit>& units,
                    std::vector<bool>& failed) {
    if (several_targets) return false;
    for (const InterchangeUnit& record : batch.units) {
        // An XLIFF unit's codes are made by the streaming reads alone.
        if (left_to_xml(record) || (format == Format::xliff && record.complex)) return false;
    }
    units.assign(batch.units.size(), NativeUnit{});
    failed.assign(batch.units.size(), false);
    for (std::size_t i = 0; i < batch.units.size(); ++i) {
        if (!record_to_unit(batch.units[i], format, domain, units[i])) return false;
        if (projection != nullptr) failed[i] = !projection->project(units[i]).ok();
    }
    return true;
}

// The whole file as a document, or None when it declines. With a projection,
// each batch is projected as it is read, without the interpreter lock, and
// `pending` gets the ids whose unit in the dict is as read because its
// projection failed (a later unit of the same id decides anew).
ObjectRef materialize(PyObject* const* bound, placeholders::ReaderProjection* projection,
                      std::unordered_set<std::string>& pending) {
    std::optional<std::string> domain;
    if (!domain_argument(bound[4], domain)) return {};
    PyObject* read_bound[5] = {bound[0], bound[1], bound[2], bound[3], bound[5]};
    std::string path;
    ReadOptions options;
    if (!read_arguments(read_bound, path, options)) return {};

    SignalCheck signals;  // outlives the parser, which keeps it
    options.interrupts = &signals;
    auto opened = without_gil(signals, [&] { return open_interchange_read(path, options); });
    if (signals.raise_pending()) return {};  // a signal handler's exception
    if (!opened.ok()) {
        set_python_error(opened.error(), "reading", path);
        return {};
    }
    InterchangeParser parser = std::move(opened).value();
    std::optional<DataModelClasses> classes = DataModelClasses::load();
    if (!classes) return {};
    ObjectRef data = ObjectRef::steal(PyDict_New());
    if (!data) interpreter_failure("could not create a dict");
    const bool xliff = options.format == Format::xliff;
    std::vector<NativeUnit> units;
    std::vector<bool> failed;
    while (true) {
        bool accepted = false;
        RecordBatch batch = without_gil(signals, [&] {
            RecordBatch read = read_interchange_records(parser, k_materialize_batch);
            if (!read.error && !read.units.empty()) {
                const bool several_targets = xliff && parser.header().target_locales.size() > 1;
                accepted = batch_to_units(read, several_targets, options.format, domain, projection, units, failed);
            }
            return read;
        });
        if (signals.raise_pending()) return {};
        if (batch.error) {
            set_python_error(*batch.error, "reading", path);
            return {};
        }
        if (batch.units.empty()) {
            if (xliff && parser.header().target_locales.size() > 1) return ObjectRef::borrow(Py_None);
            return native_header_to_structure(*classes, document_header(parser.header()), data.get());
        }
        if (!accepted) return ObjectRef::borrow(Py_None);
        for (std::size_t i = 0; i < units.size(); ++i) {
            const std::string& id = batch.units[i].unit_id;
            if (projection != nullptr) track_pending(pending, id, failed[i]);
            auto [key, object] = native_unit_entry(*classes, id, units[i]);
            if (!object) return {};
            if (PyDict_SetItem(data.get(), key.get(), object.get()) < 0) return {};
            units[i] = NativeUnit{};
        }
    }
}

PyObject* materialize_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[6];
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        std::unordered_set<std::string> pending;
        return materialize(bound, nullptr, pending).release();
    });
}

constexpr const char* k_projected_names[] = {"path",
                                             "format_name",
                                             "source_language",
                                             "target_language",
                                             "domain",
                                             "mode",
                                             "runtime_placeholders",
                                             "inline_placeholders",
                                             "syntaxes"};
constexpr Signature k_projected_signature = {"_materialize_interchange_projected", k_projected_names, 9, 2};

// The package's own: materialize_interchange with the import's placeholder
// projection done on the native units.
PyObject* materialize_interchange_projected(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
    return projected_materialize_call<9>(k_projected_signature, args, nargs, kwnames, materialize);
}

}  // namespace

PyMethodDef k_materialize_interchange_def = {
    "materialize_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "materialize_interchange(path, format_name, source_language=None, target_language=None, domain=None, "
    "mode=\"full\")\n--\n\n",
};

PyMethodDef k_materialize_interchange_projected_def = {
    "_materialize_interchange_projected",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_interchange_projected)),
    METH_FASTCALL | METH_KEYWORDS,
    "_materialize_interchange_projected(path, format_name, source_language=None, target_language=None, "
    "domain=None, mode=\"full\", runtime_placeholders=True, inline_placeholders=True, syntaxes=None)\n--\n\n",
};

}  // namespace vemra::py
