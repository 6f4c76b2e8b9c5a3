// Each function binds and converts its arguments, builds the option record
// with the interpreter lock held, runs one engine operation without it, and
// builds the result objects with it. A refused argument keeps the exception of
// its conversion, with a note naming the parameter.
#include "placeholders.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "from_python.hpp"
#include "support/binder.hpp"
#include "support/gil.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "to_python.hpp"
#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/literalisation.hpp"
#include "vemra/placeholders/options.hpp"
#include "vemra/placeholders/projection.hpp"
#include "vemra/placeholders/resolution.hpp"
#include "vemra/placeholders/signature.hpp"
#include "vemra/placeholders/unit_projection.hpp"

namespace vemra::py {

using namespace vemra::placeholders;
namespace {

// Adds "while processing '<name>'" to the pending exception.
bool fail_with_note(const char* name) {
    // An exception must already be pending, since the note is attached to it. The fixed false
    // result lets converters report and leave in one return statement.
    add_note_to_raised(std::string("while processing '") + name + "'");
    return false;
}

// Sets the TypeError and its note together. For example, 5 passed as `text` gives "'int' object is
// not an instance of 'str'" with the note "while processing 'text'".
bool type_error(const char* name, PyObject* value, const char* expected) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    } else {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(value)->tp_name, expected);
    }
    return fail_with_note(name);
}

// The view points into the UTF-8 form that the str object itself caches, so it is valid only while
// that object lives. `value` must not be null; callers use this for required parameters and
// sequence items.
bool convert_text(const char* name, PyObject* value, std::string_view& out) {
    if (!PyUnicode_Check(value)) return type_error(name, value, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) return fail_with_note(name);  // a lone surrogate: UnicodeEncodeError
    // The size counts bytes, not characters ("é" gives 2), and passing it explicitly keeps text
    // after an embedded NUL.
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// None or omitted: empty. A str is refused rather than split into characters.
bool convert_names(const char* name, PyObject* value, std::vector<std::string>& out) {
    if (value == nullptr || value == Py_None) return true;
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "a str is not a sequence of str");
        return fail_with_note(name);
    }
    // PySequence_Fast alone would take any iterable; this check first turns away sets, dicts and
    // generators, whose order or single use makes them poor lists of names.
    if (!PySequence_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not a sequence", Py_TYPE(value)->tp_name);
        return fail_with_note(name);
    }
    // A list or tuple comes back as itself, anything else as a new list. The items read below are
    // borrowed from it, so `items` must stay alive through the loop.
    ObjectRef items = ObjectRef::steal(PySequence_Fast(value, "expected a sequence"));
    if (!items) return fail_with_note(name);
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    out.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string_view text;
        // convert_text has already attached the note, so a plain false avoids adding it twice.
        if (!convert_text(name, PySequence_Fast_GET_ITEM(items.get(), i), text)) return false;
        // Copied into a std::string, because the view would dangle once the item is released.
        out.emplace_back(text);
    }
    return true;
}

// A bool, or numpy's boolean scalar; an int is refused.
bool convert_flag(const char* name, PyObject* value, bool& out) {
    // An omitted flag leaves `out` at the default the caller preset. None is not treated as
    // omitted: it falls through to the type error.
    if (value == nullptr) return true;
    if (PyBool_Check(value)) {
        out = value == Py_True;
        return true;
    }
    // Comparing type names recognises numpy's scalar under either spelling without importing
    // numpy.
    const char* type_name = Py_TYPE(value)->tp_name;
    if (std::strcmp(type_name, "numpy.bool") == 0 || std::strcmp(type_name, "numpy.bool_") == 0) {
        // Truth testing runs the object's own code and can raise, which shows as a negative
        // result.
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return fail_with_note(name);
        out = truth == 1;
        return true;
    }
    return type_error(name, value, "bool");
}

// None or omitted: the default. Otherwise an integer-like 0 to 2**64 - 1; a
// zero is refused later, when the options are built.
bool convert_limit(const char* name, PyObject* value, std::optional<std::uint64_t>& out) {
    if (value == nullptr || value == Py_None) return true;
    // Accepts ints and objects with `__index__`, so a float such as 10.0 or a str "10" is refused.
    // A bool is an int and passes as 0 or 1.
    ObjectRef index = ObjectRef::steal(PyNumber_Index(value));
    if (!index) return fail_with_note(name);
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.get());
    // 2**64 - 1 has the same bits as the error value -1, so only a pending exception tells a
    // failure from that valid limit. Negative or larger numbers arrive here with an OverflowError.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return fail_with_note(name);
    out = static_cast<std::uint64_t>(converted);
    return true;
}

// The seven parameters from `syntaxes` to `max_nesting`, starting at `first`.
struct OptionTail {
    std::vector<std::string> syntaxes;
    std::vector<std::string> gettext_flags;
    // The value used when the argument is omitted; it has to agree with the default shown in
    // VEMRA_TAIL.
    bool auto_detect = true;
    LimitArguments limits;
};

// The order is shared by convert_tail's indexes and by the last seven entries of the parameter
// name tables below. Moving one name means moving it in all of them, or a value would be converted
// as another parameter.
constexpr const char* k_tail_names[] = {"syntaxes",        "gettext_flags",   "auto_detect",           "max_input_bytes",
                                        "max_occurrences", "max_placeholder_bytes", "max_nesting"};

// `values` must point at seven slots, null where an argument was omitted. The chain stops at the
// first refusal, so no later conversion runs with an exception pending and the leftmost bad
// argument is the one reported.
bool convert_tail(PyObject* const* values, OptionTail& tail) {
    return convert_names(k_tail_names[0], values[0], tail.syntaxes) &&
           convert_names(k_tail_names[1], values[1], tail.gettext_flags) &&
           convert_flag(k_tail_names[2], values[2], tail.auto_detect) &&
           convert_limit(k_tail_names[3], values[3], tail.limits.max_input_bytes) &&
           convert_limit(k_tail_names[4], values[4], tail.limits.max_occurrences) &&
           convert_limit(k_tail_names[5], values[5], tail.limits.max_placeholder_bytes) &&
           convert_limit(k_tail_names[6], values[6], tail.limits.max_nesting);
}

// Checks the values that convert_tail only converted by type. An empty result means the Python
// exception is already set, so callers just return null.
std::optional<PlaceholderOptions> build_options(const OptionTail& tail) {
    auto parsed = parse_placeholder_options(tail.syntaxes, tail.gettext_flags, tail.auto_detect, tail.limits);
    if (!parsed.ok()) {
        set_python_error(parsed.error());
        return std::nullopt;
    }
    return std::move(parsed).value();
}

template <class T>
bool engine_ok(const Result<T, Error>& result) {
    if (result.ok()) return true;
    set_python_error(result.error());
    return false;
}

// Wraps a new reference from a C API constructor. Callers use the result without a null test, so
// failures have to be dealt with here.
ObjectRef owned(PyObject* object) {
    if (object == nullptr) interpreter_failure("could not create a result object");
    return ObjectRef::steal(object);
}

ObjectRef position(std::uint64_t value) { return owned(PyLong_FromUnsignedLongLong(value)); }

// Python code receives these fields by position: syntax, role, value type, key, start, end, key
// start, key end, original text. An occurrence without a key span still gives nine items, with
// None in both key positions.
ObjectRef occurrence_tuple(const Occurrence& occurrence) {
    ObjectRef tuple = owned(PyTuple_New(9));
    PyObject* items[9] = {
        text_to_python(syntax_name(occurrence.syntax)).release(),
        text_to_python(role_name(occurrence.role)).release(),
        text_to_python(value_type_name(occurrence.value_type)).release(),
        text_to_python(occurrence.key).release(),
        position(occurrence.start).release(),
        position(occurrence.end).release(),
        occurrence.key_span ? position(occurrence.key_span->start).release() : Py_NewRef(Py_None),
        occurrence.key_span ? position(occurrence.key_span->end).release() : Py_NewRef(Py_None),
        text_to_python(occurrence.original_text).release(),
    };
    // PyTuple_SET_ITEM steals each reference, which is why the items above were released from
    // their owners and are not released again here.
    for (Py_ssize_t i = 0; i < 9; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i]);
    return tuple;
}

// Slot 0 is the text and slots 1 to 7 are the tail, so convert_tail starts at bound + 1. Three
// signatures share this table.
constexpr const char* k_detect_names[] = {"text",            "syntaxes",        "gettext_flags",
                                          "auto_detect",     "max_input_bytes", "max_occurrences",
                                          "max_placeholder_bytes", "max_nesting"};
// Three texts fill slots 0 to 2, so the tail starts at slot 3.
constexpr const char* k_reform_names[] = {"candidate_source", "candidate_target", "query_source",
                                          "syntaxes",         "gettext_flags",    "auto_detect",
                                          "max_input_bytes",  "max_occurrences",  "max_placeholder_bytes",
                                          "max_nesting"};
// The data is slot 0 and the three flags are slots 1 to 3, which puts the tail at slot 4.
constexpr const char* k_project_data_names[] = {
    "data",     "runtime_placeholders", "inline_placeholders", "project_targets",       "syntaxes",   "gettext_flags",
    "auto_detect", "max_input_bytes",   "max_occurrences",     "max_placeholder_bytes", "max_nesting"};
constexpr const char* k_data_names[] = {"data"};

// The two numbers are the parameter count and how many of them are required. The count must equal
// both the length of the name table and the size of the `bound` array that receives the arguments.
constexpr Signature k_detect_signature = {"detect_placeholders", k_detect_names, 8, 1};
constexpr Signature k_project_signature = {"project_placeholders", k_detect_names, 8, 1};
constexpr Signature k_canonicalize_signature = {"canonicalize_placeholders", k_detect_names, 8, 1};
constexpr Signature k_reform_signature = {"reform_placeholders", k_reform_names, 10, 3};
constexpr Signature k_project_data_signature = {"project_data_placeholders", k_project_data_names, 11, 1};
constexpr Signature k_resolve_signature = {"resolve_data_placeholders", k_data_names, 1, 1};
constexpr Signature k_literalize_signature = {"literalize_data_placeholders", k_data_names, 1, 1};

// Binds a text function: its text, then the tail, then the options.
struct TextCall {
    // Borrowed from the caller's str argument, so a TextCall must not outlive the function call it
    // was bound for.
    std::string_view text;
    std::optional<PlaceholderOptions> options;
};

// Fits only signatures with eight parameters laid out as in k_detect_names, because the array size
// and tail offset are fixed. After a true result `options` holds a value, so the callers
// dereference it unchecked; after false an exception is pending.
bool bind_text_call(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    TextCall& call) {
    PyObject* bound[8];
    if (!bind_vector(signature, args, nargs, kwnames, bound)) return false;
    if (!convert_text("text", bound[0], call.text)) return false;
    OptionTail tail;
    if (!convert_tail(bound + 1, tail)) return false;
    call.options = build_options(tail);
    return call.options.has_value();
}

PyObject* detect_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        TextCall call;
        if (!bind_text_call(k_detect_signature, args, nargs, kwnames, call)) return nullptr;
        // The text is read without the lock. That works because a str is immutable and the caller
        // holds the argument for the whole call, so the viewed bytes neither change nor go away.
        auto detected = without_gil([&] { return detect_occurrences(call.text, *call.options); });
        if (!engine_ok(detected)) return nullptr;
        const std::vector<Occurrence>& occurrences = detected.value();
        // Created at full length with null slots, which PyList_SET_ITEM fills by stealing each
        // tuple. The list must not reach other Python code before the loop has filled every slot.
        ObjectRef list = owned(PyList_New(static_cast<Py_ssize_t>(occurrences.size())));
        for (std::size_t i = 0; i < occurrences.size(); ++i) {
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), occurrence_tuple(occurrences[i]).release());
        }
        return list.release();
    });
}

// Returns (text, tag map, parts, token prefix). The engine's result is plain C++ data, and the
// Python objects are made from it only once the lock is held again.
PyObject* project_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        TextCall call;
        if (!bind_text_call(k_project_signature, args, nargs, kwnames, call)) return nullptr;
        auto projected = without_gil([&] { return project_text_placeholders(call.text, *call.options); });
        if (!engine_ok(projected)) return nullptr;
        // Loaded after the engine has succeeded, so a refused text costs no class lookup.
        std::optional<DataModelClasses> classes = DataModelClasses::load();
        if (!classes) return nullptr;
        const SlotProjection& result = projected.value();
        ObjectRef text = text_to_python(result.text);
        ObjectRef tag_map = native_tag_map_to_dict(*classes, result.tag_map);
        if (!tag_map) return nullptr;
        ObjectRef parts = native_parts_to_list(*classes, result.parts);
        if (!parts) return nullptr;
        ObjectRef prefix = text_to_python(result.token_prefix);
        // PyTuple_Pack takes its own references, so the four locals can release theirs as usual.
        return owned(PyTuple_Pack(4, text.get(), tag_map.get(), parts.get(), prefix.get())).release();
    });
}

// Returns the pair (canonical text, signature), both from the same engine run.
PyObject* canonicalize_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        TextCall call;
        if (!bind_text_call(k_canonicalize_signature, args, nargs, kwnames, call)) return nullptr;
        auto canonical = without_gil([&] { return canonicalize_text(call.text, *call.options); });
        if (!engine_ok(canonical)) return nullptr;
        ObjectRef text = text_to_python(canonical.value().text);
        ObjectRef signature = text_to_python(canonical.value().signature);
        return owned(PyTuple_Pack(2, text.get(), signature.get())).release();
    });
}

PyObject* reform_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[10];
        if (!bind_vector(k_reform_signature, args, nargs, kwnames, bound)) return nullptr;
        std::string_view texts[3];
        for (int i = 0; i < 3; ++i) {
            // The first three names in the table line up with the first three bound slots, so one
            // index serves the value and the name in its error note.
            if (!convert_text(k_reform_names[i], bound[i], texts[i])) return nullptr;
        }
        OptionTail tail;
        if (!convert_tail(bound + 3, tail)) return nullptr;
        std::optional<PlaceholderOptions> options = build_options(tail);
        if (!options) return nullptr;
        auto reformed = without_gil([&] { return reform_target(texts[0], texts[1], texts[2], *options); });
        if (!engine_ok(reformed)) return nullptr;
        ObjectRef text = text_to_python(reformed.value().text);
        // True and False are shared objects that this function does not own, so they are borrowed;
        // stealing would drop a reference that was never taken.
        ObjectRef changed = ObjectRef::borrow(reformed.value().changed ? Py_True : Py_False);
        ObjectRef signature = text_to_python(reformed.value().signature);
        return owned(PyTuple_Pack(3, text.get(), changed.get(), signature.get())).release();
    });
}

// Builds the new Data of a unit operation's result.
PyObject* unit_result(Result<core::NativeUnit, Error>& result) {
    if (!engine_ok(result)) return nullptr;
    std::optional<DataModelClasses> classes = DataModelClasses::load();
    if (!classes) return nullptr;
    return native_unit_to_data(*classes, result.value()).release();
}

PyObject* project_data_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[11];
        if (!bind_vector(k_project_data_signature, args, nargs, kwnames, bound)) return nullptr;
        // Defaults for omitted flags, in the order runtime, inline, targets; they match the
        // signature text in k_definitions.
        bool flags[3] = {true, true, true};
        for (int i = 0; i < 3; ++i) {
            // The offset of 1 skips `data`, so i = 2 converts slot 3, `project_targets`.
            if (!convert_flag(k_project_data_names[i + 1], bound[i + 1], flags[i])) return nullptr;
        }
        OptionTail tail;
        if (!convert_tail(bound + 4, tail)) return nullptr;
        core::NativeUnit unit;
        // Copies the Data into a native record while the lock is held, so the engine call below
        // touches no Python object. It runs before build_options, so unusable data is reported
        // ahead of, say, a limit of zero.
        if (!data_to_native_unit(bound[0], unit)) return nullptr;
        std::optional<PlaceholderOptions> options = build_options(tail);
        if (!options) return nullptr;
        // The option parser takes only the tail, so the three flags are written onto its finished
        // result.
        options->runtime_placeholders = flags[0];
        options->inline_placeholders = flags[1];
        options->project_targets = flags[2];
        // The unit is moved into the engine and must not be read afterwards; the result carries
        // the unit to return.
        auto projected = without_gil([&] { return project_unit_placeholders(std::move(unit), *options); });
        return unit_result(projected);
    });
}

// Shared path for operations that take only a Data. `operation` runs without the interpreter lock,
// so it must not touch Python objects; it takes the unit by move and returns a Result holding a
// unit, as unit_result expects.
template <class Operation>
PyObject* data_call(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    Operation&& operation) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(signature, args, nargs, kwnames, bound)) return nullptr;
        core::NativeUnit unit;
        if (!data_to_native_unit(bound[0], unit)) return nullptr;
        auto done = without_gil([&] { return operation(std::move(unit)); });
        return unit_result(done);
    });
}

PyObject* resolve_data_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return data_call(k_resolve_signature, args, nargs, kwnames, resolve_unit_placeholders);
}

PyObject* literalize_data_placeholders(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return data_call(k_literalize_signature, args, nargs, kwnames, literalize_unit_placeholders);
}

// CPython stores every function as a PyCFunction and casts it back according to the flags. A
// function passed through here therefore needs METH_FASTCALL | METH_KEYWORDS in its table entry,
// or it would be called with the wrong arguments. The step through void (*)() keeps compilers from
// warning about mismatched function types.
template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction as_function() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// Spliced into the signature strings by literal concatenation. It is documentation only: the
// defaults that take effect are those in OptionTail and the converters, so a change there has to
// be repeated here.
#define VEMRA_TAIL "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, " \
                   "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None"

// module_exec registers these in table order, so the order here is also their order in `__all__`.
// Each signature string has to list the parameters in the order of the matching name table.
PyMethodDef k_definitions[] = {
    {"detect_placeholders", as_function<detect_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "detect_placeholders(text, " VEMRA_TAIL ")\n--\n\n"},
    {"project_placeholders", as_function<project_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "project_placeholders(text, " VEMRA_TAIL ")\n--\n\n"},
    {"project_data_placeholders", as_function<project_data_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "project_data_placeholders(data, runtime_placeholders=True, inline_placeholders=True, "
     "project_targets=True, " VEMRA_TAIL ")\n--\n\n"},
    {"resolve_data_placeholders", as_function<resolve_data_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "resolve_data_placeholders(data)\n--\n\n"},
    {"literalize_data_placeholders", as_function<literalize_data_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "literalize_data_placeholders(data)\n--\n\n"},
    {"canonicalize_placeholders", as_function<canonicalize_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "canonicalize_placeholders(text, " VEMRA_TAIL ")\n--\n\n"},
    {"reform_placeholders", as_function<reform_placeholders>(), METH_FASTCALL | METH_KEYWORDS,
     "reform_placeholders(candidate_source, candidate_target, query_source, " VEMRA_TAIL ")\n--\n\n"},
};

#undef VEMRA_TAIL

}  // namespace

// The table has static storage, so function objects made from it can keep pointers to its entries.
PyMethodDef* placeholder_function_definitions() noexcept { return k_definitions; }

// Reuses the same converters, so a refused argument carries the same kind of note as in the
// functions above. Both flags default to true and omitted syntaxes to an empty list; an empty
// return means the exception is set.
std::optional<ReaderProjection> reader_projection_argument(PyObject* runtime_placeholders,
                                                           PyObject* inline_placeholders, PyObject* syntaxes) {
    bool runtime = true;
    bool inline_codes = true;
    std::vector<std::string> names;
    if (!convert_flag("runtime_placeholders", runtime_placeholders, runtime) ||
        !convert_flag("inline_placeholders", inline_placeholders, inline_codes) ||
        !convert_names("syntaxes", syntaxes, names)) {
        return std::nullopt;
    }
    return ReaderProjection(std::move(names), runtime, inline_codes);
}

// `result` must not be null, so a failed read has to be handled before this call. A declined read
// (None) passes through bare, which lets the caller tell it from the pair given for a finished
// one.
ObjectRef projected_result(ObjectRef result, const std::unordered_set<std::string>& pending) {
    if (result.get() == Py_None) return result;
    ObjectRef ids = ObjectRef::borrow(Py_None);
    // With no pending ids the second item is None rather than an empty set. For example, a pending
    // "a" gives (result, {"a"}).
    if (!pending.empty()) {
        ids = owned(PySet_New(nullptr));
        for (const std::string& id : pending) {
            ObjectRef text = text_to_python(id);
            // The set takes its own reference to the text. On failure the partly filled set is
            // dropped and the exception stays pending.
            if (PySet_Add(ids.get(), text.get()) < 0) return {};
        }
    }
    return owned(PyTuple_Pack(2, result.get(), ids.get()));
}

}  // namespace vemra::py
