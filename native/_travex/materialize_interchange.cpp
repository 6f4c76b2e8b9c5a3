// materialize_interchange: the streaming reader in batches of 256, plain
// records turned into Data objects; declines (None) for complex units and
// for XLIFF that holds more than one target language.
#include "materialize_interchange.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "errors.hpp"
#include "interchange_arguments.hpp"
#include "support/binder.hpp"
#include "support/gil.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "to_python.hpp"
#include "vemra/interchange/reader.hpp"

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

// The unit of one plain record; false when the record cannot be one (an
// XLIFF unit with more than one target).
bool record_to_unit(InterchangeUnit& record, Format format, const std::optional<std::string>& domain, NativeUnit& out) {
    out.extensions = std::move(record.extensions);
    bool has_unit_id = false;
    for (auto& [key, value] : out.extensions) {
        if (key == "unit_id") has_unit_id = true;
        if (domain && key == "domain") value = *domain;
    }
    if (!has_unit_id) out.extensions.emplace_back("unit_id", record.unit_id);
    if (domain && !std::any_of(out.extensions.begin(), out.extensions.end(), [](const auto& p) { return p.first == "domain"; })) {
        out.extensions.emplace_back("domain", *domain);
    }
    std::optional<NativeStatus> status = parse_status_word(record.status);
    out.status = status.value_or(NativeStatus::unknown);
    out.source = std::move(record.source);
    if (format == Format::xliff) {
        if (record.targets.size() > 1) return false;
        out.target = record.targets.size() == 1 ? std::optional<std::string>(std::move(record.targets[0].second))
                                                : std::move(record.target);
        return true;
    }
    out.target = std::move(record.target);
    for (auto& [locale, text] : record.targets) {
        NativeTarget target;
        if (!text.empty()) target.text = std::move(text);
        out.targets.emplace_back(std::move(locale), std::move(target));
    }
    return true;
}

constexpr const char* k_names[] = {"path", "format_name", "source_language", "target_language", "domain", "mode"};
constexpr Signature k_signature = {"materialize_interchange", k_names, 6, 2};

PyObject* materialize_interchange(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[6];
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string_view> domain_view;
        if (!optional_text_argument("domain", bound[4], domain_view)) return nullptr;
        PyObject* read_bound[5] = {bound[0], bound[1], bound[2], bound[3], bound[5]};
        std::string path;
        ReadOptions options;
        if (!read_arguments(read_bound, path, options)) return nullptr;
        std::optional<std::string> domain;
        if (domain_view && !domain_view->empty()) domain.emplace(*domain_view);

        SignalCheck signals;  // outlives the parser, which keeps it
        options.interrupts = &signals;
        auto opened = without_gil(signals, [&] { return open_interchange_read(path, options); });
        if (signals.raise_pending()) return nullptr;  // a signal handler's exception
        if (!opened.ok()) {
            set_python_error(opened.error(), "reading", path);
            return nullptr;
        }
        InterchangeParser parser = std::move(opened).value();
        std::optional<DataModelClasses> classes = DataModelClasses::load();
        if (!classes) return nullptr;
        ObjectRef data = ObjectRef::steal(PyDict_New());
        if (!data) interpreter_failure("could not create a dict");
        const bool xliff = options.format == Format::xliff;
        while (true) {
            RecordBatch batch =
                without_gil(signals, [&] { return read_interchange_records(parser, k_materialize_batch); });
            if (signals.raise_pending()) return nullptr;
            if (batch.error) {
                set_python_error(*batch.error, "reading", path);
                return nullptr;
            }
            const bool several_targets = xliff && parser.header().target_locales.size() > 1;
            if (batch.units.empty()) {
                if (several_targets) Py_RETURN_NONE;
                return native_header_to_structure(*classes, document_header(parser.header()), data.get()).release();
            }
            if (several_targets) Py_RETURN_NONE;
            for (const InterchangeUnit& record : batch.units) {
                if (record.complex) Py_RETURN_NONE;
            }
            for (InterchangeUnit& record : batch.units) {
                NativeUnit unit;
                if (!record_to_unit(record, options.format, domain, unit)) Py_RETURN_NONE;
                auto [key, object] = native_unit_entry(*classes, record.unit_id, unit);
                if (!object) return nullptr;
                if (PyDict_SetItem(data.get(), key.get(), object.get()) < 0) return nullptr;
            }
        }
    });
}

}  // namespace

PyMethodDef k_materialize_interchange_def = {
    "materialize_interchange",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(materialize_interchange)),
    METH_FASTCALL | METH_KEYWORDS,
    "materialize_interchange(path, format_name, source_language=None, target_language=None, domain=None, "
    "mode=\"full\")\n--\n\n",
};

}  // namespace vemra::py
