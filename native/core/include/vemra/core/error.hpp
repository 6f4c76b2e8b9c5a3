// The one error type of the native code: a code of the subsystem that failed,
// its message, and where known the input position, the OS error number and
// the path. Each subsystem has its own code enumeration and category; the
// category gives the error's text form and how callers outside the native
// code are to see it, so the binding needs one mapping for every subsystem.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vemra/core/result.hpp"

namespace vemra::core {

struct SourcePosition {
    std::uint64_t line = 0;         // 1-based
    std::uint64_t column = 0;       // 1-based, counted in characters
    std::uint64_t byte_offset = 0;  // from the start of the input
};

struct SourceSpan {
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    SourcePosition start;
    SourcePosition end;
};

// How a failure is seen outside the native code.
enum class ErrorClass : std::uint8_t {
    invalid_input,  // bad input or argument, or an exceeded limit
    os,             // an OS error: by its number (and path) when it has one, else by its text
    io_text,        // an I/O failure reported by its whole text: with an errno (and path), that OS error
    misuse,         // an object used in a state that does not allow it (closed, for example)
};

struct Error;

// One per subsystem, a static object; errors compare categories by address.
class ErrorCategory {
public:
    virtual std::string_view name() const noexcept = 0;
    virtual ErrorClass error_class(std::uint8_t code) const noexcept = 0;
    // The text callers see; by default the message itself.
    virtual std::string text(const Error& error) const;

protected:
    ~ErrorCategory() = default;
};

// Every code enumeration names its category with an overload of
// `const ErrorCategory& error_category(Code) noexcept` beside it (found by
// argument-dependent lookup).
template <class Code>
concept ErrorCode = std::is_enum_v<Code> && requires(Code code) {
    { error_category(code) } -> std::same_as<const ErrorCategory&>;
};

struct Error {
    template <ErrorCode Code>
    Error(Code code, std::string message_in)
        : category(&error_category(code)), code(static_cast<std::uint8_t>(code)), message(std::move(message_in)) {}

    const ErrorCategory* category;
    std::uint8_t code;
    std::string message;
    std::optional<SourceSpan> span;
    int os_error = 0;  // errno; 0 when the failure carries none
    std::optional<std::string> path;

    template <ErrorCode Code>
    bool is(Code value) const noexcept {
        return category == &error_category(value) && code == static_cast<std::uint8_t>(value);
    }
    // True when the error belongs to the subsystem of `Code`.
    template <ErrorCode Code>
    bool in() const noexcept {
        return category == &error_category(Code{});
    }
    std::string text() const { return category->text(*this); }
    ErrorClass error_class() const noexcept { return category->error_class(code); }
};

// What a call that returns nothing but may fail returns.
using Status = Result<void, Error>;

// Failures of the core itself, shared by every reader and writer.
enum class CoreCode : std::uint8_t {
    os = 0,                // an OS call failed: os_error, message = its text, path when one is concerned
    closed = 1,            // the object is closed
    invalid_argument = 2,  // an argument outside what it may be
};
const ErrorCategory& error_category(CoreCode) noexcept;

// Text of an errno value as the system gives it (thread-safe).
std::string os_error_text(int error_number);

// The OS failure `error_number` as an error of `code`: its text, its number, and
// the path concerned when there is one. Every library's OS-error builder is this
// with a code of its own.
template <ErrorCode Code>
Error os_error_of(Code code, int error_number, std::optional<std::string> path = std::nullopt) {
    Error error(code, os_error_text(error_number));
    error.os_error = error_number;
    error.path = std::move(path);
    return error;
}

// CoreCode::os for `error_number`, with the path concerned when there is one.
Error os_error(int error_number, std::optional<std::string> path = std::nullopt);
Error closed_error(std::string_view message);
Error invalid_argument(std::string message);

}  // namespace vemra::core
