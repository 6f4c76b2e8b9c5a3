/*
 * Turns bound Python arguments into the native values that a read needs. Text is examined through
 * string views and copied into owned strings once accepted, so the results do not depend on the
 * Python objects. An omitted mode or batch size arrives as null and keeps its default.
 */
#include "interchange_arguments.hpp"

#include <optional>
#include <string_view>

#include "errors.hpp"
#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "vemra/core/batch.hpp"

namespace vemra::py {

bool read_arguments(PyObject* const* bound, std::string& path, interchange::ReadOptions& options) {
    std::string_view path_view;
    std::string_view format_name;
    std::optional<std::string_view> source_language;
    std::optional<std::string_view> target_language;
    std::string_view mode = "full";
    if (!path_argument("path", bound[0], path_view) || !text_argument("format_name", bound[1], format_name) ||
        !optional_text_argument("source_language", bound[2], source_language) ||
        !optional_text_argument("target_language", bound[3], target_language) ||
        (bound[4] != nullptr && !text_argument("mode", bound[4], mode))) {
        return false;
    }
    auto format = interchange::parse_format(format_name);
    if (!format) {
        set_python_error(format.error());
        return false;
    }
    auto read_mode = interchange::parse_read_mode(mode);
    if (!read_mode) {
        set_python_error(read_mode.error());
        return false;
    }
    // The outputs are written only from here on, so a refused argument leaves path and options as
    // the caller passed them.
    path.assign(path_view);
    options.format = format.value();
    options.mode = read_mode.value();
    if (source_language) options.source_language.emplace(*source_language);
    if (target_language) options.target_language.emplace(*target_language);
    return true;
}

bool domain_argument(PyObject* value, std::optional<std::string>& out) {
    std::optional<std::string_view> domain;
    if (!optional_text_argument("domain", value, domain)) return false;
    if (domain && !domain->empty()) out.emplace(*domain);
    return true;
}

bool batch_size_argument(PyObject* value, std::size_t& out) noexcept {
    // Omitted: out keeps the default the caller stored in it.
    if (value == nullptr) return true;
    ObjectRef index = ObjectRef::steal(PyNumber_Index(value));
    if (!index) return false;
    int overflow = 0;
    long long converted = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is also a legitimate result, so only a set exception tells failure from the number -1.
    if (converted == -1 && PyErr_Occurred() != nullptr) return false;
    // The test for values below 1 comes first, so the unsigned cast never sees a negative number.
    // For example, -3, 0 and 2**70 all give 0, and the call still returns true.
    if (overflow != 0 || converted < 1 || static_cast<unsigned long long>(converted) > core::k_max_batch_size) {
        out = 0;
    } else {
        out = static_cast<std::size_t>(converted);
    }
    return true;
}

}  // namespace vemra::py
