// The document is read and converted with the interpreter lock held; the
// PO rebuild, the checks and the writing run without it, since the whole
// entry list must exist before the file may be touched.
#include "export_po_interchange.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "from_python.hpp"
#include "support/binder.hpp"
#include "support/gil.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/po/input.hpp"
#include "vemra/po/po_interchange.hpp"

namespace vemra::py {
namespace {

// Compared as an exact, case-sensitive word with the document's "input_format" extension; a
// document recorded under another format is declined with None.
constexpr std::string_view k_po_format = "po";

// Scans the pairs in order and returns the first match. The view points into `extensions`, so it
// must be used before that list changes or is moved. A missing key gives nullopt, which stays
// distinct from an empty value.
std::optional<std::string_view> extension_value(const core::NativeExtensions& extensions, std::string_view key) {
    for (const auto& [name, value] : extensions) {
        if (name == key) return std::string_view(value);
    }
    return std::nullopt;
}

// Joins the core's Result values to the Python convention: an error becomes the pending Python
// exception and false, with `out` left as it was.
template <class T>
bool checked(core::Result<T, core::Error> parsed, T& out) {
    if (!parsed) {
        set_python_error(parsed.error());
        return false;
    }
    out = std::move(parsed).value();
    return true;
}

// Every (unit id, Data) item of `data` in its order, placeholders resolved;
// a key is checked before its value is converted.
bool read_units(PyObject* data, std::vector<core::NativeUnitEntry>& out) {
    // PyDict_GET_SIZE does no type check, so the caller must have passed `data` through
    // require_dict first.
    out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(data)));
    return walk_data_items(data, [&out](PyObject* key, PyObject* value) {
        std::string unit_id;
        core::NativeUnit unit;
        if (!read_text(key, unit_id) || !data_to_export_unit(value, unit)) return false;
        out.emplace_back(std::move(unit_id), std::move(unit));
        return true;
    });
}

// The order fixes the indexes of `bound` below: 0 is the document, 3 is `original`, the one
// argument that may be left out.
constexpr const char* k_names[] = {"document", "target_path", "output_format", "original"};
constexpr Signature k_signature = {"export_base_po_interchange", k_names, 4, 3};

PyObject* export_base_po_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[4] = {nullptr, nullptr, nullptr, nullptr};
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        std::string_view path;
        std::string_view format_name;
        std::optional<std::string_view> original;
        if (!path_argument("target_path", bound[1], path) || !text_argument("output_format", bound[2], format_name) ||
            !optional_text_argument("original", bound[3], original)) {
            return nullptr;
        }
        PyObject* document = bound[0];
        po::PoInterchangeRequest request;
        if (!checked(interchange::parse_format(format_name), request.format)) return nullptr;
        // The path and `original` arrive as views; the request takes its own copies, so the writer
        // needs no Python memory once the lock is released.
        request.target_path.assign(path);
        if (original) request.original.emplace(*original);

        std::vector<std::string> target_locales;
        if (!text_attribute(document, "source_locale", request.source_locale) ||
            !optional_text_attribute(document, "target_locale", request.target_locale) ||
            !text_sequence_attribute(document, "target_locales", target_locales)) {
            return nullptr;
        }
        // With target_locale None, even a single entry such as ["de"] declines the document; with
        // target_locale "de", a list of ["de", "fr"] goes on. This is settled before any unit is
        // converted.
        if (!request.target_locale && !target_locales.empty()) Py_RETURN_NONE;

        ObjectRef extensions = ObjectRef::steal(PyObject_GetAttrString(document, "extensions"));
        if (!extensions || !extensions_to_native(extensions.get(), "extensions", request.extensions)) return nullptr;
        // An absent "input_format" gives nullopt, which also compares unequal, so such a document
        // is declined rather than raised as an error.
        if (extension_value(request.extensions, "input_format") != k_po_format) Py_RETURN_NONE;
        // A document without a recorded mode was read the gettext way.
        if (!checked(po::parse_optional_po_mode(extension_value(request.extensions, "po_import_mode"),
                                                po::PoMode::gettext),
                     request.mode)) {
            return nullptr;
        }

        // The units are converted last, so a bad argument or a declined document costs no walk
        // over them.
        ObjectRef data = ObjectRef::steal(PyObject_GetAttrString(document, "data"));
        if (!data || !require_dict(data.get(), "BaseStructure.data") || !read_units(data.get(), request.units)) {
            return nullptr;
        }
        // The lambda runs without the interpreter lock and must not touch a Python object; the
        // request holds native copies alone. It is moved away here, so nothing after this may read
        // it. count_or_raise runs once the lock is held again.
        return count_or_raise(without_gil([&] { return po::write_po_interchange(std::move(request)); }));
    });
}

}  // namespace

// The cast through void (*)() is needed because a METH_FASTCALL | METH_KEYWORDS function has
// another signature than PyCFunction. The "--" line after the signature lets Python offer it as
// __text_signature__.
PyMethodDef k_export_base_po_interchange_def = {
    "export_base_po_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(export_base_po_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "export_base_po_interchange(document, target_path, output_format, original=None)\n--\n\n",
};

}  // namespace vemra::py
