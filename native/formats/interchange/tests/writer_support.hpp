// What the writer tests share: the whole file an export gives with the head
// and tail around what a test writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vemra/interchange/output.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::interchange::test {

using test_support::TempFile;

// Leaving out the target gives a header without a target locale, which is not the same as one with
// an empty string.
inline core::InterchangeHeader header_with(std::optional<std::string> source, std::optional<std::string> target = {}) {
    core::InterchangeHeader header;
    header.source_locale = std::move(source);
    header.target_locale = std::move(target);
    return header;
}

using Units = std::function<core::Status(InterchangeOutput&)>;

// The whole file an export of `units` gives, or "error: <text>|" followed by
// what the file holds after the failure.
inline std::string export_bytes(Format format, const core::InterchangeHeader& header, const Units& units = {},
                                std::string_view datatype = "plaintext") {
    TempFile path;
    // Stays empty on success, so the result is then the file's bytes alone, and callers can tell a
    // failure by the "error: " prefix.
    std::string failure;
    {
        // The writer and the output live only in this block. They are destroyed before the file is
        // read below, so the read sees it as the export left it.
        auto writer = open_interchange_output(path.path());
        EXPECT_TRUE(writer.ok());
        auto output = write_interchange_head(std::move(writer).value(), format, header, datatype);
        // When the head fails, `units` is never called.
        if (!output) {
            failure = "error: " + output.error().text() + "|";
        } else {
            // An empty `units` counts as success, which gives a file of just head and tail.
            core::Status written = units ? units(output.value()) : core::Status();
            if (!written) {
                failure = "error: " + written.error().text() + "|";
            } else {
                // Reached only after `units` succeeded, so a file whose unit failed has no closing
                // tags after the partial content.
                core::Status finished = finish_interchange(std::move(output).value());
                if (!finished) failure = "error: " + finished.error().text() + "|";
            }
        }
    }
    return failure + path.bytes();
}

inline constexpr std::string_view k_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Matches a header with source "en". The target locale does not appear in it, and the default
// datatype "plaintext" shows here as "text".
inline const std::string k_tmx_head = std::string(k_decl) +
                                      "<tmx version=\"1.4\"><header creationtool=\"vemra\" "
                                      "creationtoolversion=\"0.1\" segtype=\"sentence\" o-tmf=\"vemra\" "
                                      "adminlang=\"en\" srclang=\"en\" datatype=\"text\"></header><body>";
inline const std::string k_tmx_tail = "</body></tmx>\n";
// Matches header_with("en", "de") and the default datatype; any other locales or datatype need
// their own expected head.
inline const std::string k_xliff_head = std::string(k_decl) +
                                        "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                                        "<file original=\"vemra\" datatype=\"plaintext\" source-language=\"en\" "
                                        "target-language=\"de\"><header/><body>";
inline const std::string k_xliff_tail = "</body></file></xliff>\n";

}  // namespace vemra::interchange::test
