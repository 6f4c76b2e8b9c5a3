// The one error type: categories, text forms, classes, and the propagation helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vemra/core/batch.hpp"
#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/test_support/support.hpp"

namespace vemra::core {
namespace {

using test_support::ErrorCase;

// One row per kind of error: test name, error, expected class, expected text. The registry row
// shows that the class is not read off the code's name: invalid_data counts as ErrorClass::os, not
// as invalid_input.
std::vector<ErrorCase> class_cases() {
    return {
        {"os", os_error(ENOENT, std::string("/nope")), ErrorClass::os, os_error_text(ENOENT)},
        {"closed", closed_error("native PO reader is closed"), ErrorClass::misuse, "native PO reader is closed"},
        {"argument", invalid_argument("mode must be 'full'"), ErrorClass::invalid_input, "mode must be 'full'"},
        {"registry", Error(RegistryCode::invalid_data, "unit ID registry size overflow"), ErrorClass::os,
         "unit ID registry size overflow"},
    };
}

class Classes : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Classes, TextAndClass) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(c.error.error_class(), c.error_class);
    EXPECT_EQ(c.error.text(), c.text);
}

// The row's name becomes the end of the test's name, so a new row needs a unique one made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Categories, Classes, ::testing::ValuesIn(class_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Error, OsErrorCarriesNumberTextAndPath) {
    Error error = os_error(EACCES, std::string("/root/x"));
    EXPECT_TRUE(error.is(CoreCode::os));
    EXPECT_EQ(error.os_error, EACCES);
    EXPECT_EQ(error.message, os_error_text(EACCES));
    EXPECT_EQ(error.path, "/root/x");
    EXPECT_FALSE(error.span);
    // Without a path argument the path stays unset, which differs from an empty one.
    EXPECT_FALSE(os_error(EIO).path);
}

TEST(Error, CodesOfOtherSubsystemsDoNotMatch) {
    Error error(RegistryCode::other, "x");
    EXPECT_TRUE(error.is(RegistryCode::other));
    EXPECT_TRUE(error.in<RegistryCode>());
    EXPECT_FALSE(error.is(RegistryCode::os));
    // The same number in another subsystem is another code.
    EXPECT_FALSE(error.is(CoreCode::closed));
    // in() asks only which enum the code belongs to, is() also which value it has.
    EXPECT_FALSE(error.in<CoreCode>());
}

// Tries both ends of the range and the first size beyond each. The message spells out 16384, so a
// change of k_max_batch_size has to change this text too.
TEST(Batch, SizesOutsideTheRangeAreRefused) {
    for (std::size_t size : {std::size_t{1}, std::size_t{256}, k_max_batch_size}) EXPECT_TRUE(check_batch_size(size));
    for (std::size_t size : {std::size_t{0}, k_max_batch_size + 1}) {
        auto refused = check_batch_size(size);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(CoreCode::invalid_argument));
        EXPECT_EQ(refused.error().text(), "batch_size must be between 1 and 16384");
    }
}

// Puts the refused value in the message, so a test can tell which call in a chain failed.
Result<int, Error> half(int value) {
    if (value % 2 != 0) return err(invalid_argument("odd: " + std::to_string(value)));
    return value / 2;
}

Result<int, Error> quarter(int value) {
    VEMRA_TRY_ASSIGN(int once, half(value));
    // Declared with auto&& to run the macro with a deduced reference as well as with the plain
    // type above.
    VEMRA_TRY_ASSIGN(auto&& twice, half(once));
    return twice;
}

// Drops the value and passes on only the error, which moves from a Result<int, Error> into a
// Status.
Status even(int value) {
    VEMRA_TRY(half(value));
    return {};
}

TEST(Propagation, ValuesFlowAndTheFirstErrorReturns) {
    EXPECT_EQ(quarter(12).value(), 3);
    // 6 passes the first half() and fails in the second as 3; 5 below already fails in the first,
    // so the second never runs.
    EXPECT_EQ(quarter(6).error().message, "odd: 3");
    EXPECT_EQ(quarter(5).error().message, "odd: 5");
    EXPECT_TRUE(even(4));
    EXPECT_EQ(even(7).error().message, "odd: 7");
}

TEST(Propagation, ASuccessReplacesAnErrorAndBack) {
    Status status = even(7);
    ASSERT_FALSE(status);
    // Assigning a success has to clear the held error, and the next assignment has to bring in the
    // new one, not the old "odd: 7".
    status = {};
    EXPECT_TRUE(status.ok());
    status = even(9);
    EXPECT_EQ(status.error().message, "odd: 9");
    const Status copied = status;
    EXPECT_EQ(copied.error().message, "odd: 9");
}

}  // namespace
}  // namespace vemra::core
