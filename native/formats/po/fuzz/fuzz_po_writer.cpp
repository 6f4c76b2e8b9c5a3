// Fuzz target: arbitrary bytes read as PO, written back by the PO writer,
// and that output read and written twice more. The first write settles the
// header (its fixed fields join the sorted metadata) and the entry numbers
// (obsolete entries are dropped); from then on a read gives the same units
// and a write the same bytes: what the writer emits, the reader takes back
// without loss.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "vemra/po/reader.hpp"
#include "vemra/po/writer.hpp"

namespace {

using namespace vemra;

struct Document {
    core::NativeDocumentHeader header;
    std::vector<core::NativeUnitEntry> units;
};

std::optional<Document> read_all(core::Result<po::PoReader, core::Error> opened) {
    if (!opened) return std::nullopt;
    po::PoReader reader = std::move(opened).value();
    Document document;
    while (true) {
        auto batch = reader.read_batch(64);
        if (!batch) return std::nullopt;
        if (batch.value().empty()) break;
        for (auto& unit : batch.value()) document.units.push_back(std::move(unit));
    }
    document.header = reader.header();
    return document;
}

std::string write_all(Document document, const std::string& path) {
    po::PoExportRequest request;
    request.target_path = path;
    request.units = std::move(document.units);
    request.target_locale = document.header.target_locale;
    request.extensions = std::move(document.header.extensions);
    request.mode = po::PoMode::gettext;
    // The header's metadata JSON comes from the reader, so it always parses.
    if (!po::write_po_document(std::move(request))) std::abort();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string scratch_path() {
    char name[] = "/tmp/vemra-fuzz-po-writer-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::optional<Document> first = read_all(
        po::PoReader::open_bytes("fuzz.po", bytes, std::string("en"), std::string("de"), po::PoMode::gettext));
    if (!first) return 0;
    static const std::string path = scratch_path();
    write_all(std::move(*first), path);
    auto read_back = [] {
        std::optional<Document> document =
            read_all(po::PoReader::open(path, std::string("en"), std::string("de"), po::PoMode::gettext));
        if (!document) std::abort();
        return std::move(*document);
    };
    Document second = read_back();
    const std::vector<core::NativeUnitEntry> second_units = second.units;
    const std::string settled = write_all(std::move(second), path);
    Document third = read_back();
    if (third.units != second_units) std::abort();
    if (write_all(std::move(third), path) != settled) std::abort();
    return 0;
}
