// What the reader classes (Reader, PoReader, VemraReader) share: the binding
// and the method entries of read_batch and close, and the document header as
// their attributes, one table of the header's fields and one getter for all
// of them, the field named by the property's closure. Each class lists the
// fields it has in its own order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"

namespace vemra::py {

inline constexpr const char* k_read_batch_names[] = {"batch_size"};
inline constexpr Signature k_read_batch_signature = {"read_batch", k_read_batch_names, 1, 0};

using FastcallMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The method entries "read_batch($self, batch_size=...)" and "close($self)".
inline PyMethodDef read_batch_method(FastcallMethod read_batch) noexcept {
    return {"read_batch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_batch)),
            METH_FASTCALL | METH_KEYWORDS, "read_batch($self, batch_size=...)\n--\n\n"};
}
inline PyMethodDef close_method(PyCFunction close) noexcept {
    return {"close", close, METH_NOARGS, "close($self)\n--\n\n"};
}

enum class HeaderField : std::uint8_t {
    closed,
    version,  // of the TMX or XLIFF document
    source_locale,
    target_locale,
    target_locales,
    format_version,  // of the package's own format
    export_origin,
    export_timestamp,
    source_language,
    target_language,
    target_languages,
    extensions,
};

inline constexpr std::size_t k_header_field_count = static_cast<std::size_t>(HeaderField::extensions) + 1;

// The attribute names, by field.
inline constexpr const char* k_header_field_names[k_header_field_count] = {
    "closed",         "version",          "source_locale",   "target_locale",
    "target_locales", "format_version",   "export_origin",   "export_timestamp",
    "source_language", "target_language", "target_languages", "extensions",
};

// The getter closures, one per field.
inline constexpr HeaderField k_header_fields[k_header_field_count] = {
    HeaderField::closed,          HeaderField::version,          HeaderField::source_locale,
    HeaderField::target_locale,   HeaderField::target_locales,   HeaderField::format_version,
    HeaderField::export_origin,   HeaderField::export_timestamp, HeaderField::source_language,
    HeaderField::target_language, HeaderField::target_languages, HeaderField::extensions,
};

// A header field as a new object: every read builds it anew from the
// native header. A field the header does not have throws InternalFailure.
ObjectRef header_field_to_python(const core::InterchangeHeader& header, HeaderField field);
ObjectRef header_field_to_python(const core::NativeDocumentHeader& header, HeaderField field);

// The getter of `Class`, which names its NativeObject (`Object`) and tells
// whether its native object is `closed` and what its `header` is.
template <class Class>
PyObject* get_header_field(PyObject* self, void* closure) {
    return guarded_object([&]() -> PyObject* {
        return Class::Object::shared(self, [closure](const auto& native) -> PyObject* {
            const HeaderField field = *static_cast<const HeaderField*>(closure);
            if (field == HeaderField::closed) return PyBool_FromLong(Class::closed(native));
            return header_field_to_python(Class::header(native), field).release();
        });
    });
}

// The properties of `fields` for `Class`, in that order, read-only and
// without documentation, and the closing sentinel.
template <class Class, class... Fields>
constexpr std::array<PyGetSetDef, sizeof...(Fields) + 1> header_properties(Fields... fields) noexcept {
    auto property = [](HeaderField field) -> PyGetSetDef {
        const std::size_t index = static_cast<std::size_t>(field);
        return {k_header_field_names[index], get_header_field<Class>, nullptr, nullptr,
                const_cast<HeaderField*>(&k_header_fields[index])};
    };
    return {property(fields)..., PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}};
}

}  // namespace vemra::py
