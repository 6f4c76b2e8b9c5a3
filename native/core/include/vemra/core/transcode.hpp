// Text in another encoding read as UTF-8: a byte source that converts the
// bytes of another source one bufferful at a time, through ICU's converters.
// A character split between two reads is completed by the next, so memory
// stays bounded by the buffers whatever the length of the input.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

// Stands in the UTF-8 output for a byte sequence the encoding does not allow
// (and for a lone UTF-16 surrogate): it is never valid UTF-8, so the text
// holding it fails to decode where it is used.
inline constexpr char k_undecodable_marker = static_cast<char>(0xFF);

// Raw bytes in (`prefix`, bytes already read from `inner`, first), UTF-8 out.
// A decoder says how one run of raw bytes converts.
class DecodingSource : public InputSource {
public:
    DecodingSource(std::string prefix, std::unique_ptr<InputSource> inner,
                   std::size_t chunk_bytes = k_read_buffer_bytes);

    Result<std::size_t, int> read(char* buffer, std::size_t capacity) override;

protected:
    // Converts all of `bytes` into out_; `last` marks the end of the input.
    virtual void convert(const char* bytes, std::size_t length, bool last) = 0;
    std::string out_;

private:
    std::unique_ptr<InputSource> inner_;
    std::string raw_;
    std::size_t chunk_bytes_;
    std::size_t raw_pos_ = 0;
    std::size_t raw_len_ = 0;
    std::size_t out_pos_ = 0;
    bool inner_done_ = false;
    bool finished_ = false;
};

// What ICU knows of an encoding name (its own names and aliases, as IANA and
// iconv spell them): its canonical name, and whether every printable ASCII
// byte, tab, line feed and carriage return read as themselves in it.
struct ConverterInfo {
    std::string name;
    bool ascii_compatible = false;
};
// None when ICU has no converter of that name.
std::optional<ConverterInfo> find_converter(std::string_view name);

// A DecodingSource through ICU's converter `converter_name`; a byte sequence
// the encoding does not allow becomes k_undecodable_marker. None when ICU
// cannot open the converter.
std::unique_ptr<InputSource> make_icu_decoder(std::string_view converter_name, std::string prefix,
                                              std::unique_ptr<InputSource> inner,
                                              std::size_t chunk_bytes = k_read_buffer_bytes);

}  // namespace vemra::core
