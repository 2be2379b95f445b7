#pragma once
// Gas station behaviour for FakeGasStation: sponsors a transaction by putting
// one of its own coins in as gas and signing it, reserves that coin until it
// is released, and records both so tests can see nothing stays reserved.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "gasstation.pb.h"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"
#include "support/fake_gas_station.hpp"

namespace tarvik::testing {

class FakeSponsor {
public:
    // Pays with the first of `coins` that is not reserved; with none left it
    // refuses with the reply's `error`.
    FakeSponsor(sui::KeyPair key, std::vector<sui::ObjectRef> coins);
    FakeSponsor(const FakeSponsor&) = delete;
    FakeSponsor& operator=(const FakeSponsor&) = delete;

    // For FakeGasStation::set_handler. The station must stop before this
    // sponsor goes away.
    FakeGasStation::Handler handler();

    sui::SuiAddress address() const;
    // The `gas_coin_used` text of a coin: its object id.
    static std::string coin_text(const sui::ObjectRef& coin) { return coin.object_id.to_string(); }

    // Hooks run under the sponsor's lock: they may call address(), nothing
    // else of the sponsor.
    // Edits the sponsored transaction before it is signed: a sponsor that
    // changes more than the gas.
    void set_transaction_hook(std::function<void(sui::TransactionData&)> hook);
    // Edits each reply after signing, the coin being reserved already.
    void set_reply_hook(std::function<void(gasstation::SponsorResponse&)> hook);
    // Every release from now on fails with this status and frees nothing.
    void fail_releases(grpc::StatusCode code, std::string message);

    struct Sponsorship {
        std::string request_id;
        std::string gas_coin;  // empty when refused
        std::string transaction_data;  // the request's bytes
    };
    struct Release {
        std::string gas_coin;
        std::string request_id;
    };
    std::vector<Sponsorship> sponsorships() const;
    std::vector<Release> releases() const;
    // Coins reserved and not released, as `gas_coin_used` texts.
    std::vector<std::string> reserved() const;

private:
    GasStationReply sponsor(const std::string& request_bytes);
    GasStationReply release(const std::string& request_bytes);

    const sui::KeyPair key_;
    const std::vector<sui::ObjectRef> coins_;

    mutable std::mutex mutex_;
    std::function<void(sui::TransactionData&)> transaction_hook_;
    std::function<void(gasstation::SponsorResponse&)> reply_hook_;
    bool fail_releases_ = false;
    grpc::StatusCode release_code_ = grpc::StatusCode::OK;
    std::string release_message_;
    struct Reservation {
        std::string gas_coin;
        std::string request_id;
    };
    std::vector<Reservation> reserved_;
    std::vector<Sponsorship> sponsorships_;
    std::vector<Release> releases_;
};

}  // namespace tarvik::testing
