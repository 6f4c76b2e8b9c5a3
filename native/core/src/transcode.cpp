// The converting byte source and ICU's converters behind it.
#include "vemra/core/transcode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"

namespace vemra::core {

namespace {

constexpr std::size_t k_pivot_units = 16384;

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using ConverterHandle = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter of that name, stopping at every byte sequence it cannot
// convert; none when ICU has none.
ConverterHandle open_converter(std::string_view name) {
    const std::string terminated(name);
    UErrorCode status = U_ZERO_ERROR;
    ConverterHandle converter(ucnv_open(terminated.c_str(), &status));
    if (U_FAILURE(status) || !converter) return nullptr;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// Appends UTF-16 code units as UTF-8; a lone surrogate becomes the marker.
// Written through a pointer into room made first: this runs on every
// character of a converted file.
class Utf16ToUtf8 {
public:
    void append(std::string& out, const UChar* units, std::size_t count) {
        const std::size_t start = out.size();
        // At most 3 bytes a unit, and one more for a high surrogate left by the last call.
        out.resize(start + count * 3 + 1);
        char* p = out.data() + start;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t unit = units[i];
            if (unit < 0x80 && high_ == 0) {
                *p++ = static_cast<char>(unit);
                continue;
            }
            if (high_ != 0) {
                const std::uint32_t high = std::exchange(high_, 0);
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    p = write_utf8(p, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    continue;
                }
                *p++ = k_undecodable_marker;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                high_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                *p++ = k_undecodable_marker;
            } else {
                p = write_utf8(p, unit);
            }
        }
        out.resize(static_cast<std::size_t>(p - out.data()));
    }
    void finish(std::string& out) {
        if (std::exchange(high_, 0) != 0) out += k_undecodable_marker;
    }

private:
    std::uint32_t high_ = 0;
};

class IcuDecoder final : public DecodingSource {
public:
    IcuDecoder(ConverterHandle converter, std::string prefix, std::unique_ptr<InputSource> inner,
               std::size_t chunk_bytes)
        : DecodingSource(std::move(prefix), std::move(inner), chunk_bytes),
          converter_(std::move(converter)),
          pivot_(k_pivot_units) {}

private:
    void convert(const char* bytes, std::size_t length, bool last) override {
        const char* source = bytes;
        const char* source_end = bytes + length;
        while (true) {
            UChar* target = pivot_.data();
            const char* before = source;
            UErrorCode status = U_ZERO_ERROR;
            // Bytes of a character that the run leaves unfinished stay in
            // the converter until the next run completes them.
            ucnv_toUnicode(converter_.get(), &target, pivot_.data() + pivot_.size(), &source, source_end, nullptr,
                           last, &status);
            utf16_.append(out_, pivot_.data(), static_cast<std::size_t>(target - pivot_.data()));
            if (status == U_BUFFER_OVERFLOW_ERROR) continue;
            if (U_FAILURE(status)) {
                // The offending bytes are consumed; the conversion goes on after them.
                utf16_.finish(out_);
                out_ += k_undecodable_marker;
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

// Whether the bytes of printable ASCII, tab, line feed and carriage return
// convert to those same characters.
bool reads_ascii_as_ascii(UConverter* converter) {
    std::string ascii = "\t\n\r";
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    std::vector<UChar> units(ascii.size() * 2);
    const char* source = ascii.data();
    UChar* target = units.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, ascii.data() + ascii.size(), nullptr,
                   true, &status);
    if (U_FAILURE(status) || static_cast<std::size_t>(target - units.data()) != ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (units[i] != static_cast<UChar>(ascii[i])) return false;
    }
    return true;
}

}  // namespace

DecodingSource::DecodingSource(std::string prefix, std::unique_ptr<InputSource> inner, std::size_t chunk_bytes)
    : inner_(std::move(inner)), raw_(std::move(prefix)), chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)),
      raw_len_(raw_.size()) {}

Result<std::size_t, int> DecodingSource::read(char* buffer, std::size_t capacity) {
    while (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        if (finished_) return std::size_t{0};
        if (raw_pos_ == raw_len_ && !inner_done_) {
            // A long prefix is not kept once converted: the chunk takes its place.
            if (raw_.size() != chunk_bytes_) std::string(chunk_bytes_, '\0').swap(raw_);
            auto n = inner_->read(raw_.data(), raw_.size());
            if (!n) return err(n.error());
            raw_pos_ = 0;
            raw_len_ = n.value();
            if (raw_len_ == 0) inner_done_ = true;
        }
        // A chunk at a time, the prefix too, so that the output stays as small.
        const std::size_t take = std::min(chunk_bytes_, raw_len_ - raw_pos_);
        const bool last = inner_done_ && raw_pos_ + take == raw_len_;
        convert(raw_.data() + raw_pos_, take, last);
        raw_pos_ += take;
        if (last) finished_ = true;
    }
    const std::size_t n = std::min(capacity, out_.size() - out_pos_);
    std::copy_n(out_.data() + out_pos_, n, buffer);
    out_pos_ += n;
    return n;
}

std::optional<ConverterInfo> find_converter(std::string_view name) {
    ConverterHandle converter = open_converter(name);
    if (!converter) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    ConverterInfo info;
    info.name = U_SUCCESS(status) && canonical != nullptr ? canonical : std::string(name);
    info.ascii_compatible = reads_ascii_as_ascii(converter.get());
    return info;
}

std::unique_ptr<InputSource> make_icu_decoder(std::string_view converter_name, std::string prefix,
                                              std::unique_ptr<InputSource> inner, std::size_t chunk_bytes) {
    ConverterHandle converter = open_converter(converter_name);
    if (!converter) return nullptr;
    return std::make_unique<IcuDecoder>(std::move(converter), std::move(prefix), std::move(inner), chunk_bytes);
}

}  // namespace vemra::core
