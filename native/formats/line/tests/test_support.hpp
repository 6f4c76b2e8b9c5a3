// Shared helpers of the core's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "vemra/line/reader.hpp"

namespace vemra::line::testing {

// Batch sizes and read-buffer sizes every read test runs at: buffer and batch
// boundaries are where streaming breaks.
inline const std::vector<std::size_t> k_batch_sizes = {1, 2, 3, 7, 256};
inline const std::vector<std::size_t> k_buffer_sizes = {1, 2, 7, k_read_buffer_bytes};

// The smallest valid preamble (four lines).
inline const std::string k_head = "@vemra 1\ndocument {\n  source_locale = \"en\"\n}\n";

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemra-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ReadOutcome {
    std::vector<NativeUnitEntry> units;
    std::optional<std::string> fault;  // formatted text of the first fault
    std::optional<Error> diagnostic;
};

// Opens `bytes` with a read buffer of `buffer_bytes` and reads every batch;
// collects the units and the first fault.
inline ReadOutcome read_everything(const std::string& bytes, std::size_t batch_size, std::size_t buffer_bytes) {
    ReadOutcome outcome;
    auto reader = LineFormatReader::open_bytes(bytes, ReadOptions{buffer_bytes});
    if (!reader) {
        outcome.fault = reader.error().text();
        outcome.diagnostic = reader.error();
        return outcome;
    }
    while (true) {
        auto batch = reader.value().read_batch(batch_size);
        if (!batch) {
            outcome.fault = batch.error().text();
            outcome.diagnostic = batch.error();
            return outcome;
        }
        if (batch.value().empty()) return outcome;
        if (batch.value().size() > batch_size) std::abort();
        for (auto& unit : batch.value()) outcome.units.push_back(std::move(unit));
    }
}

// The same at every read-buffer size: the outcomes must agree to the byte
// (units, fault text and fault span); the one of the default buffer is returned.
inline ReadOutcome read_everything(const std::string& bytes, std::size_t batch_size) {
    ReadOutcome reference = read_everything(bytes, batch_size, k_read_buffer_bytes);
    for (std::size_t buffer : k_buffer_sizes) {
        if (buffer == k_read_buffer_bytes) continue;
        ReadOutcome other = read_everything(bytes, batch_size, buffer);
        EXPECT_EQ(other.fault, reference.fault) << "read buffer of " << buffer << " bytes";
        EXPECT_TRUE(other.units == reference.units) << "read buffer of " << buffer << " bytes";
        if (other.diagnostic && reference.diagnostic) {
            EXPECT_EQ(other.diagnostic->span.has_value(), reference.diagnostic->span.has_value());
            if (other.diagnostic->span && reference.diagnostic->span) {
                EXPECT_EQ(other.diagnostic->span->start_offset, reference.diagnostic->span->start_offset);
                EXPECT_EQ(other.diagnostic->span->end_offset, reference.diagnostic->span->end_offset);
            }
        }
    }
    return reference;
}

}  // namespace vemra::line::testing
