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
#include <vector>

#include "binder.hpp"
#include "borrow.hpp"
#include "class_frame.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "interchange_arguments.hpp"
#include "object_ref.hpp"
#include "panic.hpp"
#include "signals.hpp"
#include "to_python.hpp"
#include "unit_batch.hpp"
#include "vemra/core/batch.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::interchange;
namespace {

constexpr const char k_reader_closed[] = "native interchange reader is closed";

struct ReaderState {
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

struct ReaderObject {
    PyObject_HEAD
    BorrowFlag use;
    ReaderState* state;    // owned; never null once the object exists
    SignalCheck* signals;  // owned; the reader's interrupted reads ask it
};

ReaderObject* as_reader(PyObject* self) { return reinterpret_cast<ReaderObject*>(self); }

constexpr const char* k_read_batch_names[] = {"batch_size"};
constexpr Signature k_read_batch_signature = {"read_batch", k_read_batch_names, 1, 0};

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_read_batch_signature, args, nargs, kwnames, bound)) return nullptr;
        std::size_t batch_size = k_default_batch_size;
        if (!batch_size_argument(bound[0], batch_size)) return nullptr;
        ExclusiveUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        ReaderState& state = *as_reader(self)->state;
        if (auto checked = check_batch_size(batch_size); !checked) {
            set_python_error(checked.error());
            return nullptr;
        }
        return run_batch(
            *as_reader(self)->signals, [&state]() noexcept { state.close(); },
            [&] { return state.read_batch(batch_size); },
            [](std::vector<InterchangeUnit>& units) { return interchange_units_to_list(units); });
    });
}

PyObject* close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        ExclusiveUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        ReaderState& state = *as_reader(self)->state;
        without_gil([&] { state.close(); });
        Py_RETURN_NONE;
    });
}

template <class F>
PyObject* header_getter(PyObject* self, F&& build) {
    return guarded_object([&]() -> PyObject* {
        SharedUse use(as_reader(self)->use);
        if (!use.held()) return nullptr;
        return build(*as_reader(self)->state).release();
    });
}

PyObject* get_closed(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return ObjectRef::steal(PyBool_FromLong(!s.parser)); });
}
PyObject* get_version(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return text_to_python(s.header().version); });
}
PyObject* get_source_locale(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return optional_text_to_python(s.header().source_locale); });
}
PyObject* get_target_locale(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return optional_text_to_python(s.header().target_locale); });
}
PyObject* get_source_language(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return optional_text_to_python(s.header().source_language); });
}
PyObject* get_target_language(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return optional_text_to_python(s.header().target_language); });
}
PyObject* get_target_locales(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return text_list_to_python(s.header().target_locales); });
}
PyObject* get_target_languages(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return text_list_to_python(s.header().target_languages); });
}
PyObject* get_export_origin(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return text_to_python(s.header().export_origin); });
}
PyObject* get_export_timestamp(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return text_to_python(s.header().export_timestamp); });
}
PyObject* get_extensions(PyObject* self, void*) {
    return header_getter(self, [](const ReaderState& s) { return header_extensions_to_dict(s.header()); });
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
            set_python_error(opened.error());
            return nullptr;
        }
        auto state = std::make_unique<ReaderState>();
        state->parser.emplace(std::move(opened).value());
        state->saved = state->parser->header();
        if (!state->parser->has_pending() && state->parser->end_reached()) {
            state->close_parser();
            state->exhausted = true;
        }
        // Native state first, then the Python object that takes it over.
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        new (&as_reader(self)->use) BorrowFlag();
        as_reader(self)->state = state.release();
        as_reader(self)->signals = signals.release();
        return self;
    });
}

void destroy(PyObject* self) {
    delete as_reader(self)->state;
    delete as_reader(self)->signals;
    as_reader(self)->use.~BorrowFlag();
    free_instance(self);
}

PyMethodDef k_methods[] = {
    {"read_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_batch)),
     METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"},
    {"close", close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_properties[] = {
    {"closed", get_closed, nullptr, nullptr, nullptr},
    {"version", get_version, nullptr, nullptr, nullptr},
    {"source_locale", get_source_locale, nullptr, nullptr, nullptr},
    {"target_locale", get_target_locale, nullptr, nullptr, nullptr},
    {"source_language", get_source_language, nullptr, nullptr, nullptr},
    {"target_language", get_target_language, nullptr, nullptr, nullptr},
    {"target_locales", get_target_locales, nullptr, nullptr, nullptr},
    {"target_languages", get_target_languages, nullptr, nullptr, nullptr},
    {"export_origin", get_export_origin, nullptr, nullptr, nullptr},
    {"export_timestamp", get_export_timestamp, nullptr, nullptr, nullptr},
    {"extensions", get_extensions, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex.Reader",
    "Reader",
    "Reader(path, format_name, source_language=None, target_language=None, mode=\"full\")\n--\n\n",
    sizeof(ReaderObject),
    construct,
    destroy,
    k_methods,
    k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* interchange_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
