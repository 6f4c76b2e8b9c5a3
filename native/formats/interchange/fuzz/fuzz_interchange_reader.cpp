// Fuzz target: the whole TMX/XLIFF read of a file holding the input, in the
// format, mode and read size its first three bytes pick.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "vemra/core/temp_file.hpp"
#include "vemra/interchange/reader.hpp"

// Writes the input after its three option bytes to an anonymous file, opens that file by path and
// pulls record batches until one is empty or reports an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vemra::interchange;
    if (size < 3) return 0;
    ReadOptions options;
    options.format = data[0] % 2 == 0 ? Format::tmx : Format::xliff;
    // Bit 7 sets strict apart from the mode: 0x00 and 0x81 both give mode 0.
    options.mode = static_cast<ReadMode>(data[1] % 3);
    options.strict = (data[1] & 0x80) != 0;
    // The range is 1 to 64, never zero.
    options.read_size = 1 + data[2] % 64;
    if ((data[0] & 0x02) != 0) options.target_language = "de";
    auto fd = vemra::core::create_anonymous_file();
    if (!fd) return 0;
    const char* body = reinterpret_cast<const char*>(data + 3);
    std::size_t left = size - 3;
    while (left > 0) {
        // A write may be partial, so the loop advances by n.
        ssize_t n = ::write(fd.value(), body, left);
        if (n <= 0) break;
        body += n;
        left -= static_cast<std::size_t>(n);
    }
    // The descriptor must stay open while this path is opened.
    const std::string path = "/proc/self/fd/" + std::to_string(fd.value());
    auto parser = open_interchange_read(path, options);
    if (parser) {
        while (true) {
            RecordBatch batch = read_interchange_records(parser.value(), 1 + data[2] % 5);
            if (batch.error || batch.units.empty()) break;
        }
    }
    ::close(fd.value());
    return 0;
}
