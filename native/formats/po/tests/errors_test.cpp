// The PO codec's errors: how each code is seen outside the native code.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vemra/po/errors.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::po {
namespace {

using test_support::ErrorCase;

// Pins what a caller can read from a PO error: that it belongs to PoCode, its error class and its
// text. One parameterized body runs these checks on each table row. A separate plain test covers
// the errno and path fields, which the table does not compare.
class PoErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PoErrors, HaveTheirClassAndText) {
    const ErrorCase& c = GetParam();
    EXPECT_TRUE(c.error.in<PoCode>());
    EXPECT_EQ(c.error.error_class(), c.error_class);
    EXPECT_EQ(c.error.text(), c.text);
}

// The errno row expects only the system's text for ENOENT: the path handed to io_error does not
// appear in text().
INSTANTIATE_TEST_SUITE_P(
    Codes, PoErrors,
    ::testing::Values(ErrorCase{"message", message_error("PO continuation appears before a field"),
                                core::ErrorClass::invalid_input, "PO continuation appears before a field"},
                      ErrorCase{"io_errno", io_error(ENOENT, std::string("/nope/x.po")), core::ErrorClass::os,
                                core::os_error_text(ENOENT)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoErrors, AnIoErrorCarriesItsErrnoAndNamesItsPathWhenGivenOne) {
    const core::Error error = io_error(EACCES, std::string("/root/a.po"));
    EXPECT_EQ(error.os_error, EACCES);
    EXPECT_EQ(error.path, "/root/a.po");
    // Without a path argument the path stays unset, so a caller has to test it before use.
    EXPECT_FALSE(io_error(EACCES).path);
}

}  // namespace
}  // namespace vemra::po
