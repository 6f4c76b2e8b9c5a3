// The document exports hold the interpreter lock for the whole call: they
// read one unit from Python, convert it, and write it before the next.
// Only the current unit's native records live in memory. The file is written
// under a temporary name and replaces the target only when it is whole.
#include "export_interchange.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "from_python.hpp"
#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/core/replacement.hpp"
#include "vemra/core/text.hpp"
#include "vemra/interchange/errors.hpp"
#include "vemra/interchange/export_units.hpp"
#include "vemra/interchange/output.hpp"
#include "vemra/interchange/unit_writer.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::interchange;
namespace {

// The datatype written when the first unit brings no "data_type" extension, or when there is no
// unit.
constexpr std::string_view k_plaintext = "plaintext";

// Returns None (a new reference).
PyObject* declined() { Py_RETURN_NONE; }

// The result is false in every case, so that a caller can raise and report failure in one
// expression, as in `written || raise(...)`.
bool raise(const core::Error& error) {
    set_python_error(error);
    return false;
}

// Where a key occurs twice among the pairs, the later text wins. The map also puts the keys in
// sorted order, whatever order the pairs came in.
bool extensions_map(PyObject* value, std::map<std::string, std::string>& out) {
    NativeExtensions pairs;
    if (!extensions_to_native(value, "extensions", pairs)) return false;
    for (auto& [key, text] : pairs) out.insert_or_assign(std::move(key), std::move(text));
    return true;
}

// The document's header attributes in their fixed order; locales as given.
bool read_document_header(PyObject* document, InterchangeHeader& out) {
    // An empty source locale leaves the header's optional unset, and both exports decline a header
    // without one.
    std::string source_locale;
    if (!text_attribute(document, "source_locale", source_locale)) return false;
    if (!source_locale.empty()) out.source_locale = std::move(source_locale);
    // The reads stop at the first attribute that fails, with that attribute's exception pending.
    if (!text_attribute(document, "format_version", out.version) ||
        !optional_text_attribute(document, "target_locale", out.target_locale) ||
        !optional_text_attribute(document, "source_language", out.source_language) ||
        !optional_text_attribute(document, "target_language", out.target_language) ||
        !text_sequence_attribute(document, "target_locales", out.target_locales) ||
        !text_sequence_attribute(document, "target_languages", out.target_languages) ||
        !text_attribute(document, "export_origin", out.export_origin) ||
        !text_attribute(document, "export_timestamp", out.export_timestamp)) {
        return false;
    }
    ObjectRef extensions = ObjectRef::steal(PyObject_GetAttrString(document, "extensions"));
    return extensions && extensions_map(extensions.get(), out.extensions);
}

// The datatype of an XLIFF file: the first unit's "data_type" extension.
bool first_unit_datatype(PyObject* data, std::string& out) {
    // The default is set first, so an empty dict and a unit without the extension both end with a
    // usable value.
    out.assign(k_plaintext);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (!PyDict_Next(data, &position, &key, &value)) return true;
    // PyDict_Next gives borrowed pointers, and reading an attribute may run Python code that
    // changes the dict, so the unit is put into an ObjectRef before its extensions are read.
    ObjectRef unit = ObjectRef::borrow(value);
    ObjectRef extensions = ObjectRef::steal(PyObject_GetAttrString(unit.get(), "extensions"));
    std::map<std::string, std::string> map;
    if (!extensions || !extensions_map(extensions.get(), map)) return false;
    auto found = map.find("data_type");
    if (found != map.end()) out = found->second;
    return true;
}

bool write_record(InterchangeOutput& output, const InterchangeUnit& record, const InterchangeHeader& header) {
    Status written = write_interchange_unit(output, record, true, header);
    return written || raise(written.error());
}

// An export in progress under a temporary name beside its target, moved over
// the target only by `finish`: a declined or failed export leaves the target
// as it was and nothing beside it.
struct ReplacingOutput {
    // Members are destroyed in reverse order, so the open output goes before the replacement that
    // stands for the temporary name. Swapping the two would turn that round.
    PendingReplacement replacement;
    InterchangeOutput output;
};

// Reserves the temporary name, opens a file there and writes the document head. A failure at any
// step raises and returns nothing; what was already set up is undone by the destructors of the
// locals.
std::optional<ReplacingOutput> open_output(const std::string& path, Format format, const InterchangeHeader& header,
                                           std::string_view datatype) {
    auto reserved = PendingReplacement::reserve(path);
    if (!reserved) {
        // The message names the target the caller asked for, not the temporary name, which would
        // mean nothing to them.
        raise(io_error(reserved.error(), path));
        return std::nullopt;
    }
    PendingReplacement replacement = std::move(reserved).value();
    auto writer = open_interchange_output(replacement.path());
    if (!writer) {
        raise(writer.error());
        return std::nullopt;
    }
    auto output = write_interchange_head(std::move(writer).value(), format, header, datatype);
    if (!output) {
        raise(output.error());
        return std::nullopt;
    }
    return ReplacingOutput{std::move(replacement), std::move(output).value()};
}

// Takes the output by value, so it ends here whatever happens. The document must be finished
// before the commit, or an incomplete file would take the place of the target; a failure to finish
// returns before the commit.
PyObject* finish(ReplacingOutput output, const std::string& path, std::uint64_t count) {
    Status finished = finish_interchange(std::move(output.output));
    if (!finished) {
        raise(finished.error());
        return nullptr;
    }
    auto committed = output.replacement.commit();
    if (!committed) {
        raise(io_error(committed.error(), path));
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(count);
}

// `document` is borrowed from the call's arguments and valid as long as the call runs; the path is
// a copy.
struct ExportArguments {
    PyObject* document = nullptr;
    std::string target_path;
    Format format = Format::tmx;
};

// The order matches the slots that read_export_arguments reads: 0 is the document, 1 the path, 2
// the format. Both exports share it.
constexpr const char* k_names[] = {"document", "target_path", "output_format"};

// `out` is filled only after every check has passed. A wrong format name is reported after a wrong
// path, whichever export is called.
bool read_export_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           ExportArguments& out) {
    PyObject* bound[3];
    if (!bind_vector(signature, args, nargs, kwnames, bound)) return false;
    std::string_view path;
    std::string_view format_name;
    if (!path_argument("target_path", bound[1], path) || !text_argument("output_format", bound[2], format_name)) {
        return false;
    }
    auto format = parse_format(format_name);
    if (!format) return raise(format.error());
    out.document = bound[0];
    out.target_path.assign(path);
    out.format = format.value();
    return true;
}

constexpr Signature k_base_signature = {"export_base_interchange", k_names, 3, 3};

// Ends in one of three ways: the number of units written, None when the document is declined, or
// null with an exception set. The document is not consumed by being read, so a decline is still
// possible in the middle of the units.
PyObject* export_base_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        ExportArguments arguments;
        if (!read_export_arguments(k_base_signature, args, nargs, kwnames, arguments)) return nullptr;
        const bool xliff = arguments.format == Format::xliff;
        InterchangeHeader header;
        if (!read_document_header(arguments.document, header)) return nullptr;
        const bool office_without_targets = header.target_locales.empty() && is_office_document(header);
        // Two target locales decline in either format. With no target_locale, TMX goes on, while
        // XLIFF goes on only for an Office document that lists no target locales.
        if (!header.source_locale || header.target_locales.size() > 1 ||
            (xliff && !header.target_locale && !office_without_targets)) {
            return declined();
        }
        ObjectRef data = ObjectRef::steal(PyObject_GetAttrString(arguments.document, "data"));
        // The PyDict macro and iteration below do not check the type themselves, so anything but a
        // dict has to be refused here.
        if (!data || !require_dict(data.get(), "BaseStructure.data")) return nullptr;
        std::string datatype;
        // The datatype belongs to the file's head, which is written before the units, so the first
        // unit is looked at ahead of the loop.
        if (xliff && !first_unit_datatype(data.get(), datatype)) return nullptr;
        // Checked before the output is opened, so that this decline creates no file.
        if (!header_is_xml_safe(header) || !xml::is_xml_text(datatype)) return declined();

        std::optional<ReplacingOutput> output = open_output(arguments.target_path, arguments.format, header, datatype);
        if (!output) return nullptr;
        std::uint64_t count = 0;
        // Kept for comparison in the loop, which must notice when the dict grows or shrinks under
        // it.
        const Py_ssize_t size = PyDict_GET_SIZE(data.get());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(data.get(), &position, &key, &value)) {
            ObjectRef held_key = ObjectRef::borrow(key);
            ObjectRef held_value = ObjectRef::borrow(value);
            std::string unit_id;
            NativeUnit unit;
            if (!read_text(held_key.get(), unit_id) || !data_to_export_unit(held_value.get(), unit)) return nullptr;
            // Reading a unit may run Python code that changes the dict, and PyDict_Next cannot go
            // on reliably after entries are added or removed. The error has the wording Python
            // uses for its own loops. A value replaced under an existing key leaves the size alone
            // and does not stop the export.
            if (PyDict_GET_SIZE(data.get()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                return nullptr;
            }
            std::optional<InterchangeUnit> record =
                build_export_unit(std::move(unit_id), std::move(unit), header, arguments.format);
            // Returning here drops the output without a commit. If the third unit cannot be
            // written, the two before it vanish with the temporary file and the target stays as it
            // was.
            if (!record || !unit_is_xml_safe(*record)) return declined();
            if (!write_record(output->output, *record, header)) return nullptr;
            ++count;
        }
        return finish(std::move(*output), arguments.target_path, count);
    });
}

// The datatype travels beside the record because the first unit's value goes into the file's head;
// those of later units are read but not written from here.
struct StreamUnit {
    InterchangeUnit record;
    std::string datatype;
};

// One (unit_id, Data) item of a streamed Office document as its record,
// not yet checked for XML 1.0 characters.
bool stream_item_unit(PyObject* item, const InterchangeHeader& header, StreamUnit& out) {
    // Tuple subclasses such as named tuples pass, but a list of two does not. The check must come
    // first, as the item macros below test neither type nor length.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_ValueError, "Office stream items must be (unit_id, Data) tuples");
        return false;
    }
    std::string unit_id;
    NativeUnit unit;
    if (!read_text(PyTuple_GET_ITEM(item, 0), unit_id) || !data_to_export_unit(PyTuple_GET_ITEM(item, 1), unit)) {
        return false;
    }
    // Read before the unit is moved into build_export_unit. The first "data_type" entry decides.
    out.datatype.assign(k_plaintext);
    for (const auto& [key, value] : unit.extensions) {
        if (key == "data_type") {
            out.datatype = value;
            break;
        }
    }
    // Made now because unit_id is moved away on the next line, and the error text below still
    // needs it.
    const std::string quoted = quote_for_message(unit_id);
    std::optional<InterchangeUnit> record = build_export_unit(std::move(unit_id), std::move(unit), header, Format::xliff);
    if (!record) {
        set_error_text(PyExc_ValueError, "Office unit " + quoted + " cannot be represented by the native XLIFF exporter");
        return false;
    }
    out.record = std::move(*record);
    return true;
}

// The stream's XML 1.0 check of one unit; for the first unit it follows the
// check of the file's datatype, which the unit's extensions carry too.
bool stream_unit_is_xml_safe(const StreamUnit& unit) {
    if (unit_is_xml_safe(unit.record)) return true;
    set_error_text(PyExc_ValueError,
                   "Office unit " + quote_for_message(unit.record.unit_id) + " contains a character not permitted in XML 1.0");
    return false;
}

constexpr Signature k_stream_signature = {"export_stream_interchange", k_names, 3, 3};

// Pulls the first item before opening the output, since its datatype goes into the head, then
// writes each unit before asking for the next. Declining is possible only while no item has been
// taken: a caller falling back to another path would find the iterator already advanced.
PyObject* export_stream_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        ExportArguments arguments;
        if (!read_export_arguments(k_stream_signature, args, nargs, kwnames, arguments)) return nullptr;
        InterchangeHeader header;
        if (!read_document_header(arguments.document, header)) return nullptr;
        // One target locale without a target_locale declines, but no target locales at all is
        // accepted. This test must stay ahead of the first read of the items.
        if (arguments.format != Format::xliff || !is_office_document(header) || !header.source_locale ||
            header.target_locales.size() > 1 || (header.target_locales.size() == 1 && !header.target_locale) ||
            !header_is_xml_safe(header)) {
            return declined();
        }
        // From here on the items are consumed: every failure is raised.
        ObjectRef items = ObjectRef::steal(PyObject_GetAttrString(arguments.document, "items"));
        if (!items) return nullptr;
        ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(items.get()));
        if (!iterator) return nullptr;
        ObjectRef first = ObjectRef::steal(PyIter_Next(iterator.get()));
        // PyIter_Next returns null both at the end and on an error; only the pending exception
        // tells them apart.
        if (!first && PyErr_Occurred() != nullptr) return nullptr;
        std::optional<StreamUnit> unit;
        if (first) {
            unit.emplace();
            if (!stream_item_unit(first.get(), header, *unit)) return nullptr;
        }
        // A copy, because the loop refills `unit`. An empty stream is no error: it gives a file
        // with the default datatype and no units, and the count 0.
        const std::string datatype = unit ? unit->datatype : std::string(k_plaintext);
        if (!xml::is_xml_text(datatype)) {
            PyErr_SetString(PyExc_ValueError, "Office XLIFF datatype contains a character not permitted in XML 1.0");
            return nullptr;
        }
        if (unit && !stream_unit_is_xml_safe(*unit)) return nullptr;
        std::optional<ReplacingOutput> output = open_output(arguments.target_path, Format::xliff, header, datatype);
        if (!output) return nullptr;
        std::uint64_t count = 0;
        // `unit` is never emptied, so the condition only matters for an empty stream; otherwise
        // the loop ends at the break. With two items it writes the first, fetches and checks the
        // second, writes it, finds no third and leaves with a count of 2.
        while (unit) {
            if (!write_record(output->output, unit->record, header)) return nullptr;
            ++count;
            ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()));
            if (!item) {
                if (PyErr_Occurred() != nullptr) return nullptr;
                break;
            }
            // The same StreamUnit is filled again for each item, so the previous record must be
            // written by now. A bad item ends the call before the commit, and the units already
            // written are discarded.
            if (!stream_item_unit(item.get(), header, *unit) || !stream_unit_is_xml_safe(*unit)) return nullptr;
        }
        return finish(std::move(*output), arguments.target_path, count);
    });
}

}  // namespace

PyMethodDef k_export_base_interchange_def = {
    "export_base_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(export_base_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "export_base_interchange(document, target_path, output_format)\n--\n\n",
};

PyMethodDef k_export_stream_interchange_def = {
    "export_stream_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(export_stream_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "export_stream_interchange(document, target_path, output_format)\n--\n\n",
};

}  // namespace vemra::py
