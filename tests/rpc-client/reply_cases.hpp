#pragma once
// Shared helpers for the rpc-client tests: the generic reading of a reply
// body as the reference outcome, and a sender that plays bodies in-process.

#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "rpc-client-api/response.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"
#include "rpc-client/reply.hpp"
#include "rpc-client/rpc_client.hpp"
#include "rpc-client/rpc_sender.hpp"

namespace brevane::testing {

// Pairs, or the error's text.
using Outcome = std::variant<ProgramAccounts, std::string>;

inline Outcome reference_outcome(std::string_view body) {
    auto pairs = read_program_accounts_reply(body);
    if (!pairs) return pairs.error().to_string();
    return std::move(*pairs);
}

// The reading as a whole value: the body parsed into one tree, its "result"
// read as an OptionalContext, then the entries converted. The generic reading
// streams, and must come to this outcome on every body within its bounds.
inline Outcome tree_outcome(std::string_view body) {
    const RpcRequest request(RpcRequest::GetProgramAccounts);
    auto value = read_reply_body(body);
    if (!value) return value.error().to_string();
    auto reply = json::from_value<KeyedAccountsReply>(*value);
    if (!reply) return client_error::Error(client_error::ErrorKind::JsonFailure{reply.error()}, request).to_string();
    auto pairs = parse_keyed_accounts(std::move(*reply).into_value(), request);
    if (!pairs) return pairs.error().to_string();
    return std::move(*pairs);
}

inline Outcome client_outcome(const ClientResult<ProgramAccounts>& result) {
    if (!result) return result.error().to_string();
    return *result;
}

// Answers each call with the next body.
class BodySender final : public RpcSender {
public:
    void push(std::string body) { bodies_.push_back(std::move(body)); }
    const std::vector<json::Value>& params() const { return params_; }

    ClientResult<void> send_reading_body(const RpcRequest&, json::Value params,
                                         const ReplyBodyReader& read) const override {
        params_.push_back(std::move(params));
        std::string body = std::move(bodies_.front());
        bodies_.pop_front();
        return read(body);
    }
    RpcTransportStats get_transport_stats() const override { return {}; }
    std::string url() const override { return "http://in.process/"; }

private:
    mutable std::deque<std::string> bodies_;
    mutable std::vector<json::Value> params_;
};

}  // namespace brevane::testing
