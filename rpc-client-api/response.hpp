#pragma once
// Replies with or without a context, as getProgramAccounts returns them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rpc-client-api/account.hpp"
#include "rpc-client-api/json_read.hpp"

namespace brevane {

// A Semantic Versioning 2.0.0 version.
struct RpcApiVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata identifiers

    static std::expected<RpcApiVersion, std::string> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const RpcApiVersion&, const RpcApiVersion&) = default;
};

struct RpcResponseContext {
    uint64_t slot = 0;
    std::optional<RpcApiVersion> api_version;

    friend bool operator==(const RpcResponseContext&, const RpcResponseContext&) = default;
};

template <class T>
struct Response {
    RpcResponseContext context;
    T value;
};

// The value alone (Bare) or inside a Response (Contextual).
template <class T>
struct OptionalContext {
    std::variant<Response<T>, T> value;

    bool is_contextual() const { return value.index() == 0; }
    // The value; the context, if any, is dropped.
    T into_value() && {
        if (auto* r = std::get_if<0>(&value)) return std::move(r->value);
        return std::move(std::get<1>(value));
    }
};

using KeyedAccountsReply = OptionalContext<std::vector<RpcKeyedAccount>>;

tarvik::Result<RpcApiVersion> read_api_version(const json::Value& value);
tarvik::Result<RpcResponseContext> read_response_context(const json::Value& value);
tarvik::Result<Response<std::vector<RpcKeyedAccount>>> read_keyed_accounts_response(const json::Value& value);

template <>
tarvik::Result<KeyedAccountsReply> json::from_value<KeyedAccountsReply>(const json::Value& value);

}  // namespace brevane
