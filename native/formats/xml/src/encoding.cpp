// Encoding labels and the decoders behind them: ICU's converters, opened by
// the standard's encoding names, and x-user-defined, which ICU lacks.
#include "vemra/xml/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/xml/detail/encoding_labels.hpp"

namespace vemra::xml {

namespace {

constexpr std::size_t k_raw_chunk_bytes = 65536;
constexpr std::size_t k_pivot_units = 16384;
constexpr char k_invalid_marker = static_cast<char>(0xFF);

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

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using ConverterHandle = std::unique_ptr<UConverter, ConverterCloser>;

// Appends UTF-16 code units as UTF-8; a lone surrogate becomes the marker.
class Utf16ToUtf8 {
public:
    void append(std::string& out, const UChar* units, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t unit = units[i];
            if (high_ != 0) {
                std::uint32_t high = std::exchange(high_, 0);
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    put(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    continue;
                }
                out += k_invalid_marker;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                high_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += k_invalid_marker;
            } else {
                put(out, unit);
            }
        }
    }
    void finish(std::string& out) {
        if (std::exchange(high_, 0) != 0) out += k_invalid_marker;
    }

private:
    static void put(std::string& out, std::uint32_t cp) { core::append_utf8(out, cp); }
    std::uint32_t high_ = 0;
};

// The common part: raw bytes in (prefix first), UTF-8 out.
class Decoder : public core::InputSource {
public:
    Decoder(std::string prefix, std::unique_ptr<core::InputSource> inner)
        : inner_(std::move(inner)), raw_(std::move(prefix)), raw_len_(raw_.size()) {}

    core::Result<std::size_t, int> read(char* buffer, std::size_t capacity) override {
        while (out_pos_ == out_.size()) {
            out_.clear();
            out_pos_ = 0;
            if (finished_) return std::size_t{0};
            if (raw_pos_ == raw_len_ && !inner_done_) {
                raw_.resize(k_raw_chunk_bytes);
                auto n = inner_->read(raw_.data(), raw_.size());
                if (!n) return core::err(n.error());
                raw_pos_ = 0;
                raw_len_ = n.value();
                if (raw_len_ == 0) inner_done_ = true;
            }
            bool last = inner_done_;
            convert(raw_.data() + raw_pos_, raw_len_ - raw_pos_, last);
            raw_pos_ = raw_len_;
            if (last) finished_ = true;
        }
        std::size_t n = std::min(capacity, out_.size() - out_pos_);
        std::copy_n(out_.data() + out_pos_, n, buffer);
        out_pos_ += n;
        return n;
    }

protected:
    // Converts all of `bytes` into out_; `last` marks the end of the input.
    virtual void convert(const char* bytes, std::size_t length, bool last) = 0;
    std::string out_;

private:
    std::unique_ptr<core::InputSource> inner_;
    std::string raw_;
    std::size_t raw_pos_ = 0;
    std::size_t raw_len_ = 0;
    std::size_t out_pos_ = 0;
    bool inner_done_ = false;
    bool finished_ = false;
};

class IcuDecoder final : public Decoder {
public:
    IcuDecoder(ConverterHandle converter, std::string prefix, std::unique_ptr<core::InputSource> inner)
        : Decoder(std::move(prefix), std::move(inner)), converter_(std::move(converter)), pivot_(k_pivot_units) {}

private:
    void convert(const char* bytes, std::size_t length, bool last) override {
        const char* source = bytes;
        const char* source_end = bytes + length;
        while (true) {
            UChar* target = pivot_.data();
            const char* before = source;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(converter_.get(), &target, pivot_.data() + pivot_.size(), &source, source_end, nullptr,
                           last, &status);
            utf16_.append(out_, pivot_.data(), static_cast<std::size_t>(target - pivot_.data()));
            if (status == U_BUFFER_OVERFLOW_ERROR) continue;
            if (U_FAILURE(status)) {
                // The offending bytes are consumed; the conversion goes on after them.
                utf16_.finish(out_);
                out_ += k_invalid_marker;
                bool stuck = source == before && target == pivot_.data();
                if (stuck || (source == source_end && !last)) return;
                continue;
            }
            if (last) utf16_.finish(out_);
            return;
        }
    }

    ConverterHandle converter_;
    std::vector<UChar> pivot_;
    Utf16ToUtf8 utf16_;
};

// x-user-defined: ASCII as it is, every other byte to U+F780 + (byte - 0x80).
class UserDefinedDecoder final : public Decoder {
public:
    using Decoder::Decoder;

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
    std::string converter_name(encoding);
    for (const ConverterName& entry : k_converter_names) {
        if (entry.encoding == encoding) {
            if (entry.converter == nullptr) return core::err(unsupported(encoding));
            converter_name = entry.converter;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    ConverterHandle converter(ucnv_open(converter_name.c_str(), &status));
    if (U_FAILURE(status) || !converter) return core::err(unsupported(encoding));
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return core::err(unsupported(encoding));
    return std::unique_ptr<core::InputSource>(new IcuDecoder(std::move(converter), std::move(prefix), std::move(inner)));
}

}  // namespace vemra::xml
