// The interchange codecs' errors: how each code is seen, and the messages built here.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vemra/interchange/errors.hpp"

namespace vemra::interchange {
namespace {

struct ErrorCase {
    const char* name;
    core::Error error;
    core::ErrorClass error_class;
    std::string text;
    int os_error;
};

class InterchangeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(InterchangeErrors, HaveTheirClassTextAndErrno) {
    const ErrorCase& c = GetParam();
    EXPECT_TRUE(c.error.in<InterchangeCode>());
    EXPECT_EQ(c.error.error_class(), c.error_class);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.os_error, c.os_error);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InterchangeErrors,
    ::testing::Values(
        ErrorCase{"message", message_error("PO msgid contains U+0001"), core::ErrorClass::invalid_input,
                  "PO msgid contains U+0001", 0},
        ErrorCase{"io_errno", io_error(ENOENT, std::string("/nope")), core::ErrorClass::os,
                  core::os_error_text(ENOENT), ENOENT},
        ErrorCase{"io_text", io_error("failed to fill whole buffer"), core::ErrorClass::os,
                  "failed to fill whole buffer", 0},
        ErrorCase{"header_limit", header_limit_error(), core::ErrorClass::invalid_input,
                  "document header exceeds the 16777216-byte limit", 0},
        ErrorCase{"missing_source", missing_source_locale_error("XLIFF"), core::ErrorClass::invalid_input,
                  "XLIFF export requires a source locale", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterchangeErrors, AnIoErrorNamesItsPathWhenGivenOne) {
    EXPECT_EQ(io_error(EACCES, std::string("/root/a.tmx")).path, "/root/a.tmx");
    EXPECT_FALSE(io_error(EACCES).path);
}

}  // namespace
}  // namespace vemra::interchange
