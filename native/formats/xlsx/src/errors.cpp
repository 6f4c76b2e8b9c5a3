// The worksheet reader's error category and builders.
#include "vemra/xlsx/errors.hpp"

#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::xlsx {

namespace {

class XlsxCategory final : public core::ErrorCategory {
public:
    std::string_view name() const noexcept override { return "xlsx"; }
    core::ErrorClass error_class(std::uint8_t) const noexcept override { return core::ErrorClass::invalid_input; }
    std::string text(const core::Error& error) const override {
        if (static_cast<XlsxCode>(error.code) == XlsxCode::malformed) {
            return "XLSX package cannot be read: " + error.message;
        }
        return error.message;
    }
};

}  // namespace

const core::ErrorCategory& error_category(XlsxCode) noexcept {
    static const XlsxCategory category;
    return category;
}

core::Error malformed_error(std::string message) { return core::Error(XlsxCode::malformed, std::move(message)); }

core::Error row_xml_limit_error() {
    return core::Error(XlsxCode::limit, "XLSX worksheet row exceeds the " + std::to_string(k_max_record_xml_bytes) +
                                            "-byte XML limit");
}

}  // namespace vemra::xlsx
