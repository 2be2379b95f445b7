#pragma once
// The error of every brevane chain client operation. Its text is its kind's
// text alone: the request is kept for callers but never shown.
//
// rpc-client-api/ is the middle of the brevane chain client: its requests,
// errors and options, and the readers of what a node answers.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/http.hpp"
#include "common/text_formatter.hpp"
#include "rpc-client-api/json_read.hpp"
#include "rpc-client-api/request.hpp"
#include "rpc-client-api/simulation.hpp"
#include "sdk/signer_error.hpp"
#include "sdk/transaction_error.hpp"

namespace brevane {

// The data of a JSON-RPC error reply.
class ResponseErrorData {
public:
    struct NoData {
        friend bool operator==(const NoData&, const NoData&) = default;
    };
    struct SimulationFailure {
        RpcSimulateTransactionResult result;
        friend bool operator==(const SimulationFailure&, const SimulationFailure&) = default;
    };
    struct NodeBehind {
        std::optional<uint64_t> num_slots_behind;
        friend bool operator==(const NodeBehind&, const NodeBehind&) = default;
    };

    using Kinds = std::variant<NoData, SimulationFailure, NodeBehind>;

    ResponseErrorData() = default;
    template <class V>
        requires detail::is_alternative<V, Kinds>
    ResponseErrorData(V v) : value(std::move(v)) {}

    // Empty except for simulation logs: "N log messages:\n" then "  line\n" each.
    std::string to_string() const;

    Kinds value;
    friend bool operator==(const ResponseErrorData&, const ResponseErrorData&) = default;
};

class RpcError {
public:
    struct RequestFailed {
        std::string message;
        friend bool operator==(const RequestFailed&, const RequestFailed&) = default;
    };
    struct ResponseError {
        int64_t code = 0;
        std::string message;
        ResponseErrorData data;
        friend bool operator==(const ResponseError&, const ResponseError&) = default;
    };
    struct ParseFailed {
        std::string expected;  // what could not be read, e.g. "Pubkey"
        friend bool operator==(const ParseFailed&, const ParseFailed&) = default;
    };
    struct UserMessage {
        std::string text;
        friend bool operator==(const UserMessage&, const UserMessage&) = default;
    };

    using Kinds = std::variant<RequestFailed, ResponseError, ParseFailed, UserMessage>;

    template <class V>
        requires detail::is_alternative<V, Kinds>
    RpcError(V v) : value(std::move(v)) {}

    std::string to_string() const;

    Kinds value;
    friend bool operator==(const RpcError&, const RpcError&) = default;
};

namespace client_error {

class ErrorKind {
public:
    struct IoFailure {
        std::error_code error;
    };
    struct HttpFailure {
        tarvik::http::Failure failure;
    };
    // Raised by a request middleware layer (none is installed).
    struct MiddlewareFailure {
        tarvik::Error error;
    };
    struct RpcFailure {
        RpcError error;
    };
    struct JsonFailure {
        tarvik::Error error;
    };
    struct SigningFailure {
        SignerError error;
    };
    struct TransactionFailure {
        TransactionError error;
    };
    struct CustomFailure {
        std::string text;
    };

    using Kinds = std::variant<IoFailure, HttpFailure, MiddlewareFailure, RpcFailure, JsonFailure, SigningFailure,
                               TransactionFailure, CustomFailure>;

    template <class V>
        requires detail::is_alternative<V, Kinds>
    ErrorKind(V v) : value(std::move(v)) {}

    std::string to_string() const;

    Kinds value;
};

class Error {
public:
    // The request starts empty; RpcClient::send fills it in.
    Error(ErrorKind kind) : kind_(std::move(kind)) {}
    Error(ErrorKind kind, std::optional<RpcRequest> request) : request_(std::move(request)), kind_(std::move(kind)) {}

    static Error rpc(RpcError error) { return Error(ErrorKind::RpcFailure{std::move(error)}); }
    static Error http(tarvik::http::Failure failure) { return Error(ErrorKind::HttpFailure{std::move(failure)}); }
    static Error json(tarvik::Error error) { return Error(ErrorKind::JsonFailure{std::move(error)}); }

    const std::optional<RpcRequest>& request() const { return request_; }
    void set_request(RpcRequest request) { request_ = std::move(request); }
    const ErrorKind& kind() const { return kind_; }

    // The kind's text; the request is not part of it.
    std::string to_string() const { return kind_.to_string(); }

private:
    std::optional<RpcRequest> request_;
    ErrorKind kind_;
};

}  // namespace client_error

template <class T>
using ClientResult = std::expected<T, client_error::Error>;

// A reply body that could not be read: "error decoding response body: " and `message`.
client_error::Error body_decoding_error(std::string message);

}  // namespace brevane

template <>
struct fmt::formatter<brevane::client_error::Error> : tarvik::TextFormatter<brevane::client_error::Error> {};

template <>
struct fmt::formatter<brevane::RpcError> : tarvik::TextFormatter<brevane::RpcError> {};
