#pragma once
// The brevane chain JSON-RPC client.
//
// rpc-client/ is the top of the brevane chain client: RpcClient, its HTTP
// transport and the reading of reply bodies, over rpc-client-api/ and sdk/.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/config.hpp"
#include "rpc-client-api/json_read.hpp"
#include "rpc-client-api/request.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"
#include "rpc-client/rpc_sender.hpp"
#include "sdk/account.hpp"
#include "sdk/commitment_config.hpp"
#include "sdk/pubkey.hpp"

namespace brevane {

class RpcClient {
public:
    // Over HTTP with a 30-second timeout and the finalized commitment. Opens
    // no connection and does not check the URL; fails only when the HTTP
    // client cannot be built ("build rpc client: ...").
    static tarvik::Result<RpcClient> create(std::string url);

    explicit RpcClient(std::unique_ptr<RpcSender> sender, CommitmentConfig commitment = CommitmentConfig::finalized());

    RpcClient(RpcClient&&) noexcept = default;
    RpcClient& operator=(RpcClient&&) noexcept = default;

    // One call; the result is decoded as T with json::from_value<T>. Every
    // error names `request`.
    template <class T>
    ClientResult<T> send(const RpcRequest& request, json::Value params) const;

    // The accounts of `program` that pass the options' filters, in the order
    // the node listed them. Without a commitment in the options the client's
    // own is sent.
    ClientResult<ProgramAccounts> get_program_accounts_with_config(const Pubkey& program,
                                                                   RpcProgramAccountsConfig config) const;

    // The number of pairs get_program_accounts_with_config would return, and
    // the same error where it fails: every entry is read and converted, but
    // none is kept.
    ClientResult<uint64_t> count_program_accounts_with_config(const Pubkey& program,
                                                             RpcProgramAccountsConfig config) const;

    CommitmentConfig commitment() const { return commitment_; }
    const RpcSender& sender() const { return *sender_; }

private:
    json::Value program_accounts_params(const Pubkey& program, RpcProgramAccountsConfig config) const;
    // The request, its reply body read into `sink`.
    ClientResult<void> fetch_program_accounts(const Pubkey& program, RpcProgramAccountsConfig config,
                                              KeyedAccountsSink& sink) const;

    std::unique_ptr<RpcSender> sender_;
    CommitmentConfig commitment_;
    std::unique_ptr<KeyedAccountsReader> reader_;
};

template <class T>
ClientResult<T> RpcClient::send(const RpcRequest& request, json::Value params) const {
    if (!params.is_array() && !params.is_null()) {
        return std::unexpected(client_error::Error(
            client_error::ErrorKind::CustomFailure{"request parameters must be a JSON array or null"}, request));
    }
    auto value = sender_->send(request, std::move(params));
    if (!value) {
        value.error().set_request(request);
        return std::unexpected(std::move(value.error()));
    }
    auto typed = json::from_value<T>(*value);
    if (!typed) {
        return std::unexpected(client_error::Error(client_error::ErrorKind::JsonFailure{std::move(typed.error())}, request));
    }
    return std::move(*typed);
}

}  // namespace brevane
