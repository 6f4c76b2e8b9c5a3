// The document is read and its units converted with the interpreter lock
// held; the PO writer then builds the header and every entry and writes the
// file without it.
#include "export_po.hpp"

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
#include "vemra/po/writer.hpp"

namespace vemra::py {

namespace {

constexpr std::string_view k_header_restype = "x-gettext-domain-header";

// A PO header carried as a unit, as the XLIFF readers record its restype.
bool is_header_unit(const core::NativeUnit& unit) noexcept {
    // The first "xliff_restype" entry decides, whatever later ones say; a unit without one is an
    // ordinary unit.
    for (const auto& [key, value] : unit.extensions) {
        if (key == "xliff_restype") return value == k_header_restype;
    }
    return false;
}

// Adds a line to the text under `key`, or starts the entry when there is none. Adding "a" and then
// "b" gives "a\nb", and text the document already had under that key stays in front.
void append_line(core::NativeExtensions& extensions, std::string_view key, const std::string& text) {
    for (auto& [name, value] : extensions) {
        if (name == key) {
            value += '\n';
            value += text;
            return;
        }
    }
    extensions.emplace_back(std::string(key), text);
}

// Folds a header unit into the document extensions: its "Name: value" lines
// become the metadata JSON, its comments the header comment lists.
void merge_header_unit(const core::NativeUnit& unit, core::NativeExtensions& extensions) {
    // A target that is present is used even when it is empty; the source serves only when there is
    // no target at all.
    const std::string& text = unit.target.has_value() ? *unit.target : unit.source;
    core::NativeExtensions fields = po::parse_header_fields(text);
    // Text without any header fields leaves the metadata the document already has untouched.
    if (!fields.empty()) {
        std::string json = po::po_metadata_json(fields);
        bool replaced = false;
        // The unit's fields replace the document's metadata as a whole, they are not merged into
        // it. With several header units, the last one that has fields wins.
        for (auto& [name, value] : extensions) {
            if (name == "po_metadata_json") {
                value = json;
                replaced = true;
                break;
            }
        }
        if (!replaced) extensions.emplace_back("po_metadata_json", std::move(json));
    }
    for (const core::NativeComment& comment : unit.comments) {
        // A comment without a "po_comment_kind", or with any kind other than "translator", counts
        // as extracted.
        bool translator = false;
        for (const auto& [key, value] : comment.extensions) {
            if (key == "po_comment_kind") {
                translator = value == "translator";
                break;
            }
        }
        append_line(extensions, translator ? "po_header_translator_comments" : "po_header_extracted_comments",
                    comment.context);
    }
}

constexpr const char* k_names[] = {"document", "target_path", "mode"};
constexpr Signature k_signature = {"export_base_po", k_names, 3, 2};

// Collects everything the writer needs into a request of native values while the lock is held,
// then hands it over in one call. Returns the writer's count, None when the document is declined,
// or null with an exception set.
PyObject* export_base_po(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[3] = {nullptr, nullptr, nullptr};
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        std::string_view path;
        // Stays in force when the mode is left out, and then passes through the same parser as a
        // mode given by the caller.
        std::string_view mode_name = "auto";
        if (!path_argument("target_path", bound[1], path)) return nullptr;
        if (bound[2] != nullptr && !text_argument("mode", bound[2], mode_name)) return nullptr;
        auto mode = po::parse_po_mode(mode_name);
        if (!mode) {
            set_python_error(mode.error());
            return nullptr;
        }
        PyObject* document = bound[0];
        po::PoExportRequest request;
        request.target_path.assign(path);
        request.mode = mode.value();
        std::vector<std::string> target_locales;
        if (!text_attribute(document, "source_locale", request.source_locale) ||
            !optional_text_attribute(document, "target_locale", request.target_locale) ||
            !text_sequence_attribute(document, "target_locales", target_locales)) {
            return nullptr;
        }
        // Several possible targets and no chosen one: the document is declined before its units
        // are read or any file is touched.
        if (!request.target_locale && !target_locales.empty()) Py_RETURN_NONE;
        ObjectRef extensions = ObjectRef::steal(PyObject_GetAttrString(document, "extensions"));
        if (!extensions || !extensions_to_native(extensions.get(), "extensions", request.extensions)) return nullptr;
        ObjectRef data = ObjectRef::steal(PyObject_GetAttrString(document, "data"));
        if (!data || !require_dict(data.get(), "BaseStructure.data")) return nullptr;
        // An upper bound, as header units do not enter the list. The size macro relies on the dict
        // check just above.
        request.units.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(data.get())));
        // A header unit is folded into the metadata; its key is not looked at.
        const bool read = walk_data_items(data.get(), [&request](PyObject* key, PyObject* value) {
            core::NativeUnit unit;
            // The unit has to be converted before it can be told apart, because the header mark is
            // in its extensions. The key is read only for ordinary units, so a header unit's key
            // need not even be a str.
            if (!data_to_export_unit(value, unit)) return false;
            if (is_header_unit(unit)) {
                // This changes the request's extensions during the walk, so they are complete only
                // after the last unit; the header cannot be written earlier.
                merge_header_unit(unit, request.extensions);
                return true;
            }
            std::string unit_id;
            if (!read_text(key, unit_id)) return false;
            request.units.emplace_back(std::move(unit_id), std::move(unit));
            return true;
        });
        if (!read) return nullptr;
        // The request holds no Python object, which is what allows the lock to be released. It is
        // moved into the writer and must not be used afterwards. count_or_raise runs once the lock
        // is held again, as it creates Python objects.
        return count_or_raise(without_gil([&] { return po::write_po_document(std::move(request)); }));
    });
}

}  // namespace

// The default shown for mode repeats the one in export_base_po and must be changed together with
// it.
PyMethodDef k_export_base_po_def = {
    "export_base_po",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(export_base_po)),
    METH_FASTCALL | METH_KEYWORDS,
    "export_base_po(document, target_path, mode=\"auto\")\n--\n\n",
};

}  // namespace vemra::py
