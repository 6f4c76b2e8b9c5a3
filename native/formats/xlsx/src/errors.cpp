// The package readers' error category and builders.
#include "vemra/xlsx/errors.hpp"

#include "vemra/core/temp_file.hpp"
#include "vemra/xlsx/shared_strings.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::xlsx {

namespace {

// Builds the readers' errors and later words them: the builders below pair a code with a message,
// and this category derives the class and final text from that code. The malformed prefix is added
// only when the text is asked for, so the stored message stays bare.
class XlsxCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "xlsx"; }
    core::ErrorClass error_class(std::uint8_t code) const noexcept override {
        // Malformed XML and exceeded limits both count as invalid input.
        return static_cast<XlsxCode>(code) == XlsxCode::os ? core::ErrorClass::os : core::ErrorClass::invalid_input;
    }
    std::string text(const core::Error& error) const override {
        if (static_cast<XlsxCode>(error.code) == XlsxCode::malformed) {
            return "XLSX package cannot be read: " + error.message;
        }
        return error.message;
    }
};

}  // namespace

const core::ErrorCategory& error_category(XlsxCode) noexcept {
    // Initialised once, on the first call; every code shares this one object.
    static const XlsxCategory category;
    return category;
}

core::Error malformed_error(std::string message) { return core::Error(XlsxCode::malformed, std::move(message)); }

core::Error row_xml_limit_error() {
    return core::Error(XlsxCode::limit, "XLSX worksheet row exceeds the " + std::to_string(k_max_record_xml_bytes) +
                                            "-byte XML limit");
}

core::Error shared_string_xml_limit_error() {
    return core::Error(XlsxCode::limit, "XLSX shared string exceeds the " +
                                            std::to_string(k_max_shared_string_xml_bytes) + "-byte XML limit");
}

core::Error shared_string_length_error() {
    // The number comes from the constant the reader checks, giving "Excel's 32767-character
    // limit".
    return core::Error(XlsxCode::limit, "XLSX shared string exceeds Excel's " + std::to_string(k_max_cell_characters) +
                                            "-character limit");
}

core::Error spool_error(int error_number) {
    // An anonymous file has no path to report, so the temporary directory stands in.
    return core::os_error_of(XlsxCode::os, error_number, core::temporary_directory());
}

}  // namespace vemra::xlsx
