// Reader: the Python class over the native TMX/XLIFF reader. Errors met
// after some units of a batch wait for the next call; the file is closed as
// soon as the end or an error is met.
#include "interchange_reader.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "errors.hpp"
#include "reader_class.hpp"
#include "interchange_arguments.hpp"
#include "materialize_interchange.hpp"
#include "placeholders.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/gil.hpp"
#include "support/native_object.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "to_python.hpp"
#include "unit_batch.hpp"
#include "vemra/core/batch.hpp"
#include "vemra/interchange/reader.hpp"
#include "vemra/interchange/record_units.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::interchange;
namespace {

constexpr const char k_reader_closed[] = "native interchange reader is closed";

struct ReaderState {
    Format format = Format::tmx;
    std::optional<InterchangeParser> parser;
    InterchangeHeader saved;  // the header once no parser is open
    std::optional<Error> deferred;
    bool exhausted = false;

    // Taking the header over cannot fail, so closing can also end a failed call.
    static_assert(std::is_nothrow_move_assignable_v<InterchangeHeader>);
    void close_parser() noexcept {
        if (!parser) return;
        saved = parser->take_header();
        parser.reset();  // closes both file handles and drops the registry
    }
    void close() noexcept {
        close_parser();
        deferred.reset();
        exhausted = false;
    }
    const InterchangeHeader& header() const noexcept { return parser ? parser->header() : saved; }

    // The next batch: the deferred error first, then the units; the parser
    // closes at the first error and at the end.
    Result<std::vector<InterchangeUnit>, Error> read_batch(std::size_t batch_size) {
        if (deferred) {
            Error error = std::move(*deferred);
            deferred.reset();
            return err(std::move(error));
        }
        if (exhausted) return std::vector<InterchangeUnit>();
        if (!parser) return err(closed_error(k_reader_closed));
        RecordBatch batch = read_interchange_records(*parser, batch_size);
        if (batch.error || batch.exhausted) close_parser();
        if (batch.error) {
            if (batch.units.empty()) return err(std::move(*batch.error));
            deferred = std::move(batch.error);
        } else if (batch.exhausted) {
            exhausted = true;
        }
        return std::move(batch.units);
    }
};

using ReaderObject = NativeObject<ReaderState>;

// What the header properties read of the state.
struct ReaderClass {
    using Object = ReaderObject;
    static bool closed(const ReaderState& state) noexcept { return !state.parser; }
    static const InterchangeHeader& header(const ReaderState& state) noexcept { return state.header(); }
};

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::size_t batch_size = k_default_batch_size;
        if (!batch_size_argument(bound[0], batch_size)) return nullptr;
        const std::string& path = ReaderObject::path_of(self);
        return ReaderObject::exclusive(self, [&](ReaderState& state, SignalCheck& signals) -> PyObject* {
            if (auto checked = check_batch_size(batch_size); !checked) {
                set_python_error(checked.error());
                return nullptr;
            }
            return run_batch(
                signals, path, [&state]() noexcept { state.close(); }, [&] { return state.read_batch(batch_size); },
                [](std::vector<InterchangeUnit>& units) { return interchange_units_to_list(units); });
        });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return ReaderObject::exclusive(self, [](ReaderState& state, SignalCheck&) -> PyObject* {
            without_gil([&] { state.close(); });
            Py_RETURN_NONE;
        });
    });
}

constexpr const char* k_constructor_names[] = {"path", "format_name", "source_language", "target_language", "mode"};
constexpr Signature k_constructor_signature = {"Reader", k_constructor_names, 5, 2};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        std::string path;
        ReadOptions options;
        if (!read_arguments(bound, path, options)) return nullptr;
        auto signals = std::make_unique<SignalCheck>();
        options.interrupts = signals.get();
        auto opened = without_gil(*signals, [&] { return open_interchange_read(path, options); });
        if (signals->raise_pending()) return nullptr;  // a signal handler's exception
        if (!opened.ok()) {
            set_python_error(opened.error(), "reading", path);
            return nullptr;
        }
        auto state = std::make_unique<ReaderState>();
        state->format = options.format;
        state->parser.emplace(std::move(opened).value());
        state->saved = state->parser->header();
        if (!state->parser->has_pending() && state->parser->end_reached()) {
            state->close_parser();
            state->exhausted = true;
        }
        return ReaderObject::create(type, std::move(state), std::move(signals), std::move(path));
    });
}

PyMethodDef k_methods[] = {
    read_batch_method(read_batch),
    close_method(close),
    {nullptr, nullptr, 0, nullptr},
};

constinit auto k_properties = header_properties<ReaderClass>(
    HeaderField::closed, HeaderField::version, HeaderField::source_locale, HeaderField::target_locale,
    HeaderField::source_language, HeaderField::target_language, HeaderField::target_locales,
    HeaderField::target_languages, HeaderField::export_origin, HeaderField::export_timestamp,
    HeaderField::extensions);

const ClassDefinition k_definition = {
    "vemra._travex.Reader",
    "Reader",
    "Reader(path, format_name, source_language=None, target_language=None, mode=\"full\")\n--\n\n",
    sizeof(ReaderObject),
    construct,
    ReaderObject::destroy,
    k_methods,
    k_properties.data(),
};

std::atomic<PyObject*> g_class{nullptr};

// The package's own: a Reader's read_batch with the plain TMX records and
// the records with codes made units, and their placeholders projected,
// without the interpreter lock.
constexpr const char* k_batch_projected_names[] = {"reader",
                                                   "batch_size",
                                                   "domain",
                                                   "runtime_placeholders",
                                                   "inline_placeholders",
                                                   "syntaxes"};
constexpr Signature k_batch_projected_signature = {"_read_interchange_batch_projected", k_batch_projected_names, 6,
                                                   2};

// The unit of an XLIFF 1.2 record that came with its codes and notes, as
// the XML reading makes it: its one target under the file's target locale.
void xliff_record_to_unit(InterchangeUnit& record, NativeUnit& out) {
    UnitCodes& codes = *record.codes;
    out.extensions = std::move(record.extensions);
    out.status = parse_status_word(record.status).value_or(NativeStatus::unknown);
    out.source = std::move(record.source);
    for (auto& [locale, text] : record.targets) {
        NativeTarget& target = out.targets.emplace_back(std::move(locale), NativeTarget{}).second;
        target.text = std::move(text);
        target.status = out.status;
        // The target's own tags are those of the unit's.
        codes.targets.push_back(codes.target);
    }
    take_codes(codes, out);
    out.comments = std::move(codes.comments);
}

// One batch as read: the plain records, and the complex ones that come with
// their inline codes, as units (each projected, `failed` marking those left
// as read), the other records apart, in order. XLIFF makes only the units of
// its records with codes: its plain records go on as records.
struct ProjectedRecords {
    std::vector<NativeUnit> units;  // by position; empty where the record is kept
    std::vector<bool> failed;
    std::vector<InterchangeUnit> kept;
    // A TMX batch's plain records stay records too (whose Data the package
    // makes as cheaply): only the complex units read whole become units.
    bool keep_plain = false;

    void project(std::vector<InterchangeUnit>& records, Format format, const std::optional<std::string>& domain,
                 placeholders::ReaderProjection& projection) {
        units.assign(records.size(), NativeUnit{});
        failed.assign(records.size(), false);
        kept.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            InterchangeUnit& record = records[i];
            const bool keep = format == Format::tmx ? left_to_xml(record) || (keep_plain && !record.complex)
                                                    : !record.codes;
            if (keep) {
                kept.push_back(std::move(record));
                record.complex = true;  // the moved-from record still tells its place
                continue;
            }
            record.complex = false;  // its codes make it a unit like the others
            if (format == Format::tmx) {
                record_to_unit(record, Format::tmx, domain, units[i]);  // always a unit for TMX
            } else {
                xliff_record_to_unit(record, units[i]);
            }
            // With no placeholder asked for, the projection would hand the unit
            // on as read (the reader's codes already have one text part between
            // them, and its texts are their parts joined), or fail and leave it
            // so: it is not run.
            if (projection.detects()) failed[i] = !projection.project(units[i]).ok();
        }
    }

    // The batch's list: a (unit id, Data) pair per plain record, the 8-tuple
    // of read_batch per complex one; `pending` gets the ids of the units left
    // as read. The reader's ids are unique within its file, so an id names
    // one unit of the batch.
    ObjectRef to_list(const DataModelClasses& classes, const std::vector<InterchangeUnit>& records,
                      std::unordered_set<std::string>& pending) {
        CollectorPause pause;
        ObjectRef kept_list = interchange_units_to_list(kept);
        ObjectRef list = ObjectRef::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
        if (!list) interpreter_failure("could not create a list");
        Py_ssize_t next_kept = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            PyObject* item = nullptr;
            if (records[i].complex) {
                item = Py_NewRef(PyList_GET_ITEM(kept_list.get(), next_kept++));
            } else {
                auto [id, data] = native_unit_entry(classes, records[i].unit_id, units[i]);
                if (!data) return ObjectRef();
                track_pending(pending, records[i].unit_id, failed[i]);
                item = PyTuple_New(2);
                if (item == nullptr) interpreter_failure("could not create a tuple");
                PyTuple_SET_ITEM(item, 0, id.release());
                PyTuple_SET_ITEM(item, 1, data.release());
                units[i] = NativeUnit{};
            }
            // Slots not yet filled are NULL, which a list dropped after a failure tolerates.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list;
    }
};

// (items, pending) as projected_result makes them; None for a reader that is
// not a Reader (a stand-in, read through its own read_batch); for the made
// batch, also one that reads XLIFF, whose records this does not make apart
// from its projected batch. `bound` holds the six arguments of
// _read_interchange_batch_projected.
PyObject* read_batch_made(PyObject* const* bound, bool keep_plain) {
    PyObject* self = bound[0];
    PyObject* cls = interchange_reader_class();
    if (cls == nullptr) return nullptr;
    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(cls)) Py_RETURN_NONE;
    std::size_t batch_size = k_default_batch_size;
    if (!batch_size_argument(bound[1], batch_size)) return nullptr;
    std::optional<std::string> domain;
    if (!domain_argument(bound[2], domain)) return nullptr;
    std::optional<placeholders::ReaderProjection> projection =
        reader_projection_argument(bound[3], bound[4], bound[5]);
    if (!projection.has_value()) return nullptr;
    const std::string& path = ReaderObject::path_of(self);
    return ReaderObject::exclusive(self, [&](ReaderState& state, SignalCheck& signals) -> PyObject* {
        if (keep_plain && state.format != Format::tmx) Py_RETURN_NONE;
        if (auto checked = check_batch_size(batch_size); !checked) {
            set_python_error(checked.error());
            return nullptr;
        }
        ProjectedRecords projected;
        projected.keep_plain = keep_plain;
        auto read = [&] {
            auto batch = state.read_batch(batch_size);
            if (batch) projected.project(batch.value(), state.format, domain, *projection);
            return batch;
        };
        auto to_result = [&](std::vector<InterchangeUnit>& records) -> ObjectRef {
            std::optional<DataModelClasses> classes = DataModelClasses::load();
            if (!classes.has_value()) return ObjectRef();
            std::unordered_set<std::string> pending;
            ObjectRef list = projected.to_list(*classes, records, pending);
            if (!list) return ObjectRef();
            return projected_result(std::move(list), pending);
        };
        return run_batch(signals, path, [&state]() noexcept { state.close(); }, read, to_result);
    });
}

PyObject* read_interchange_batch_projected(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[6];
        if (!bind_vector(k_batch_projected_signature, args, nargs, kwnames, bound)) return nullptr;
        return read_batch_made(bound, false);
    });
}

// The package's own: a TMX Reader's read_batch with the complex units read
// whole made units (no placeholder projected), the other records as read.
constexpr const char* k_batch_made_names[] = {"reader", "batch_size", "domain"};
constexpr Signature k_batch_made_signature = {"_read_interchange_batch_made", k_batch_made_names, 3, 2};

// (items, None) with read_batch's records but for the complex units read
// whole, which are (unit id, Data) pairs; None as for the projected batch.
PyObject* read_interchange_batch_made(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[3];
        if (!bind_vector(k_batch_made_signature, args, nargs, kwnames, bound)) return nullptr;
        PyObject* all[6] = {bound[0], bound[1], bound[2], Py_False, Py_False, Py_None};
        return read_batch_made(all, true);
    });
}

PyMethodDef k_read_interchange_batch_made_def = {
    "_read_interchange_batch_made",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_interchange_batch_made)),
    METH_FASTCALL | METH_KEYWORDS,
    "_read_interchange_batch_made(reader, batch_size, domain=None)\n--\n\n"};

PyMethodDef k_read_interchange_batch_projected_def = {
    "_read_interchange_batch_projected",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_interchange_batch_projected)),
    METH_FASTCALL | METH_KEYWORDS,
    "_read_interchange_batch_projected(reader, batch_size, domain=None, runtime_placeholders=True, "
    "inline_placeholders=True, syntaxes=None)\n--\n\n"};

}  // namespace

PyObject* interchange_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

PyMethodDef* read_interchange_batch_projected_definition() noexcept { return &k_read_interchange_batch_projected_def; }

PyMethodDef* read_interchange_batch_made_definition() noexcept { return &k_read_interchange_batch_made_def; }

}  // namespace vemra::py
