#include "rpc-client/rpc_client.hpp"

#include <chrono>

#include "rpc-client-api/response.hpp"
#include "rpc-client/http_sender.hpp"

namespace brevane {
namespace {

constexpr std::chrono::seconds kTimeout{30};

class PairsSink final : public KeyedAccountsSink {
public:
    bool wants_expected_count() const override { return true; }
    void expect(size_t entries) override { pairs.reserve(entries); }
    bool take(const KeyedAccountFields& entry) override {
        auto pair = convert_keyed_account(entry);
        if (!pair) return false;
        pairs.push_back(std::move(*pair));
        return true;
    }

    ProgramAccounts pairs;
};

class CountSink final : public KeyedAccountsSink {
public:
    bool take(const KeyedAccountFields& entry) override {
        if (!convert_keyed_account(entry)) return false;
        ++count;
        return true;
    }

    uint64_t count = 0;
};

}  // namespace

tarvik::Result<RpcClient> RpcClient::create(std::string url) {
    auto sender = HttpSender::new_with_timeout(std::move(url), kTimeout);
    if (!sender) return std::unexpected(std::move(sender.error()));
    return RpcClient(std::move(*sender), CommitmentConfig::finalized());
}

RpcClient::RpcClient(std::unique_ptr<RpcSender> sender, CommitmentConfig commitment)
    : sender_(std::move(sender)), commitment_(commitment), reader_(std::make_unique<KeyedAccountsReader>()) {}

json::Value RpcClient::program_accounts_params(const Pubkey& program, RpcProgramAccountsConfig config) const {
    if (!config.account_options.commitment) config.account_options.commitment = commitment_;
    json::Value params = json::Value::array();
    params.push_back(program.to_string());
    params.push_back(to_json(config));
    return params;
}

ClientResult<ProgramAccounts> RpcClient::fetch_program_accounts(const Pubkey& program, RpcProgramAccountsConfig config,
                                                                KeyedAccountsSink& sink, bool& taken) const {
    const RpcRequest request(RpcRequest::GetProgramAccounts);
    taken = false;
    auto value = sender_->send_offering_body(request, program_accounts_params(program, std::move(config)),
                                             [&](std::string& body) { return taken = reader_->read(body, sink); });
    if (!value) {
        value.error().set_request(request);
        return std::unexpected(std::move(value.error()));
    }
    if (taken) return ProgramAccounts{};
    auto reply = json::from_value<KeyedAccountsReply>(*value);
    if (!reply) {
        return std::unexpected(client_error::Error(client_error::ErrorKind::JsonFailure{std::move(reply.error())}, request));
    }
    return parse_keyed_accounts(std::move(*reply).into_value(), request);
}

ClientResult<ProgramAccounts> RpcClient::get_program_accounts_with_config(const Pubkey& program,
                                                                          RpcProgramAccountsConfig config) const {
    PairsSink sink;
    bool taken = false;
    auto pairs = fetch_program_accounts(program, std::move(config), sink, taken);
    if (pairs && taken) return std::move(sink.pairs);
    return pairs;
}

ClientResult<uint64_t> RpcClient::count_program_accounts_with_config(const Pubkey& program,
                                                                    RpcProgramAccountsConfig config) const {
    CountSink sink;
    bool taken = false;
    auto pairs = fetch_program_accounts(program, std::move(config), sink, taken);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    return taken ? sink.count : pairs->size();
}

}  // namespace brevane
