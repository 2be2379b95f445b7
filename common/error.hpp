#pragma once
// The one error type of the service: a message and the chain of its causes.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarvik {

class Error {
public:
    Error() = default;
    explicit Error(std::string message);

    // A new top-level error whose chain starts with `cause` and its own causes.
    static Error wrap(std::string message, const Error& cause);

    // Appends one cause at the end of the chain.
    Error& caused_by(std::string cause_message);
    Error& caused_by(const Error& cause);

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    // The stack at the moment the error arose; empty unless TARVIK_BACKTRACE=1.
    const std::string& backtrace() const { return backtrace_; }

    // The final report written to standard error when start-up fails.
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::string backtrace_;
};

// What every fallible function returns. A caller that drops it gets a
// warning: an ignored failure is a silent one.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

namespace detail {
template <class E>
decltype(auto) value_of(std::expected<void, E>&&) {}
template <class T, class E>
T value_of(std::expected<T, E>&& r) {
    return std::move(*r);
}
}  // namespace detail

// Passes the error of `expr` (any std::expected, Result included) up to the
// caller unchanged; otherwise the expression's value:
//     auto bytes = TARVIK_TRY(encode(transaction));
// The one step C++ has no operator for; GCC and Clang both read the
// statement-expression form.
#define TARVIK_TRY(expr) TARVIK_TRY_AS_(expr, TARVIK_TRY_CAT_(tarvik_try_result_, __COUNTER__))
// A name of its own for each use, so that a TARVIK_TRY nested in another's
// expression does not shadow the outer one's result.
#define TARVIK_TRY_CAT_(a, b) TARVIK_TRY_CAT2_(a, b)
#define TARVIK_TRY_CAT2_(a, b) a##b
#define TARVIK_TRY_AS_(expr, name)                                          \
    ({                                                                      \
        auto&& name = (expr);                                               \
        if (!name) return std::unexpected(std::move(name).error());         \
        ::tarvik::detail::value_of(std::move(name));                        \
    })

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace tarvik
