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

#include "errors.hpp"
#include "reader_class.hpp"
#include "interchange_arguments.hpp"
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
        return ReaderObject::exclusive(self, [&](ReaderState& state, SignalCheck& signals) -> PyObject* {
            if (auto checked = check_batch_size(batch_size); !checked) {
                set_python_error(checked.error());
                return nullptr;
            }
            return run_batch(
                signals, [&state]() noexcept { state.close(); }, [&] { return state.read_batch(batch_size); },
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
        return ReaderObject::create(type, std::move(state), std::move(signals));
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

}  // namespace

PyObject* interchange_reader_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
