// What the line format's tests share beyond the test support of every suite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vemra/line/reader.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::line::testing {

using test_support::k_batch_sizes;
using test_support::k_read_sizes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The smallest valid preamble (four lines).
inline const std::string k_head = "@vemra 1\ndocument {\n  source_locale = \"en\"\n}\n";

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
    for (std::size_t buffer : k_read_sizes) {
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
