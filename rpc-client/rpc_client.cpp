/*
 * Builds RpcClient and runs its getProgramAccounts calls. Both public methods go through
 * fetch_program_accounts, which builds the params and sends them through sender_. The 2xx body
 * then goes to the shared reader_, which feeds each converted entry to a sink: PairsSink keeps the
 * pairs, and CountSink only counts them.
 */
#include "rpc-client/rpc_client.hpp"

#include <chrono>

#include "rpc-client/http_sender.hpp"

namespace brevane {
namespace {

constexpr std::chrono::seconds kTimeout{30};

// Asks for the expected entry count so the vector can be reserved once; clear drops any pairs
// taken before a failure.
class PairsSink final : public KeyedAccountsSink {
public:
    bool wants_expected_count() const override { return true; }
    void expect(size_t entries) override { pairs.reserve(entries); }
    void take(std::pair<Pubkey, Account> pair) override { pairs.push_back(std::move(pair)); }
    void clear() override { pairs.clear(); }

    ProgramAccounts pairs;
};

// Reports that it keeps no data, and take only counts, so each pair is dropped as soon as it is
// handed over.
class CountSink final : public KeyedAccountsSink {
public:
    bool keeps_data() const override { return false; }
    void take(std::pair<Pubkey, Account>) override { ++count; }
    void clear() override { count = 0; }

    uint64_t count = 0;
};

}  // namespace

tarvik::Result<RpcClient> RpcClient::create(std::string url) {
    auto sender = TARVIK_TRY(HttpSender::new_with_timeout(std::move(url), kTimeout));
    return RpcClient(std::move(sender), CommitmentConfig::finalized());
}

// reader_ sits behind a pointer because it holds a mutex, which cannot move; this is what lets
// RpcClient's defaulted moves work.
RpcClient::RpcClient(std::unique_ptr<RpcSender> sender, CommitmentConfig commitment)
    : sender_(std::move(sender)), commitment_(commitment), reader_(std::make_unique<KeyedAccountsReader>()) {}

// config is a copy, so filling in the client's commitment leaves the caller's options untouched;
// the params are [Base58 program, config JSON].
json::Value RpcClient::program_accounts_params(const Pubkey& program, RpcProgramAccountsConfig config) const {
    if (!config.account_options.commitment) config.account_options.commitment = commitment_;
    json::Value params = json::Value::array();
    params.push_back(program.to_string());
    params.push_back(to_json(config));
    return params;
}

ClientResult<void> RpcClient::fetch_program_accounts(const Pubkey& program, RpcProgramAccountsConfig config,
                                                     KeyedAccountsSink& sink) const {
    const RpcRequest request(RpcRequest::GetProgramAccounts);
    auto read = sender_->send_reading_body(request, program_accounts_params(program, std::move(config)),
                                           [&](std::string& body) { return reader_->read(body, sink); });
    // The sender leaves the request empty in its errors, so it is set here before the error is
    // returned.
    if (!read) {
        read.error().set_request(request);
        return std::unexpected(std::move(read.error()));
    }
    return {};
}

ClientResult<ProgramAccounts> RpcClient::get_program_accounts_with_config(const Pubkey& program,
                                                                          RpcProgramAccountsConfig config) const {
    PairsSink sink;
    TARVIK_TRY(fetch_program_accounts(program, std::move(config), sink));
    return std::move(sink.pairs);
}

ClientResult<uint64_t> RpcClient::count_program_accounts_with_config(const Pubkey& program,
                                                                    RpcProgramAccountsConfig config) const {
    CountSink sink;
    TARVIK_TRY(fetch_program_accounts(program, std::move(config), sink));
    return sink.count;
}

}  // namespace brevane
