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

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace tarvik
