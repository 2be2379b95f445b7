#include "src/gas_station/sponsored_execution.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "support/fake_gas_station.hpp"
#include "support/fake_sponsor.hpp"
#include "support/fake_sui_node.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace tarvik::gas_station {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeGasStation;
using testing::FakeSponsor;
using testing::FakeSuiNode;
using testing::GasStationReply;
using testing::LogCapture;

constexpr const char* kApiKey = "station-key";

const Json& vectors() { return testing::load_json_fixture("sui/sui.json"); }

const Json& named(const char* list, const std::string& name) { return testing::named_entry(vectors()[list], name); }

std::vector<uint8_t> bcs_of(const std::string& transaction) {
    return hex_decode(named("transactions", transaction)["bcs_hex"].get<std::string>()).value();
}

sui::KeyPair key(const std::string& name) {
    return sui::decode_keeper_key(named("keys", name)["private_key_text"].get<std::string>()).value();
}

sui::ObjectRef sponsor_coin() {
    const Json& coin = named("transactions", "create_sweep_account_sponsored")["data"]["gas_data"]["payment"][0];
    return {sui::ObjectID::parse(coin["object_id"].get<std::string>()).value(),
            std::stoull(coin["version"].get<std::string>()),
            sui::ObjectDigest::parse(coin["digest"].get<std::string>()).value()};
}

// The keeper's creation transaction, sent and paid for by `keeper`.
sui::TransactionData transaction_of(const sui::KeyPair& keeper) {
    auto data = sui::decode_transaction_data(bcs_of("create_sweep_account")).value();
    data.sender = sui::derive_sui_address(keeper);
    data.gas_data.owner = data.sender;
    return data;
}

gasstation::SponsorRequest sponsor_request(const testing::GasStationCall& call) {
    gasstation::SponsorRequest r;
    EXPECT_TRUE(r.ParseFromString(call.request));
    return r;
}

gasstation::ReleaseRequest release_request(const testing::GasStationCall& call) {
    gasstation::ReleaseRequest r;
    EXPECT_TRUE(r.ParseFromString(call.request));
    return r;
}

std::vector<std::string> records_at(const LogCapture& cap, const std::string& level) {
    std::vector<std::string> out;
    for (const auto& r : cap.records()) {
        if (r.starts_with(level + " ")) out.push_back(r);
    }
    return out;
}

class SponsoredExecution : public ::testing::Test {
protected:
    void SetUp() override {
        station.set_handler(sponsor.handler());
        sui_client.emplace(sui::SuiNodeClient::build(node.url()).value());
        gas_station.emplace(connect(station.url(), kApiKey).value());
    }

    Result<sui::SuiTransactionBlockResponse> run(const sui::KeyPair& keeper) {
        return sponsor_sign_and_execute(*sui_client, *gas_station, keeper, transaction_of(keeper));
    }

    std::size_t executions() const { return node.executions().size(); }

    const std::string coin = FakeSponsor::coin_text(sponsor_coin());
    // A spare coin, so a coin left reserved shows in the next sponsorship.
    const sui::ObjectRef spare_coin{sui::ObjectID::parse("0x5ba2e").value(), 3, {}};
    FakeSponsor sponsor{key("ed25519_b"), {sponsor_coin(), spare_coin}};  // outlives the station that calls it
    FakeSuiNode node;
    FakeGasStation station;
    std::optional<sui::SuiNodeClient> sui_client;
    std::optional<GasStationClient> gas_station;
};

TEST_F(SponsoredExecution, ExecutesTheSponsoredTransactionWithKeeperThenSponsorSignatureAndReleasesTheCoin) {
    LogCapture cap("debug");
    const auto& sponsored = named("transactions", "create_sweep_account_sponsored");

    auto result = run(key("ed25519_a"));

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->digest.to_string(), sponsored["transaction_digest_base58"]);

    // The execution request is the one the reference tooling produced for this
    // keeper, sponsor and coin: bytes, both signatures in order, options.
    const auto calls = node.calls();
    ASSERT_EQ(calls.back().method, "sui_executeTransactionBlock");
    EXPECT_EQ(calls.back().params, vectors()["rpc_examples"]["sui_executeTransactionBlock"]["params"]);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return c.method == "sui_executeTransactionBlock"; }),
              1);

    const auto gas_calls = station.calls();
    ASSERT_EQ(gas_calls.size(), 2u);
    EXPECT_EQ(gas_calls[0].method, kSponsorTransactionPath);
    EXPECT_EQ(gas_calls[1].method, kReleaseGasCoinPath);
    for (const auto& call : gas_calls) {
        ASSERT_EQ(call.metadata.count("x-api-key"), 1u) << call.method;
        EXPECT_EQ(call.metadata.find("x-api-key")->second, kApiKey);
    }

    const auto sponsor_req = sponsor_request(gas_calls[0]);
    const auto sent = bcs_of("create_sweep_account");
    EXPECT_EQ(sponsor_req.transaction_data(), std::string(sent.begin(), sent.end()));
    EXPECT_TRUE(std::regex_match(sponsor_req.request_id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << sponsor_req.request_id();
    const auto release_req = release_request(gas_calls[1]);
    EXPECT_EQ(release_req.gas_coin(), coin);
    EXPECT_EQ(release_req.request_id(), sponsor_req.request_id());
    EXPECT_TRUE(sponsor.reserved().empty());

    EXPECT_EQ(records_at(cap, "DEBUG"),
              std::vector<std::string>{"DEBUG tarvik::gas_station: Transaction sponsored. Gas coin: " + coin +
                                       ", Sponsor: " + vectors()["ids"]["sponsor_address"].get<std::string>()});
    EXPECT_TRUE(records_at(cap, "WARN").empty());
}

TEST_F(SponsoredExecution, EachCallHasItsOwnRequestId) {
    ASSERT_TRUE(run(key("ed25519_a")));
    ASSERT_TRUE(run(key("ed25519_a")));

    const auto s = sponsor.sponsorships();
    const auto r = sponsor.releases();
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(s[0].request_id, s[1].request_id);
    EXPECT_EQ(r[0].request_id, s[0].request_id);
    EXPECT_EQ(r[1].request_id, s[1].request_id);
}

TEST_F(SponsoredExecution, KeeperSignatureVerifiesUnderEachScheme) {
    const struct {
        const char* key;
        uint8_t flag;
        std::size_t length;
    } cases[] = {{"ed25519_a", 0, 97}, {"secp256k1_a", 1, 98}, {"secp256r1_a", 2, 98}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto keeper = key(c.key);

        auto result = run(keeper);

        ASSERT_TRUE(result) << result.error().message();
        const auto execution = node.executions().back();
        // The node checks every signature against the bytes sent and wants
        // exactly the sender and the gas owner as signers.
        EXPECT_TRUE(execution.signatures_valid);
        ASSERT_EQ(execution.signatures.size(), 2u);
        EXPECT_EQ(execution.signatures[0].size(), c.length);
        EXPECT_EQ(execution.signatures[0][0], c.flag);
        const auto executed = sui::decode_transaction_data(execution.tx_bytes).value();
        EXPECT_EQ(executed.sender, sui::derive_sui_address(keeper));
        EXPECT_EQ(executed.gas_data.owner, sponsor.address());
        EXPECT_EQ(execution.signatures[0], sui::sign_transaction_data(executed, keeper).value().bytes());
    }
    EXPECT_TRUE(sponsor.reserved().empty());
}

TEST_F(SponsoredExecution, TakesTheGasDataAsTheSponsorSetIt) {
    sponsor.set_transaction_hook([](sui::TransactionData& data) {
        data.gas_data.budget = 5'000'000;
        data.gas_data.price = 1'200;
    });

    auto result = run(key("ed25519_a"));

    ASSERT_TRUE(result) << result.error().message();
    const auto execution = node.executions().back();
    EXPECT_TRUE(execution.signatures_valid);
    EXPECT_EQ(sui::decode_transaction_data(execution.tx_bytes).value().gas_data.budget, 5'000'000u);
}

TEST_F(SponsoredExecution, ReleasesTheCoinWhenTheNodeFailsAndReturnsTheNodeError) {
    node.fail_next("sui_executeTransactionBlock", -32002, "Transaction rejected");

    auto result = run(key("ed25519_a"));

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Node error -32002: Transaction rejected");
    const auto releases = sponsor.releases();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].gas_coin, coin);
    EXPECT_EQ(releases[0].request_id, sponsor.sponsorships()[0].request_id);
    EXPECT_TRUE(sponsor.reserved().empty());
}

TEST_F(SponsoredExecution, ReturnsAFailedTransactionAsAResponseAfterReleasingTheCoin) {
    node.set_execution_result(Json::parse(R"({"digest": "", "effects": {"messageVersion": "v1",
        "status": {"status": "failure", "error": "InsufficientGas"}}})"));

    auto result = run(key("ed25519_a"));

    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->effects);
    EXPECT_FALSE(result->effects->status.success);
    EXPECT_EQ(sponsor.releases().size(), 1u);
    EXPECT_TRUE(sponsor.reserved().empty());
}

// Once the gas station has reserved a coin, every refusal still hands it back.
TEST_F(SponsoredExecution, RefusalsAfterTheReservationReleaseTheCoin) {
    const std::string mismatch = "Sponsored transaction does not match the transaction sent";
    const std::vector<uint8_t> no_bytes;
    std::string long_ed25519(98, '\x07');
    long_ed25519[0] = 0;

    const struct {
        const char* name;
        std::function<void(sui::TransactionData&)> edit_transaction;
        std::function<void(gasstation::SponsorResponse&)> edit_reply;
        std::string error;
    } cases[] = {
        {"empty signed transaction", nullptr, [](auto& r) { r.clear_signed_transaction(); },
         sui::decode_transaction_data(no_bytes).error().message()},
        {"trailing byte", nullptr, [](auto& r) { r.mutable_signed_transaction()->push_back('\0'); },
         "remaining input"},
        {"other sender", [this](auto& d) { d.sender = sponsor.address(); }, nullptr, mismatch},
        {"other function",
         [](auto& d) { std::get<sui::ProgrammableMoveCall>(std::get<0>(d.kind).commands[0]).function = "drain"; },
         nullptr, mismatch},
        {"extra input", [](auto& d) { std::get<0>(d.kind).inputs.push_back(sui::Pure{{1}}); }, nullptr, mismatch},
        {"signature without padding", nullptr, [](auto& r) { r.set_sponsor_signature("AA"); }, "Invalid padding"},
        {"empty signature", nullptr, [](auto& r) { r.clear_sponsor_signature(); },
         "Invalid value was given to the function"},
        {"signature too long for its flag", nullptr,
         [&](auto& r) { r.set_sponsor_signature(base64_encode(long_ed25519)); },
         "Expected input of length exactly 97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sponsor.set_transaction_hook(c.edit_transaction);
        sponsor.set_reply_hook(c.edit_reply);

        auto result = run(key("ed25519_a"));

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(executions(), 0u);
        const auto sponsorships = sponsor.sponsorships();
        const auto releases = sponsor.releases();
        ASSERT_EQ(releases.size(), sponsorships.size());
        EXPECT_EQ(releases.back().gas_coin, coin);
        EXPECT_EQ(releases.back().request_id, sponsorships.back().request_id);
        EXPECT_TRUE(sponsor.reserved().empty());
    }
}

TEST_F(SponsoredExecution, NothingIsReleasedWhenNoCoinWasReserved) {
    gasstation::SponsorResponse refused;
    refused.set_error("No gas coin available");
    const struct {
        const char* name;
        GasStationReply reply;
        std::string error;
    } cases[] = {
        {"refusal", GasStationReply::of(refused), "Gas station failed to sponsor transaction: No gas coin available"},
        {"failed call", GasStationReply::status(grpc::StatusCode::PERMISSION_DENIED, "bad key"),
         "code: 'The caller does not have permission to execute the specified operation', message: \"bad key\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap("debug");
        const auto before = station.calls().size();
        station.script(c.reply);

        auto result = run(key("ed25519_a"));

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(station.calls().size(), before + 1);
        EXPECT_EQ(executions(), 0u);
        EXPECT_TRUE(cap.records().empty());
    }
}

TEST_F(SponsoredExecution, AFailedReleaseIsOnlyLogged) {
    sponsor.fail_releases(grpc::StatusCode::UNAVAILABLE, "restarting");
    const auto warning = [this] {
        return "WARN tarvik::gas_station: Failed to release gas coin " + sponsor.sponsorships().back().gas_coin +
               ": code: 'The service is currently unavailable', message: \"restarting\"";
    };
    {
        LogCapture cap("warn");
        auto result = run(key("ed25519_a"));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(records_at(cap, "WARN"), std::vector<std::string>{warning()});
    }
    {
        // A refusal keeps its own error when the release after it fails.
        sponsor.set_transaction_hook([this](sui::TransactionData& d) { d.sender = sponsor.address(); });
        LogCapture cap("warn");
        auto result = run(key("ed25519_a"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Sponsored transaction does not match the transaction sent");
        EXPECT_EQ(records_at(cap, "WARN"), std::vector<std::string>{warning()});
    }
    EXPECT_EQ(sponsor.releases().size(), 2u);
    EXPECT_EQ(sponsor.reserved().size(), 2u);
}

}  // namespace
}  // namespace tarvik::gas_station
