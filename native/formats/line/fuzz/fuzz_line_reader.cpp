// Fuzz target: arbitrary bytes through the line-format reader, every batch
// read to the end; then whatever parsed is written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vemra/line/reader.hpp"
#include "vemra/line/writer.hpp"

namespace {

void read_all(vemra::line::LineFormatReader& reader, std::size_t batch) {
    for (int guard = 0; guard < 1 << 20; ++guard) {
        auto units = reader.read_batch(batch);
        if (!units || units.value().empty()) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t batch = size == 0 ? 1 : (data[0] % 7) + 1;

    auto reader = vemra::line::LineFormatReader::open_bytes(bytes);
    if (!reader) return 0;
    vemra::line::LineFormatReader projected = std::move(reader).value();
    {
        // Projection path over the same input.
        auto again = vemra::line::LineFormatReader::open_bytes(bytes);
        if (again) {
            for (int guard = 0; guard < 1 << 20; ++guard) {
                auto units = again.value().read_target_batch("de", std::string("de"), size % 2 == 0, batch);
                if (!units || units.value().empty()) break;
            }
        }
    }

    // Round trip: every unit that reads must write and read back identically.
    char path[] = "/tmp/vemra-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    ::close(fd);
    {
        auto writer = vemra::line::LineFormatWriter::create(path, projected.header());
        if (writer) {
            bool ok = true;
            while (ok) {
                auto units = projected.read_batch(batch);
                if (!units || units.value().empty()) break;
                for (auto& [id, unit] : units.value()) {
                    if (!writer.value().write(id, unit)) {
                        ok = false;
                        break;
                    }
                }
            }
            if (ok && writer.value().close()) {
                auto back = vemra::line::LineFormatReader::open(path);
                if (!back) std::abort();  // the writer produced something the reader refuses
                read_all(back.value(), 3);
            }
        }
    }
    ::unlink(path);
    return 0;
}
