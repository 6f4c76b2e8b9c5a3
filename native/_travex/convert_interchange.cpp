// convert_interchange: argument checks in their fixed order, then the road
// for the pair of formats, run without the interpreter lock.
#include "convert_interchange.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "support/binder.hpp"
#include "support/gil.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "vemra/core/text.hpp"
#include "vemra/interchange/convert.hpp"
#include "vemra/interchange/document_xliff.hpp"
#include "vemra/po/input.hpp"
#include "vemra/po/interchange_to_po.hpp"
#include "vemra/po/po_to_interchange.hpp"

namespace vemra::py {

using namespace vemra::interchange;
namespace {

// The views own no text, so a road's request takes copies in take_paths_and_languages before the
// interpreter lock is released. The defaults of mode and copy_if_same stand when the caller leaves
// them out. The TMX document entry fills only the paths and languages.
struct Arguments {
    std::string_view source_path;
    std::string_view target_path;
    std::string_view input_format;
    std::string_view output_format;
    std::optional<std::string_view> source_language;
    std::optional<std::string_view> target_language;
    std::string_view mode = "full";
    bool copy_if_same = false;
};

// The order here is the order of the slots in bound, so read_arguments depends on it: bound[4] is
// source_language because that name comes fifth.
constexpr const char* k_names[] = {"source_path",     "target_path",     "input_format", "output_format",
                                   "source_language", "target_language", "mode",         "copy_if_same"};
// The 8 must match both the length of k_names and the size of the bound array in
// convert_interchange. The first four names are those without a default in the method's text
// signature.
constexpr Signature k_signature = {"convert_interchange", k_names, 8, 4};

// The chain stops at the first argument that fails, so with two bad arguments the caller hears
// about the earlier one. A null slot for mode skips the read and keeps "full".
bool read_arguments(PyObject* const* bound, Arguments& out) {
    return path_argument("source_path", bound[0], out.source_path) &&
           path_argument("target_path", bound[1], out.target_path) &&
           text_argument("input_format", bound[2], out.input_format) &&
           text_argument("output_format", bound[3], out.output_format) &&
           optional_text_argument("source_language", bound[4], out.source_language) &&
           optional_text_argument("target_language", bound[5], out.target_language) &&
           (bound[6] == nullptr || text_argument("mode", bound[6], out.mode)) &&
           bool_argument("copy_if_same", bound[7], out.copy_if_same);
}

// An absent language stays absent, while an empty string stays a present, empty one; the two are
// not folded together.
std::optional<std::string> owned(const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Every road's request holds the two paths and the caller's languages.
template <class Request>
void take_paths_and_languages(const Arguments& arguments, Request& request) {
    // These are copies into strings of the request's own, which the road can read without the lock
    // and without regard to the Python objects behind the views.
    request.source_path.assign(arguments.source_path);
    request.target_path.assign(arguments.target_path);
    request.source_language = owned(arguments.source_language);
    request.target_language = owned(arguments.target_language);
}

// Unwraps a parse result into `out`. On failure the Python exception is set, `out` keeps its old
// value and the caller has only to return null.
template <class T>
bool checked(core::Result<T, core::Error> parsed, T& out) {
    if (!parsed) {
        set_python_error(parsed.error());
        return false;
    }
    out = parsed.value();
    return true;
}

// Converting a file onto itself would truncate the input before it is read.
std::optional<core::Error> same_file_error(const std::string& source, const std::string& target) {
    // An empty optional means no objection, and run_road then goes on to the road itself.
    if (!same_existing_file(source, target)) return std::nullopt;
    return core::invalid_argument("source_path and target_path name the same file: " + core::quote_for_message(source));
}

// Runs `road` over `request` without the interpreter lock, after the
// same-file check, and returns its count, None, or the raised error. A
// blocked open, read or write that a signal interrupts runs Python's
// handlers; one that raises ends the road, and its exception is the one raised.
template <class Request>
PyObject* run_road(Request& request, ConversionResult (*road)(const Request&)) {
    SignalCheck signals;
    // The request points at a local of this function, so the pointer is cleared again below,
    // before the local goes out of scope.
    request.interrupts = &signals;
    // The same-file check looks at the file system and so runs inside the unlocked part too.
    // Nothing in the lambda may touch a Python object, which is why failures travel out as values
    // and are raised after the lock is back.
    ConversionResult result = without_gil(signals, [&]() -> ConversionResult {
        if (auto error = same_file_error(request.source_path, request.target_path)) {
            return core::err(std::move(*error));
        }
        return road(request);
    });
    request.interrupts = nullptr;
    // This comes before the result is looked at: a road ended by a signal handler's exception may
    // also return an error, and raising that one would replace the handler's exception.
    if (signals.raise_pending()) return nullptr;
    if (!result) {
        set_python_error(result.error(), "converting", request.source_path);
        return nullptr;
    }
    // Success without a count is a decline and becomes None. A count of zero is still a count: the
    // optional holds a value, so the caller gets the int 0.
    if (!result.value()) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*result.value());
}

// PO to PO is declined before anything else is parsed, so such a call returns None even when its
// mode is not a valid one. Otherwise the output format is checked before the mode.
PyObject* from_po(const Arguments& arguments) {
    if (arguments.output_format == "po") Py_RETURN_NONE;
    po::PoToInterchangeRequest request;
    if (!checked(parse_format(arguments.output_format), request.output)) return nullptr;
    if (!checked(po::parse_po_mode(arguments.mode), request.mode)) return nullptr;
    take_paths_and_languages(arguments, request);
    return run_road(request, po::convert_po_to_interchange);
}

// The input is known not to be "po" here, since convert_interchange tests that first. The mode is
// parsed as a read mode, not as a PO mode as in from_po, so the accepted names are those of the
// reading side.
PyObject* to_po(const Arguments& arguments) {
    po::InterchangeToPoRequest request;
    if (!checked(parse_format(arguments.input_format), request.input)) return nullptr;
    if (!checked(parse_read_mode(arguments.mode), request.mode)) return nullptr;
    take_paths_and_languages(arguments, request);
    return run_road(request, po::convert_interchange_to_po);
}

// The input format is checked before the output format and both before the mode, which settles
// which error is raised when several are wrong.
PyObject* between_interchange(const Arguments& arguments) {
    ConversionRequest request;
    if (!checked(parse_format(arguments.input_format), request.input)) return nullptr;
    if (!checked(parse_format(arguments.output_format), request.output)) return nullptr;
    if (!checked(parse_read_mode(arguments.mode), request.mode)) return nullptr;
    take_paths_and_languages(arguments, request);
    // Of the three pairs of formats, this is the one whose request receives the flag; from_po and
    // to_po do not pass it on.
    request.copy_if_same = arguments.copy_if_same;
    return run_road(request, convert_between_interchange);
}

// Binds and reads the arguments, then picks the road by comparing the format names with "po"
// exactly. The input is tested first, so PO to PO lands in from_po. Any other spelling falls
// through to parse_format, which accepts or refuses it.
PyObject* convert_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[8];
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        Arguments arguments;
        if (!read_arguments(bound, arguments)) return nullptr;
        if (arguments.input_format == "po") return from_po(arguments);
        if (arguments.output_format == "po") return to_po(arguments);
        return between_interchange(arguments);
    });
}

// The package's own: TMX to XLIFF as its document writer lays a streamed TMX
// document out, or None where that writer is to write it.
constexpr const char* k_document_names[] = {"source_path", "target_path", "source_language", "target_language"};
// Four names, the first two required; the size of bound below must follow the first number.
constexpr Signature k_document_signature = {"_convert_tmx_to_document_xliff", k_document_names, 4, 2};

PyObject* convert_tmx_to_document_xliff_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_vector(k_document_signature, args, nargs, kwnames, bound)) return nullptr;
        // Only four fields are filled and only those four are read, by take_paths_and_languages.
        // The formats and the mode of the request are not set, because the road is fixed.
        Arguments arguments;
        if (!path_argument("source_path", bound[0], arguments.source_path) ||
            !path_argument("target_path", bound[1], arguments.target_path) ||
            !optional_text_argument("source_language", bound[2], arguments.source_language) ||
            !optional_text_argument("target_language", bound[3], arguments.target_language)) {
            return nullptr;
        }
        ConversionRequest request;
        take_paths_and_languages(arguments, request);
        return run_road(request, vemra::interchange::convert_tmx_to_document_xliff);
    });
}

}  // namespace

// The function takes four parameters where PyCFunction has two, so it is cast by way of void
// (*)(). The flags tell the interpreter the real parameter list and must change together with it,
// or the call would pass the wrong arguments.
PyMethodDef k_convert_tmx_to_document_xliff_def = {
    "_convert_tmx_to_document_xliff",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert_tmx_to_document_xliff_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "_convert_tmx_to_document_xliff(source_path, target_path, source_language=None, target_language=None)\n--\n\n",
};

// The text up to "--" is what Python shows as the signature. Nothing ties it to the code, so a
// changed default in Arguments has to be repeated here by hand.
PyMethodDef k_convert_interchange_def = {
    "convert_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "convert_interchange(source_path, target_path, input_format, output_format, source_language=None, "
    "target_language=None, mode=\"full\", copy_if_same=False)\n--\n\n",
};

}  // namespace vemra::py
