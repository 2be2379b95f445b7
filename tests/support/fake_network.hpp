#pragma once
// A small, consistent network of the four fake peers on 127.0.0.1: a Sui node
// holding the package, the bank, the inbox bridge, the clock and the keeper's
// coin; a gas station that really sponsors; a brevane node; a completion
// service that accepts. Every peer sits behind a front (relays.hpp), and each
// sponsored account gets its own object id and inbox message.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_brevane_node.hpp"
#include "support/fake_gas_station.hpp"
#include "support/fake_sponsor.hpp"
#include "support/fake_sui_node.hpp"
#include "support/relays.hpp"

namespace tarvik::fakenet {

using Json = nlohmann::ordered_json;

struct NetworkOptions {
    std::size_t available = 0;       // sweep accounts the brevane node reports at first
    bool pool_grows = false;         // each accepted report makes one more available
    bool omit_object_changes = false;  // executions answer without object changes, so a read follows
    std::uint64_t min_available = 1;
    std::uint64_t poll_interval_secs = 1;
    std::string api_key = "fakenet-api-key";
    std::string userinfo;            // "user:password", put into every URL when set
};

// What the completion service should hear about the k-th sponsored account (from 0).
struct ExpectedAccount {
    std::string object_id;
    std::uint64_t msg_version = 0;
    std::uint64_t msg_id = 0;
    std::string msg_hash_hex;
    Json event;  // the event's parsed JSON, as the node sends it
};

class FakeNetwork {
public:
    explicit FakeNetwork(NetworkOptions options);
    ~FakeNetwork();
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    // The thirteen settings, as environment variables.
    std::vector<std::pair<std::string, std::string>> settings() const;
    // The settings as .env lines.
    std::string env_text() const;
    std::string keeper_key_text() const;

    ExpectedAccount account(std::size_t k) const;
    // Bodies of the reports the completion service accepted, in order.
    std::vector<Json> reports() const;

    FaultPlan& gas_faults() { return gas_faults_; }

private:
    std::string id_text(const std::string& name) const;
    std::string key_text(const std::string& name) const;
    std::vector<sui::ObjectRef> sponsor_coins() const;
    std::string created_object_id(std::size_t k) const;
    Json execution_result(std::size_t k) const;
    testing::GasStationReply gas_station_call(const testing::GasStationCall& call,
                                              const testing::FakeGasStation::Handler& sponsoring);
    testing::FakeReply complete(const testing::FakeRequest& r);

    const NetworkOptions options_;
    const Json vectors_;
    mutable std::mutex mutex_;
    std::vector<Json> reports_;
    std::size_t sponsored_ = 0;
    FaultPlan gas_faults_;

public:
    // The fakes, then their fronts: the fronts stop first.
    testing::FakeSuiNode sui;
    testing::FakeBrevaneNode brevane;
    testing::FakeSponsor sponsor;
    testing::FakeGasStation gas;
    HttpFront sui_front;
    HttpFront brevane_front;
    HttpFront completion_front;
    TcpFront gas_front;
};

}  // namespace tarvik::fakenet
