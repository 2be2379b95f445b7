/*
 * Builds a consistent set of fake peers for end-to-end tests and gives the program under test
 * settings that point at them. The constructor loads the creation vectors fixture, seeds the Sui
 * node with objects, a coin page and a first execution result, and installs a gas-station handler.
 * That handler checks the API key, applies any planned fault, then advances a sponsorship counter
 * before handing the call to the FakeSponsor. Sponsorship k swaps in an execution result whose
 * created object id, message id and last hash byte are shifted by k, so account(k) can predict
 * what the completion service should hear. Completion reports and the sponsorship counter share
 * mutex_.
 */
#include "support/fake_network.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/hex.hpp"
#include "src/gas_station/client.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/object_id.hpp"
#include "support/fixtures.hpp"

namespace tarvik::fakenet {
namespace {

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

}  // namespace

// Members start in declaration order, so each fake exists before the front that reads its URL or
// port. sui_front and brevane_front forward JSON-RPC to their nodes, gas_front forwards TCP to the
// gas station, and completion_front answers with complete() itself, names every request "report"
// and refuses with a plain-text 500.
FakeNetwork::FakeNetwork(NetworkOptions options)
    : options_(std::move(options)),
      vectors_(testing::load_json_fixture("creation/vectors.json")),
      brevane(options_.available),
      sponsor(sui::decode_keeper_key(key_text("ed25519_b")).value(), sponsor_coins()),
      sui_front(HttpFront::forward_to(port_of(sui.url())), HttpFront::json_rpc_method, HttpFront::json_rpc_refusal),
      brevane_front(HttpFront::forward_to(port_of(brevane.url())), HttpFront::json_rpc_method,
                    HttpFront::json_rpc_refusal),
      completion_front([this](const testing::FakeRequest& r) { return complete(r); },
                       [](const testing::FakeRequest&) { return std::string("report"); },
                       [](const testing::FakeRequest&) {
                           return testing::FakeReply{.status = 500,
                                                     .headers = {{"content-type", "text/plain"}},
                                                     .body = "refused by the test"};
                       }),
      gas_front(static_cast<std::uint16_t>(gas.port())) {
    // The four objects come from the fixture's recorded sui_getObject results, each stored under
    // its own objectId.
    for (const char* name : {"sui_getObject_package", "sui_getObject_shared_bank", "sui_getObject_shared_inbox_bridge",
                             "sui_getObject_shared_clock"}) {
        sui.put_object(vectors_["rpc_results"][name]["data"]);
    }
    sui.set_coin_page(vectors_["rpc_results"]["suix_getCoins"]);
    // The account-0 result, so an execution before any sponsorship still matches account(0).
    sui.set_execution_result(execution_result(0));
    sui.omit_object_changes_in_execution(options_.omit_object_changes);
    // sponsor.handler() is taken once and captured by value; the handler runs on the gas station's
    // threads, alongside whatever the test is doing.
    gas.set_handler([this, sponsoring = sponsor.handler()](const testing::GasStationCall& call) {
        return gas_station_call(call, sponsoring);
    });
}

FakeNetwork::~FakeNetwork() {
    // Its handler reaches the front and the sponsor, which go first.
    gas.shutdown();
}

// Every URL is a front's URL rather than the fake's own, so faults the fronts inject sit between
// the program and each peer. The keeper signs with ed25519_a while the sponsor uses ed25519_b, so
// sender and gas owner are different addresses.
std::vector<std::pair<std::string, std::string>> FakeNetwork::settings() const {
    const std::string& u = options_.userinfo;
    return {
        {"SUI_RPC_URL", sui_front.url(u)},
        {"SUI_KEEPER_KEYPAIR", keeper_key_text()},
        {"SUI_BANK", id_text("bank")},
        {"SUI_LIQUIDITY_POOL_PACKAGE_ID", id_text("liquidity_pool_package")},
        {"SUI_ONE_TIME_WITNESS", id_text("one_time_witness")},
        {"SUI_INBOX_BRIDGE", id_text("inbox_bridge")},
        {"SUI_INBOX_BRIDGE_PACKAGE_ID", id_text("inbox_bridge_package")},
        {"SUI_GAS_STATION_GRPC_URL", gas_front.url(u)},
        {"SUI_GAS_STATION_API_KEY", options_.api_key},
        {"BREVANE_READ_RPC_URL", brevane_front.url(u)},
        {"MIN_AVAILABLE_SWEEP_ACCOUNTS", std::to_string(options_.min_available)},
        {"POLL_INTERVAL_SECS", std::to_string(options_.poll_interval_secs)},
        {"COMPLETION_SERVICE_URL", completion_front.url(u)},
    };
}

std::string FakeNetwork::env_text() const {
    std::string out;
    // One name=value line per setting, unquoted, in the order settings() gives.
    for (const auto& [name, value] : settings()) out += fmt::format("{}={}\n", name, value);
    return out;
}

std::string FakeNetwork::keeper_key_text() const { return key_text("ed25519_a"); }

// Rebuilds execution_result(k) rather than reading what the node served, so it also works for an
// index not sponsored yet. msg_id is parsed from the event's decimal string and msg_hash is the
// event's byte array as hex.
ExpectedAccount FakeNetwork::account(std::size_t k) const {
    const Json result = execution_result(k);
    const Json& event = result["events"][0]["parsedJson"];
    std::vector<std::uint8_t> hash;
    for (const auto& b : event["msg_hash"]) hash.push_back(b.get<std::uint8_t>());
    return {created_object_id(k), event["version"].get<std::uint64_t>(),
            std::stoull(event["msg_id"].get<std::string>()), hex_encode(hash), event};
}

std::vector<Json> FakeNetwork::reports() const {
    // reports_ grows from the completion front's thread, so the copy is taken under the lock.
    std::lock_guard lock(mutex_);
    return reports_;
}

std::string FakeNetwork::id_text(const std::string& name) const { return vectors_["ids"][name].get<std::string>(); }

std::string FakeNetwork::key_text(const std::string& name) const {
    return vectors_["keys"][name]["private_key_text"].get<std::string>();
}

std::vector<sui::ObjectRef> FakeNetwork::sponsor_coins() const {
    // Several coins, so one left reserved does not starve the next sponsorship.
    const auto digest = sui::ObjectDigest::parse("6GP8r7otAfb6xHZkxNzKv2oax8wwHHyXeimm7HR7Ync1").value();
    // The coins share version 88 and one digest and differ only in the last character of the
    // fixture's sponsor_gas_coin id.
    std::string id = id_text("sponsor_gas_coin");
    std::vector<sui::ObjectRef> coins;
    for (int i = 0; i < 3; ++i) {
        // i runs 0 to 2, so the last character becomes '6', '7' and '8'.
        id.back() = "6789"[i];
        coins.push_back({sui::ObjectID::parse(id).value(), 88, digest});
    }
    return coins;
}

// Adds k to the id's last four hex digits modulo 0x10000 and keeps the rest; an id ending in
// "00ff" gives "0101" for k = 2, and one ending in "ffff" gives "0001".
std::string FakeNetwork::created_object_id(std::size_t k) const {
    std::string id = id_text("sweep_account");
    const auto last = std::stoul(id.substr(id.size() - 4), nullptr, 16);
    return id.substr(0, id.size() - 4) + fmt::format("{:04x}", (last + k) & 0xffff);
}

// Starts from the fixture's sui_executeTransactionBlock result and renames the fixture's
// sweep_account id to created_object_id(k) in objectChanges and effects.created; k = 0 returns the
// fixture result unchanged.
Json FakeNetwork::execution_result(std::size_t k) const {
    Json result = vectors_["rpc_results"]["sui_executeTransactionBlock"];
    const std::string original = id_text("sweep_account");
    const std::string id = created_object_id(k);
    for (auto& change : result["objectChanges"]) {
        // Entries without an objectId compare as empty text and are left alone.
        if (change.value("objectId", "") == original) change["objectId"] = id;
    }
    for (auto& created : result["effects"]["created"]) {
        if (created["reference"].value("objectId", "") == original) created["reference"]["objectId"] = id;
    }
    Json& event = result["events"][0]["parsedJson"];
    event["msg_id"] = std::to_string(std::stoull(event["msg_id"].get<std::string>()) + k);
    Json& last_byte = event["msg_hash"][event["msg_hash"].size() - 1];
    // Wraps within a byte: a last byte of 250 with k = 10 becomes 4.
    last_byte = (last_byte.get<unsigned>() + k) % 256;
    return result;
}

testing::GasStationReply FakeNetwork::gas_station_call(const testing::GasStationCall& call,
                                                       const testing::FakeGasStation::Handler& sponsoring) {
    // The key is checked first, so a call with a wrong or missing key consumes neither a planned
    // fault nor a sponsorship index.
    auto key = call.metadata.find("x-api-key");
    if (key == call.metadata.end() || key->second != options_.api_key) {
        return testing::GasStationReply::status(grpc::StatusCode::UNAUTHENTICATED, "invalid API key");
    }
    // Faults are planned by short step name for the two known paths and by the raw method path for
    // anything else.
    const bool sponsor_call = call.method == gas_station::kSponsorTransactionPath;
    const std::string step = sponsor_call ? "SponsorTransaction"
                             : call.method == gas_station::kReleaseGasCoinPath ? "ReleaseGasCoin"
                                                                              : call.method;
    // A faulted call is lost before the station acts on it, except a slow
    // one and one whose reply is lost.
    if (auto fault = gas_faults_.take(step)) {
        switch (*fault) {
            case Fault::Down:
                gas_front.go_down();
                return testing::GasStationReply::hang();
            // Only a delay: the call then goes on to the normal sponsorship below.
            case Fault::Slow: std::this_thread::sleep_for(kSlowReply); break;
            case Fault::Garbage:
                // A length-delimited field that runs past the end of the message.
                return testing::GasStationReply::raw(std::string("\x0a\x7f garbage", 10));
            case Fault::CutMidReply:
                gas_front.sever();
                return testing::GasStationReply::hang();
            case Fault::Refuse:
                return testing::GasStationReply::status(grpc::StatusCode::INTERNAL, "refused by the test");
            // The sponsor really reserves and records a coin, but this path neither advances
            // sponsored_ nor swaps the execution result.
            case Fault::LostReply:
                (void)sponsoring(call);
                gas_front.sever();
                return testing::GasStationReply::hang();
        }
    }
    if (sponsor_call) {
        // Counter and result swap happen together under mutex_, so concurrent sponsorships each
        // get their own k; k also counts calls the sponsor later refuses.
        std::lock_guard lock(mutex_);
        // The first sponsorship gets k = 0 and gas price "1001", the second k = 1 and "1002".
        const std::size_t k = sponsored_++;
        sui.set_execution_result(execution_result(k));
        // The sponsor pays with the same coins each time: a new gas price
        // gives the next transaction a digest of its own.
        sui.set_reference_gas_price(std::to_string(1000 + k + 1));
    }
    return sponsoring(call);
}

testing::FakeReply FakeNetwork::complete(const testing::FakeRequest& r) {
    // Only a POST to this one path is served; anything else gets a 404.
    if (r.method != "POST" || r.target != "/complete/create-sweep-account") {
        return {.status = 404, .body = "not found"};
    }
    // Parses without throwing; a bad body is discarded and answered with 400, and is not recorded.
    auto body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return {.status = 400, .body = "not JSON"};
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(body);
        // n is the report's 1-based position, taken under the lock so concurrent reports get
        // distinct numbers.
        n = reports_.size();
    }
    // With pool_grows, available 2 and the third report, the brevane node is told to serve 5
    // accounts.
    if (options_.pool_grows) brevane.serve_accounts(options_.available + n);
    // The reply id and proof hash both follow n, e.g. "completion-3"; the hash is a fixed base
    // plus n, zero-padded to 64 hex digits.
    const Json reply{{"id", fmt::format("completion-{}", n)},
                     {"status", "accepted"},
                     {"proof_hash", fmt::format("0x{:064x}", 0xc0ffee00u + n)}};
    return {.status = 200, .headers = {{"content-type", "application/json"}}, .body = reply.dump()};
}

}  // namespace tarvik::fakenet
