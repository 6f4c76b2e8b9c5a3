/*
 * Turns the arguments of a Python call into native values in two steps. The binders first sort
 * positional and keyword arguments into one slot per parameter, leaving null where the caller gave
 * nothing. The converters then read one slot each, and several take a null slot to mean that the
 * default applies. Slots and text views are borrowed from the caller's objects, so nothing here
 * keeps an argument alive. On failure a function returns false with the Python exception already
 * set, so a caller only has to stop.
 */
#include "binder.hpp"

#include "object_ref.hpp"
#include "vemra/core/batch.hpp"

namespace vemra::py {
namespace {

// The interpreter's "'a', 'b', and 'c'" list of missing parameter names.
std::string join_names(const std::vector<const char*>& names) {
    // One name gives 'a', two give 'a' and 'b', and three give 'a', 'b', and 'c': the comma, also
    // before "and", appears only from three names on.
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) joined += "and ";
        joined += '\'';
        joined += names[i];
        joined += '\'';
    }
    return joined;
}

// Returns false in every case, so that a binder can return the call directly. With one optional
// parameter and two values given, the text reads "takes from 0 to 1 positional arguments but 2
// were given".
bool set_too_many_positional(const Signature& signature, Py_ssize_t given) {
    const std::size_t total = signature.parameter_count;
    // As the interpreter words it: a range ("from 0 to 1") is always plural.
    std::string takes;
    bool plural = total != 1;
    if (signature.required_count == total) {
        takes = std::to_string(total);
    } else {
        takes = "from " + std::to_string(signature.required_count) + " to " + std::to_string(total);
        plural = true;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given",
                 signature.function_name, takes.c_str(), plural ? "s" : "", given,
                 given == 1 ? "was" : "were");
    return false;
}

int find_parameter(const Signature& signature, PyObject* keyword) {
    for (std::size_t i = 0; i < signature.parameter_count; ++i) {
        if (PyUnicode_CompareWithASCIIString(keyword, signature.parameter_names[i]) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Expects the slots to be nulled and the positional values already placed, because a filled slot
// is its only sign of a duplicate. The stored value is borrowed.
bool place_keyword(const Signature& signature, PyObject* keyword, PyObject* value,
                   PyObject** out) {
    // This check must come before the name lookup, whose comparison is defined only for str
    // objects.
    if (!PyUnicode_Check(keyword)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return false;
    }
    const int index = find_parameter(signature, keyword);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                     signature.function_name, keyword);
        return false;
    }
    // For read_batch(5, batch_size=6), the 5 already sits in slot 0, so the keyword is refused
    // instead of replacing it.
    if (out[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                     signature.function_name, signature.parameter_names[index]);
        return false;
    }
    out[index] = value;
    return true;
}

// Runs last, once both kinds of argument are placed. Only the leading required slots are examined;
// an optional slot may stay null, and the converter has to cope with that.
bool check_required(const Signature& signature, PyObject** out) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < signature.required_count; ++i) {
        if (out[i] == nullptr) missing.push_back(signature.parameter_names[i]);
    }
    if (missing.empty()) return true;
    const std::string names = join_names(missing);
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
                 signature.function_name, missing.size(), missing.size() == 1 ? "" : "s",
                 names.c_str());
    return false;
}

// Rewrites a pending TypeError or OverflowError as the same type with the
// argument's name in front. Any other exception (a UnicodeEncodeError for a
// lone surrogate, whatever an __index__ hook raised) stays as it was: such
// types cannot always be rebuilt from one message, and a rebuilt one would
// lose the original's own fields.
void prefix_pending_error(const char* name) noexcept {
    // Fetching the exception also clears the error indicator and hands over a reference, so each
    // path below must either give it back or drop it.
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(raised));
    // The types are compared exactly, so a subclass of TypeError or OverflowError also passes
    // through unchanged.
    if (type != PyExc_TypeError && type != PyExc_OverflowError) {
        PyErr_SetRaisedException(raised);
        return;
    }
    ObjectRef text = ObjectRef::steal(PyObject_Str(raised));
    // If the message itself cannot be produced, that second error is discarded and the original
    // goes back without the prefix.
    if (!text) {
        PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return;
    }
    PyErr_Format(reinterpret_cast<PyObject*>(Py_TYPE(raised)), "argument '%s': %U", name,
                 text.get());
    // Dropped only after the formatting, since the type passed there is borrowed from this object.
    Py_DECREF(raised);
}

}  // namespace

bool bind_vector(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, PyObject** out) noexcept {
    try {
        for (std::size_t i = 0; i < signature.parameter_count; ++i) out[i] = nullptr;
        // Checked before copying, because `out` has room for parameter_count values only.
        if (nargs > static_cast<Py_ssize_t>(signature.parameter_count)) {
            return set_too_many_positional(signature, nargs);
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
        if (kwnames != nullptr) {
            const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
            for (Py_ssize_t k = 0; k < count; ++k) {
                // The keyword values follow the positional ones in the same array, in the order of
                // kwnames. With nargs 1 and two keywords, their values are args[1] and args[2].
                if (!place_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) {
                    return false;
                }
            }
        }
        return check_required(signature, out);
    } catch (...) {
        // Building the messages and the list of missing names can throw when memory runs out. The
        // function is noexcept, so an escaping exception would end the process; it becomes a
        // MemoryError instead.
        PyErr_NoMemory();
        return false;
    }
}

bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs,
                PyObject** out) noexcept {
    try {
        for (std::size_t i = 0; i < signature.parameter_count; ++i) out[i] = nullptr;
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        if (nargs > static_cast<Py_ssize_t>(signature.parameter_count)) {
            return set_too_many_positional(signature, nargs);
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
        if (kwargs != nullptr) {
            Py_ssize_t position = 0;
            PyObject* key = nullptr;
            PyObject* value = nullptr;
            // PyDict_Next lends the key and value without new references, and the dict must not
            // change size during the walk; placing a keyword only reads them.
            while (PyDict_Next(kwargs, &position, &key, &value)) {
                if (!place_keyword(signature, key, value, out)) return false;
            }
        }
        return check_required(signature, out);
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
}

void set_argument_type_error(const char* name, PyObject* value, const char* expected) noexcept {
    // None is named by its value, since its type name would show as 'NoneType'.
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "argument '%s': 'None' is not an instance of '%s'", name,
                     expected);
    } else {
        PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object is not an instance of '%s'",
                     name, Py_TYPE(value)->tp_name, expected);
    }
}

bool text_argument(const char* name, PyObject* value, std::string_view& out) noexcept {
    if (!PyUnicode_Check(value)) {
        set_argument_type_error(name, value, "str");
        return false;
    }
    Py_ssize_t size = 0;
    // The UTF-8 bytes are cached inside the str object, so the view stays valid only as long as
    // that object lives. A lone surrogate cannot be encoded and fails here, with its
    // UnicodeEncodeError left as raised.
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) {
        prefix_pending_error(name);
        return false;
    }
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool path_argument(const char* name, PyObject* value, std::string_view& out) noexcept {
    if (!text_argument(name, value, out)) return false;
    // The view carries its full length, so a NUL in the middle is still visible here. When this
    // check fails, `out` has already been set.
    if (out.find('\0') != std::string_view::npos) {
        PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character", name);
        return false;
    }
    return true;
}

bool optional_text_argument(const char* name, PyObject* value,
                            std::optional<std::string_view>& out) noexcept {
    // Null is a slot the binder left unfilled, and it counts the same as an explicit None.
    if (value == nullptr || value == Py_None) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (!text_argument(name, value, text)) return false;
    out = text;
    return true;
}

// Not noexcept, unlike the other converters: growing the vector may throw, and the caller has to
// handle that. If an item is refused, `out` keeps the items converted before it.
bool text_list_argument(const char* name, PyObject* value, std::vector<std::string>& out) {
    // A str is a sequence of characters; refusing it avoids splitting "de" into "d", "e".
    if (PyUnicode_Check(value) || !PySequence_Check(value)) {
        set_argument_type_error(name, value, "Sequence");
        return false;
    }
    // A list or tuple comes back as itself with a new reference, and other sequences are first
    // copied into a list. The reference keeps the borrowed items reachable during the loop.
    ObjectRef items = ObjectRef::steal(PySequence_Fast(value, "expected a sequence"));
    if (!items) {
        prefix_pending_error(name);
        return false;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string_view text;
        if (!text_argument(name, PySequence_Fast_GET_ITEM(items.get(), i), text)) return false;
        out.emplace_back(text);
    }
    return true;
}

bool bool_argument(const char* name, PyObject* value, bool& out) noexcept {
    if (value == nullptr) return true;
    // Truthiness is not consulted: 1, 0 and None are all refused with a TypeError.
    if (!PyBool_Check(value)) {
        set_argument_type_error(name, value, "bool");
        return false;
    }
    out = value == Py_True;
    return true;
}

bool size_argument(const char* name, PyObject* value, std::uint64_t& out) noexcept {
    if (value == nullptr) return true;
    ObjectRef index = ObjectRef::steal(PyNumber_Index(value));
    if (!index) {
        prefix_pending_error(name);
        return false;
    }
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones result is both the error marker and the valid value 2**64 - 1, so only a
    // pending exception tells them apart. A negative number or one beyond 64 bits ends here with
    // an OverflowError.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        prefix_pending_error(name);
        return false;
    }
    out = static_cast<std::uint64_t>(converted);
    return true;
}

bool batch_size_argument(const char* name, PyObject* value, std::size_t& out) noexcept {
    if (value == nullptr) return true;
    ObjectRef index = ObjectRef::steal(PyNumber_Index(value));
    if (!index) {
        prefix_pending_error(name);
        return false;
    }
    int overflow = 0;
    const long long converted = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // An integer too large for long long also yields -1, but with `overflow` set and no exception,
    // so it passes on to the range test. Only a real error stops here.
    if (converted == -1 && PyErr_Occurred() != nullptr) {
        prefix_pending_error(name);
        return false;
    }
    // The lower bound is tested before the cast, so a negative number never reaches the unsigned
    // comparison. For 2**70 `overflow` is 1, and for -5 the lower bound fails; both store 0 and
    // still return true.
    const bool in_range = overflow == 0 && converted >= 1 && static_cast<unsigned long long>(converted) <= core::k_max_batch_size;
    out = in_range ? static_cast<std::size_t>(converted) : 0;
    return true;
}

}  // namespace vemra::py
