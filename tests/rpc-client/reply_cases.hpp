#pragma once
// Shared helpers for the rpc-client tests: the generic reading of a reply
// body as the reference outcome, and a sender that plays bodies in-process.

#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "rpc-client-api/keyed_accounts.hpp"
#include "rpc-client-api/response.hpp"
#include "rpc-client/http_sender.hpp"
#include "rpc-client/rpc_client.hpp"

namespace brevane::testing {

// Pairs, or the error's text.
using Outcome = std::variant<ProgramAccounts, std::string>;

inline Outcome reference_outcome(std::string_view body) {
    const RpcRequest request(RpcRequest::GetProgramAccounts);
    auto value = read_reply_body(body);
    if (!value) return value.error().to_string();
    auto reply = json::from_value<KeyedAccountsReply>(*value);
    if (!reply) return reply.error().message;
    auto pairs = parse_keyed_accounts(std::move(*reply).into_value(), request);
    if (!pairs) return pairs.error().to_string();
    return std::move(*pairs);
}

inline Outcome client_outcome(const ClientResult<ProgramAccounts>& result) {
    if (!result) return result.error().to_string();
    return *result;
}

// Answers each call with the next body, offering it to the reader first.
class BodySender final : public RpcSender {
public:
    void push(std::string body) { bodies_.push_back(std::move(body)); }
    // Whether the last call's body was taken by the reader.
    bool last_taken() const { return last_taken_; }
    const std::vector<json::Value>& params() const { return params_; }

    ClientResult<json::Value> send(const RpcRequest& request, json::Value params) const override {
        return send_offering_body(request, std::move(params), nullptr);
    }
    ClientResult<json::Value> send_offering_body(const RpcRequest&, json::Value params,
                                                 const ReplyBodyReader& reader) const override {
        params_.push_back(std::move(params));
        std::string body = std::move(bodies_.front());
        bodies_.pop_front();
        last_taken_ = reader && reader(body);
        if (last_taken_) return json::Value();
        return read_reply_body(body);
    }
    RpcTransportStats get_transport_stats() const override { return {}; }
    std::string url() const override { return "http://in.process/"; }

private:
    mutable std::deque<std::string> bodies_;
    mutable std::vector<json::Value> params_;
    mutable bool last_taken_ = false;
};

}  // namespace brevane::testing
