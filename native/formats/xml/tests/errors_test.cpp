// The XML library's errors: how each code is seen, and the messages built here.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vemra/core/input.hpp"
#include "vemra/test_support/support.hpp"
#include "vemra/xml/errors.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xml {
namespace {

using test_support::ErrorCase;

// Runs one test over a table of finished errors, each with the class and text expected of it, so a
// further error code needs only another row. The plain tests below cover what the table does not
// compare: the stored errno and the position worked out from a tokenizer.
class XmlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlErrors, HaveTheirClassAndText) {
    const ErrorCase& c = GetParam();
    EXPECT_TRUE(c.error.in<XmlCode>());
    EXPECT_EQ(c.error.error_class(), c.error_class);
    EXPECT_EQ(c.error.text(), c.text);
}

// The I/O row takes its text from os_error_text() because the system's wording differs between
// platforms. The quote inside the attribute name is expected with a backslash.
INSTANTIATE_TEST_SUITE_P(
    Codes, XmlErrors,
    ::testing::Values(
        ErrorCase{"syntax", syntax_error("mismatched end tag"), core::ErrorClass::invalid_input,
                  "invalid XML: mismatched end tag"},
        ErrorCase{"io", io_error(ENOSPC), core::ErrorClass::os, core::os_error_text(ENOSPC)},
        ErrorCase{"invalid_text", invalid_text_error("XML text", 0x1), core::ErrorClass::invalid_input,
                  "XML text contains U+0001"},
        ErrorCase{"attribute_value", attribute_value_error("unescape", "a\"b", "bare '&'"),
                  core::ErrorClass::invalid_input, "invalid XML: cannot unescape the value of attribute \"a\\\"b\": bare '&'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlErrors, AnIoErrorCarriesItsErrno) { EXPECT_EQ(io_error(EACCES).os_error, EACCES); }

TEST(XmlErrors, AnInvalidByteSequenceNamesTheEncodingAndThePlace) {
    Tokenizer tokenizer(core::make_memory_source("<a>\n  x</a>"));
    ASSERT_TRUE(tokenizer.next());  // <a>
    EXPECT_EQ(invalid_byte_sequence(tokenizer, 6), "invalid utf-8 byte sequence at line 2, column 3");
}

}  // namespace
}  // namespace vemra::xml
