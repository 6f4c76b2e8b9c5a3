// The native parse alone, for benchmarks/native_parse.py: reads one TMX,
// XLIFF or PO file into unit records batch by batch and drops each batch, as
// the module's readers do before any Python object is made. Prints one JSON
// line: units, bytes, seconds (of the open and the reads) and peak RSS.
//
//   native-parse tmx|xliff|po FILE [BATCH]
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vemra/interchange/reader.hpp"
#include "vemra/po/reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the exit status, so main can end with `return fail(...)`; the message goes to stderr and
// stdout stays free for the JSON line.
int fail(const std::string& what) {
    std::fprintf(stderr, "native-parse: %s\n", what.c_str());
    return 1;
}

// Units read, or the error's message.
struct Outcome {
    std::size_t units = 0;
    // When set, main reports only this message and drops the units counted so far.
    std::optional<std::string> error;
};

// Errors and the end of input both arrive inside the batch, so each pass checks the two fields.
// The batch is local to the loop body and is freed before the next read, which keeps the peak RSS
// to about one batch of records.
Outcome read_interchange(const std::string& path, vemra::interchange::Format format, std::size_t batch_size) {
    vemra::interchange::ReadOptions options;
    options.format = format;
    auto opened = vemra::interchange::open_interchange_read(path, options);
    if (!opened) return {0, opened.error().message};
    vemra::interchange::InterchangeParser parser = std::move(opened).value();
    Outcome outcome;
    while (true) {
        vemra::interchange::RecordBatch batch = vemra::interchange::read_interchange_records(parser, batch_size);
        // Added before the checks below, because a batch that carries an error or the exhausted
        // flag can hold units too.
        outcome.units += batch.units.size();
        if (batch.error) {
            outcome.error = batch.error->message;
            return outcome;
        }
        if (batch.exhausted) return outcome;
    }
}

Outcome read_po(const std::string& path, std::size_t batch_size) {
    auto opened = vemra::po::PoReader::open(path, std::nullopt, std::nullopt, vemra::po::PoMode::auto_);
    if (!opened) return {0, opened.error().message};
    vemra::po::PoReader reader = std::move(opened).value();
    Outcome outcome;
    while (true) {
        auto batch = reader.read_batch(batch_size);
        if (!batch) {
            outcome.error = batch.error().message;
            return outcome;
        }
        // This reader has no exhausted flag: an empty batch is the end. With full batches of 256,
        // 600 units take four reads: 256, 256, 88 and 0.
        if (batch.value().empty()) return outcome;
        outcome.units += batch.value().size();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return fail("usage: native-parse tmx|xliff|po FILE [BATCH]");
    const std::string_view format = argv[1];
    const std::string path = argv[2];
    // strtoull gives 0 for text that does not start with a number, so the check below refuses that
    // as well as a literal 0.
    const std::size_t batch_size = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 256;
    if (batch_size == 0) return fail("the batch size must be a positive number");
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return fail("cannot stat " + path);

    const Clock::time_point started = Clock::now();
    Outcome outcome;
    if (format == "tmx") {
        outcome = read_interchange(path, vemra::interchange::Format::tmx, batch_size);
    } else if (format == "xliff") {
        outcome = read_interchange(path, vemra::interchange::Format::xliff, batch_size);
    } else if (format == "po") {
        outcome = read_po(path, batch_size);
    } else {
        return fail("unknown format " + std::string(format));
    }
    // The readers are destroyed inside the read functions, so their teardown is timed too; the
    // getrusage call is not.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (outcome.error) return fail(*outcome.error);

    // ru_maxrss is the high-water mark of the whole process, in KiB on Linux, which the peak_kib
    // key relies on.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"units\": %zu, \"bytes\": %lld, \"seconds\": %.6f, \"peak_kib\": %ld}\n", outcome.units,
                static_cast<long long>(info.st_size), seconds, usage.ru_maxrss);
    return 0;
}
