// Errors as values: every fallible call of the core returns a Result.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace vemra::core {

// Wrapper that marks a value as the error alternative, so Result<T, E>
// stays unambiguous even when T and E are the same type.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> error) : storage_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }

    E& error() & { return std::get<1>(storage_); }
    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

private:
    std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // User-provided, so that `return {}` only sets the discriminator: a
    // defaulted constructor would make value-initialisation zero the whole
    // error storage first, on every successful call.
    Result() noexcept : storage_(std::in_place_index<0>) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> error) : storage_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { return std::get<1>(storage_); }
    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

private:
    std::variant<std::monostate, E> storage_;
};

}  // namespace vemra::core

// Propagation: returns the error of `expr` (a Result) from the enclosing
// function, whose own Result must accept that error type.
#define VEMRA_TRY(expr)                                                          \
    do {                                                                         \
        auto&& vemra_try_result_ = (expr);                                       \
        if (!vemra_try_result_) return ::vemra::core::err(std::move(vemra_try_result_).error()); \
    } while (false)

#define VEMRA_TRY_CONCAT_(a, b) a##b
#define VEMRA_TRY_NAME_(line) VEMRA_TRY_CONCAT_(vemra_try_value_, line)
// `VEMRA_TRY_ASSIGN(auto value, f());` declares `value` from the value of
// f()'s Result, or returns its error.
#define VEMRA_TRY_ASSIGN(declaration, expr) VEMRA_TRY_ASSIGN_(VEMRA_TRY_NAME_(__LINE__), declaration, expr)
#define VEMRA_TRY_ASSIGN_(result, declaration, expr)                                    \
    auto result = (expr);                                                               \
    if (!result) return ::vemra::core::err(std::move(result).error());                  \
    declaration = std::move(result).value()
