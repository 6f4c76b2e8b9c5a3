/*
 * Converts one document header field, chosen by a HeaderField value, to a Python object. One
 * template serves both header types: its switch picks the member, and overloads on that member's
 * C++ type pick the conversion.
 */
#include "reader_class.hpp"

#include <optional>
#include <string>
#include <vector>

#include "to_python.hpp"

namespace vemra::py {
namespace {

ObjectRef value_to_python(const std::string& text) { return text_to_python(text); }
ObjectRef value_to_python(const std::optional<std::string>& text) { return optional_text_to_python(text); }
ObjectRef value_to_python(const std::vector<std::string>& texts) { return text_list_to_python(texts); }

// The interchange header is passed whole, the native one gives only its extensions member; the
// overloads hide this difference from the switch.
ObjectRef extensions_to_python(const core::InterchangeHeader& header) { return header_extensions_to_dict(header); }
ObjectRef extensions_to_python(const core::NativeDocumentHeader& header) {
    return native_extensions_to_dict(header.extensions);
}

template <class Header>
ObjectRef field_to_python(const Header& header, HeaderField field) {
    switch (field) {
        case HeaderField::version:
            // For a header type without this member the access is discarded at compile time, so
            // the template still compiles and the request reaches the throw.
            if constexpr (requires { header.version; }) return value_to_python(header.version);
            break;
        case HeaderField::format_version:
            if constexpr (requires { header.format_version; }) return value_to_python(header.format_version);
            break;
        case HeaderField::source_locale: return value_to_python(header.source_locale);
        case HeaderField::target_locale: return value_to_python(header.target_locale);
        case HeaderField::target_locales: return value_to_python(header.target_locales);
        case HeaderField::export_origin: return value_to_python(header.export_origin);
        case HeaderField::export_timestamp: return value_to_python(header.export_timestamp);
        case HeaderField::source_language: return value_to_python(header.source_language);
        case HeaderField::target_language: return value_to_python(header.target_language);
        case HeaderField::target_languages: return value_to_python(header.target_languages);
        case HeaderField::extensions: return extensions_to_python(header);
        // Being closed is not read from a header, so this case also ends in the throw.
        case HeaderField::closed: break;
    }
    // This is a C++ exception, not a Python error, so it must be caught before control returns to
    // the interpreter.
    throw InternalFailure("unknown header attribute");
}

}  // namespace

ObjectRef header_field_to_python(const core::InterchangeHeader& header, HeaderField field) {
    return field_to_python(header, field);
}

ObjectRef header_field_to_python(const core::NativeDocumentHeader& header, HeaderField field) {
    return field_to_python(header, field);
}

}  // namespace vemra::py
