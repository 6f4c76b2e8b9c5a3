// Encoding labels and the decoders behind them: the core's ICU decoder,
// opened by the standard's encoding names, and x-user-defined, which ICU lacks.
#include "vemra/xml/encoding.hpp"

#include <algorithm>
#include <utility>

#include "vemra/core/text.hpp"
#include "vemra/core/transcode.hpp"
#include "vemra/xml/detail/encoding_labels.hpp"

namespace vemra::xml {

namespace {

bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The converter for each name where ICU's converter of the same name is not
// the decoder the standard describes; names the standard maps to its
// "replacement" decoder are refused.
struct ConverterName {
    std::string_view encoding;
    const char* converter;  // null: not supported
};
constexpr ConverterName k_converter_names[] = {
    {"big5", "big5-hkscs"},       {"euc-kr", "windows-949"}, {"gbk", "gb18030"},
    {"hz-gb-2312", nullptr},      {"iso-2022-kr", nullptr},  {"iso-8859-8-i", "iso-8859-8"},
    {"utf-16be", "UTF-16BE"},     {"utf-16le", "UTF-16LE"},
};

// x-user-defined: ASCII as it is, every other byte to U+F780 + (byte - 0x80).
class UserDefinedDecoder final : public core::DecodingSource {
public:
    using core::DecodingSource::DecodingSource;

private:
    void convert(const char* bytes, std::size_t length, bool) override {
        for (std::size_t i = 0; i < length; ++i) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b < 0x80) {
                out_ += static_cast<char>(b);
            } else {
                core::append_utf8(out_, 0xF780 + (b - 0x80u));
            }
        }
    }
};

std::string unsupported(std::string_view encoding) {
    return "XML encoding \"" + std::string(encoding) + "\" is not supported";
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) noexcept {
    while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
    char lowered[64];
    if (label.empty() || label.size() > sizeof lowered) return std::nullopt;
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view key(lowered, label.size());
    const detail::EncodingLabel* begin = detail::k_encoding_labels;
    const detail::EncodingLabel* end = begin + detail::k_encoding_label_count;
    const auto* found = std::lower_bound(begin, end, key, [](const detail::EncodingLabel& entry, std::string_view k) {
        return entry.label < k;
    });
    if (found == end || found->label != key) return std::nullopt;
    return found->name;
}

bool is_ascii_compatible(std::string_view encoding) noexcept {
    return encoding != k_utf16le && encoding != k_utf16be;
}

core::Result<std::unique_ptr<core::InputSource>, std::string> make_decoder(
    std::string_view encoding, std::string prefix, std::unique_ptr<core::InputSource> inner) {
    if (encoding == "x-user-defined") {
        return std::unique_ptr<core::InputSource>(new UserDefinedDecoder(std::move(prefix), std::move(inner)));
    }
    std::string_view converter_name = encoding;
    for (const ConverterName& entry : k_converter_names) {
        if (entry.encoding == encoding) {
            if (entry.converter == nullptr) return core::err(unsupported(encoding));
            converter_name = entry.converter;
        }
    }
    auto decoder = core::make_icu_decoder(converter_name, std::move(prefix), std::move(inner));
    if (!decoder) return core::err(unsupported(encoding));
    return decoder;
}

}  // namespace vemra::xml
