// The interchange codecs' errors: how each code is seen, and the messages built here.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vemra/interchange/errors.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::interchange {
namespace {

using test_support::ErrorCase;

// Compares ready-built interchange errors with the values callers will see. A parameterised test
// takes one table row per error and checks its code family, class and text; the plain test at the
// end looks at the errno and path fields, which no row covers.
class InterchangeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(InterchangeErrors, HaveTheirClassAndText) {
    const ErrorCase& c = GetParam();
    EXPECT_TRUE(c.error.in<InterchangeCode>());
    EXPECT_EQ(c.error.error_class(), c.error_class);
    EXPECT_EQ(c.error.text(), c.text);
}

// The io_errno row is built with a path, yet expects exactly os_error_text(ENOENT), so text() must
// leave the path out. Each row's name becomes part of a test name, where gtest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, InterchangeErrors,
    ::testing::Values(
        ErrorCase{"message", message_error("PO msgid contains U+0001"), core::ErrorClass::invalid_input,
                  "PO msgid contains U+0001"},
        ErrorCase{"io_errno", io_error(ENOENT, std::string("/nope")), core::ErrorClass::os,
                  core::os_error_text(ENOENT)},
        ErrorCase{"io_text", io_error("failed to fill whole buffer"), core::ErrorClass::os,
                  "failed to fill whole buffer"},
        ErrorCase{"header_limit", header_limit_error(), core::ErrorClass::invalid_input,
                  "document header exceeds the 16777216-byte limit"},
        ErrorCase{"missing_source", missing_source_locale_error("XLIFF"), core::ErrorClass::invalid_input,
                  "XLIFF export requires a source locale"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterchangeErrors, AnIoErrorCarriesItsErrnoAndNamesItsPathWhenGivenOne) {
    const core::Error error = io_error(EACCES, std::string("/root/a.tmx"));
    EXPECT_EQ(error.os_error, EACCES);
    EXPECT_EQ(error.path, "/root/a.tmx");
    // A path that was not given must read as absent, and an error built from text alone must
    // report errno 0.
    EXPECT_FALSE(io_error(EACCES).path);
    EXPECT_EQ(io_error("failed to fill whole buffer").os_error, 0);
}

}  // namespace
}  // namespace vemra::interchange
