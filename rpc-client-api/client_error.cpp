/*
 * Turns the client's error types into text and builds the body-decoding error. RpcError and
 * ErrorKind each visit their variant with an Overloaded set holding one lambda per alternative. A
 * response error's text ends with its data's text, which only lists simulation logs. Nested errors
 * delegate down: ErrorKind's RpcFailure calls RpcError::to_string, which calls
 * ResponseErrorData::to_string.
 */
#include "rpc-client-api/client_error.hpp"

namespace brevane {
namespace {

// Merges the given lambdas into one callable whose operator() overload set covers each variant
// alternative, so std::visit picks the lambda by the held type; a missing alternative fails to
// compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string ResponseErrorData::to_string() const {
    const auto* simulation = std::get_if<SimulationFailure>(&value);
    // Non-simulation data, absent logs and an empty log list all give "", so a ResponseError's
    // text then ends in "; ". Two logs "a" and "b" give "2 log messages:\n  a\n  b\n".
    if (!simulation || !simulation->result.logs || simulation->result.logs->empty()) return {};
    const auto& logs = *simulation->result.logs;
    std::string out = fmt::format("{} log messages:\n", logs.size());
    for (const auto& line : logs) {
        out += "  ";
        out += line;
        out += '\n';
    }
    return out;
}

std::string RpcError::to_string() const {
    return std::visit(Overloaded{
                          [](const RequestFailed& e) { return fmt::format("RPC request error: {}", e.message); },
                          [](const ResponseError& e) {
                              // For code -32002, message "x" and NoData this yields "RPC response
                              // error -32002: x; ".
                              return fmt::format("RPC response error {}: {}; {}", e.code, e.message,
                                                 e.data.to_string());
                          },
                          [](const ParseFailed& e) { return fmt::format("parse error: expected {}", e.expected); },
                          [](const UserMessage& e) { return e.text; },
                      },
                      value);
}

client_error::Error body_decoding_error(std::string message) {
    tarvik::http::Failure failure;
    failure.kind = tarvik::http::FailureKind::Decode;
    failure.causes.push_back(std::move(message));
    return client_error::Error::http(std::move(failure));
}

namespace client_error {

// Most kinds pass on their held error's own text unchanged; only MiddlewareFailure and
// CustomFailure add a prefix.
std::string ErrorKind::to_string() const {
    return std::visit(Overloaded{
                          [](const IoFailure& k) { return k.error.message(); },
                          [](const HttpFailure& k) { return k.failure.text_with_cause(); },
                          [](const MiddlewareFailure& k) { return fmt::format("Middleware: {}", k.error.message()); },
                          [](const RpcFailure& k) { return k.error.to_string(); },
                          [](const JsonFailure& k) { return k.error.message(); },
                          [](const SigningFailure& k) { return k.error.to_string(); },
                          [](const TransactionFailure& k) { return k.error.to_string(); },
                          [](const CustomFailure& k) { return fmt::format("Custom: {}", k.text); },
                      },
                      value);
}

}  // namespace client_error
}  // namespace brevane
