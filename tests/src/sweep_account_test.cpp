#include "src/sweep_account.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "gasstation.pb.h"
#include "src/gas_station/client.hpp"
#include "sui/encoding/move_type.hpp"
#include "support/fake_gas_station.hpp"
#include "support/fake_sui_node.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace tarvik {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeSuiNode;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const Json& vectors() { return testing::load_json_fixture("creation/vectors.json"); }

std::string id_text(const std::string& name) { return vectors()["ids"][name].get<std::string>(); }
const Json& result_of(const std::string& name) { return vectors()["rpc_results"][name]; }
std::string key_text(const std::string& name) { return vectors()["keys"][name]["private_key_text"]; }

std::vector<std::string> warnings(const LogCapture& cap) {
    std::vector<std::string> out;
    for (const auto& r : cap.records()) {
        if (r.starts_with("WARN")) out.push_back(r);
    }
    return out;
}

// The vectors' creation world: a node with the package, the bank, the inbox
// bridge, the clock and one keeper coin, and a sponsored execution that plays
// the gas station and signs as keeper and sponsor.
class Creation : public ::testing::Test {
public:
    Creation() {
        for (const char* name : {"sui_getObject_package", "sui_getObject_shared_bank",
                                 "sui_getObject_shared_inbox_bridge", "sui_getObject_shared_clock"}) {
            node.put_object(result_of(name)["data"]);
        }
        node.set_coin_page(result_of("suix_getCoins"));
        node.set_execution_result(result_of("sui_executeTransactionBlock"));

        config.sui_keeper_keypair = key_text("ed25519_a");
        config.sui_bank = id_text("bank");
        config.sui_liquidity_pool_package_id = id_text("liquidity_pool_package");
        config.sui_one_time_witness = id_text("one_time_witness");
        config.sui_inbox_bridge = id_text("inbox_bridge");
        config.sui_inbox_bridge_package_id = id_text("inbox_bridge_package");
    }

    Result<SweepAccountCreationResult> run() {
        SponsoredExecution execute = [this](const sui::KeyPair& keeper, sui::TransactionData data) {
            return sponsor_and_execute(keeper, std::move(data));
        };
        return create_sweep_account(config, client, execute, Sleeper([this](Duration d) { pauses.push_back(d); }));
    }

    Result<sui::SuiTransactionBlockResponse> sponsor_and_execute(const sui::KeyPair& keeper, sui::TransactionData data) {
        sent_to_gas_station.push_back(sui::encode_transaction_data(data).value());
        markers.emplace_back(node.calls().size(), "SponsorTransaction");
        if (sponsor_failure) return std::unexpected(*sponsor_failure);

        data.gas_data.owner = sui::ObjectID::parse(id_text("sponsor_address")).value();
        data.gas_data.payment = {{sui::ObjectID::parse(id_text("sponsor_gas_coin")).value(), 88,
                                  sui::ObjectDigest::parse("6GP8r7otAfb6xHZkxNzKv2oax8wwHHyXeimm7HR7Ync1").value()}};
        const auto sponsor = sui::decode_keeper_key(key_text("ed25519_b")).value();
        const auto keeper_signature = sui::sign_transaction_data(data, keeper).value();
        const auto sponsor_signature = sui::sign_transaction_data(data, sponsor).value();
        auto response = client.execute_transaction_block(sui::encode_transaction_data(data).value(),
                                                         {keeper_signature.bytes(), sponsor_signature.bytes()});
        markers.emplace_back(node.calls().size(), "ReleaseGasCoin");
        return response;
    }

    // Node requests after start-up, with the gas station's calls in their place.
    std::vector<std::string> timeline() const {
        const auto methods = node.methods();
        std::vector<std::string> out;
        std::size_t next_marker = 0;
        for (std::size_t i = 0; i <= methods.size(); ++i) {
            while (next_marker < markers.size() && markers[next_marker].first == i) out.push_back(markers[next_marker++].second);
            if (i < methods.size() && methods[i] != "rpc.discover") out.push_back(methods[i]);
        }
        return out;
    }

    std::string digest() const {
        const auto executions = node.executions();
        return executions.empty() ? std::string() : executions.back().digest;
    }

    FakeSuiNode node;
    sui::SuiNodeClient client = sui::SuiNodeClient::build(node.url()).value();
    AppConfig config;
    std::optional<Error> sponsor_failure;
    std::vector<std::vector<uint8_t>> sent_to_gas_station;
    std::vector<std::pair<std::size_t, std::string>> markers;
    std::vector<Duration> pauses;
};

const std::vector<std::string> kFullTimeline = {
    "suix_getReferenceGasPrice", "sui_getObject",      "sui_getObject",
    "sui_getObject",             "sui_getObject",      "suix_getCoins",
    "SponsorTransaction",        "sui_executeTransactionBlock", "ReleaseGasCoin"};

std::vector<std::string> first(std::size_t n) { return {kFullTimeline.begin(), kFullTimeline.begin() + static_cast<std::ptrdiff_t>(n)}; }

std::vector<std::string> first_and_one_read() {
    auto r = kFullTimeline;
    r.push_back("sui_getTransactionBlock");
    return r;
}

InboxMessageEventData vectors_event() {
    return InboxMessageEventData::from_json(result_of("sui_executeTransactionBlock")["events"][0]["parsedJson"]).value();
}

TEST_F(Creation, CreatesTheAccountWithTheVectorsTransaction) {
    LogCapture cap("debug");
    auto created = run();
    ASSERT_TRUE(created.has_value()) << created.error().message();

    EXPECT_EQ(timeline(), kFullTimeline);
    std::vector<std::string> objects_read;
    for (const auto& call : node.calls()) {
        if (call.method == "sui_getObject") objects_read.push_back(call.params[0]);
        if (call.method == "suix_getCoins") {
            EXPECT_EQ(call.params, Json::parse(R"(["0x7573c697fa68450f04fa0dee2d39dcdc8a5ccf5db547f3e47638a6f8eeeec110",
                                                   null, null, 1])"));
        }
    }
    EXPECT_THAT(objects_read, ElementsAre(id_text("liquidity_pool_package"), id_text("bank"), id_text("inbox_bridge"),
                                          id_text("clock")));
    ASSERT_EQ(sent_to_gas_station.size(), 1u);
    EXPECT_EQ(hex_encode(sent_to_gas_station[0]), vectors()["transactions"]["create_sweep_account"]["bcs_hex"]);
    ASSERT_EQ(node.executions().size(), 1u);
    EXPECT_TRUE(node.executions()[0].signatures_valid);

    EXPECT_EQ(created->object_id.to_string(), id_text("sweep_account"));
    EXPECT_EQ(created->tx_digest, digest());
    EXPECT_EQ(created->inbox_event, vectors_event());
    EXPECT_EQ(created->inbox_event.msg_id, 4242u);
    EXPECT_THAT(warnings(cap), IsEmpty());
    EXPECT_THAT(pauses, IsEmpty());
}

TEST_F(Creation, GoesThroughTheGasStationWhichGetsTheVectorsBytes) {
    testing::FakeGasStation station;
    std::vector<std::string> released;
    station.set_handler([&](const testing::GasStationCall& call) {
        if (call.method == gas_station::kReleaseGasCoinPath) {
            markers.emplace_back(node.calls().size(), "ReleaseGasCoin");
            gasstation::ReleaseRequest request;
            request.ParseFromString(call.request);
            released.push_back(request.gas_coin());
            gasstation::ReleaseResponse reply;
            reply.set_released(true);
            return testing::GasStationReply::of(reply);
        }
        markers.emplace_back(node.calls().size(), "SponsorTransaction");
        gasstation::SponsorRequest request;
        request.ParseFromString(call.request);
        const std::vector<uint8_t> bytes(request.transaction_data().begin(), request.transaction_data().end());
        sent_to_gas_station.push_back(bytes);
        auto data = sui::decode_transaction_data(bytes).value();
        const auto sponsor = sui::decode_keeper_key(key_text("ed25519_b")).value();
        data.gas_data.owner = sui::derive_sui_address(sponsor);
        data.gas_data.payment = {{sui::ObjectID::parse(id_text("sponsor_gas_coin")).value(), 88,
                                  sui::ObjectDigest::parse("6GP8r7otAfb6xHZkxNzKv2oax8wwHHyXeimm7HR7Ync1").value()}};
        const auto signed_bytes = sui::encode_transaction_data(data).value();
        gasstation::SponsorResponse reply;
        reply.set_signed_transaction(std::string(signed_bytes.begin(), signed_bytes.end()));
        reply.set_gas_coin_used(id_text("sponsor_gas_coin"));
        reply.set_sponsor_address(id_text("sponsor_address"));
        reply.set_sponsor_signature(sui::sign_transaction_data(data, sponsor).value().to_base64());
        return testing::GasStationReply::of(reply);
    });
    auto gas = gas_station::connect(station.url(), "test-key");
    ASSERT_TRUE(gas.has_value()) << gas.error().message();

    auto created = create_sweep_account(config, client, *gas);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(timeline(), kFullTimeline);
    ASSERT_EQ(sent_to_gas_station.size(), 1u);
    EXPECT_EQ(hex_encode(sent_to_gas_station[0]), vectors()["transactions"]["create_sweep_account"]["bcs_hex"]);
    EXPECT_THAT(released, ElementsAre(id_text("sponsor_gas_coin")));
    ASSERT_EQ(node.executions().size(), 1u);
    EXPECT_TRUE(node.executions()[0].signatures_valid);
    EXPECT_EQ(created->object_id.to_string(), id_text("sweep_account"));
    EXPECT_EQ(created->tx_digest, digest());
}

TEST_F(Creation, BankThatIsAlsoTheInboxBridgeIsOneInput) {
    config.sui_inbox_bridge = config.sui_bank;
    auto created = run();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_EQ(sent_to_gas_station.size(), 1u);
    EXPECT_EQ(hex_encode(sent_to_gas_station[0]),
              vectors()["transactions"]["create_sweep_account_bank_is_bridge"]["bcs_hex"]);
}

TEST_F(Creation, EveryKeySchemeSignsForItsOwnAddressAtTheNodesGasPrice) {
    node.set_reference_gas_price("750");
    for (const char* key : {"ed25519_a", "secp256k1_a", "secp256r1_a"}) {
        config.sui_keeper_keypair = key_text(key);
        auto created = run();
        ASSERT_TRUE(created.has_value()) << key << ": " << created.error().message();
        EXPECT_TRUE(node.executions().back().signatures_valid) << key;

        const auto sent = sui::decode_transaction_data(sent_to_gas_station.back()).value();
        const auto keeper = sui::ObjectID::parse(vectors()["keys"][key]["address"].get<std::string>()).value();
        EXPECT_EQ(sent.sender, keeper) << key;
        EXPECT_EQ(sent.gas_data.owner, keeper) << key;
        EXPECT_EQ(sent.gas_data.price, 750u) << key;
        EXPECT_EQ(sent.gas_data.budget, CREATE_SWEEP_ACCOUNT_GAS_BUDGET) << key;
    }
}

TEST_F(Creation, MissingObjectChangesAreFetchedAgainAndAnEventFromARefetchCounts) {
    Json executed = result_of("sui_executeTransactionBlock");
    executed.erase("events");
    node.set_execution_result(executed);
    node.omit_object_changes_in_execution();
    node.set_reads_without_object_changes(2);
    // Only the second re-fetch carries an event; the third one's differs.
    node.set_read_hook([](std::size_t read, Json result) {
        Json events = result_of("sui_executeTransactionBlock")["events"];
        events[0]["parsedJson"]["msg_id"] = std::to_string(read);
        if (read == 0) {
            result.erase("events");
        } else {
            result["events"] = events;
        }
        return result;
    });

    LogCapture cap("debug");
    auto created = run();
    ASSERT_TRUE(created.has_value()) << created.error().message();

    auto expected = kFullTimeline;
    expected.insert(expected.end(), 3, "sui_getTransactionBlock");
    EXPECT_EQ(timeline(), expected);
    EXPECT_EQ(node.calls().back().params,
              Json::array({digest(), {{"showInput", true}, {"showRawInput", true}, {"showEffects", true},
                                      {"showEvents", true}, {"showObjectChanges", true},
                                      {"showBalanceChanges", true}, {"showRawEffects", true}}}));
    EXPECT_THAT(warnings(cap), ElementsAre(fmt::format("WARN tarvik: No object changes in tx: {} (retry 0)", digest()),
                                           fmt::format("WARN tarvik: No object changes in tx: {} (retry 1)", digest())));
    EXPECT_THAT(pauses, ElementsAre(OBJECT_CHANGES_RETRY_PAUSE, OBJECT_CHANGES_RETRY_PAUSE));
    EXPECT_EQ(created->inbox_event.msg_id, 1u);
    EXPECT_EQ(created->object_id.to_string(), id_text("sweep_account"));
}

TEST_F(Creation, AnEventFromTheExecutionIsKeptOverOneFromARefetch) {
    node.omit_object_changes_in_execution();
    node.set_read_hook([](std::size_t, Json result) {
        result["events"][0]["parsedJson"]["msg_id"] = "1";
        return result;
    });
    auto created = run();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(timeline(), first_and_one_read());
    EXPECT_EQ(created->inbox_event, vectors_event());
}

TEST_F(Creation, GivesUpAfterElevenFetchesWithoutObjectChanges) {
    node.omit_object_changes_in_execution();
    node.set_reads_without_object_changes(1000);

    LogCapture cap("debug");
    auto created = run();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(),
              fmt::format("Failed to retrieve object changes from tx: {} after max retries", digest()));

    auto expected = kFullTimeline;
    expected.insert(expected.end(), 11, "sui_getTransactionBlock");
    EXPECT_EQ(timeline(), expected);
    std::vector<std::string> expected_warnings;
    for (int retry = 0; retry <= 10; ++retry) {
        expected_warnings.push_back(fmt::format("WARN tarvik: No object changes in tx: {} (retry {})", digest(), retry));
    }
    EXPECT_THAT(warnings(cap), ElementsAreArray(expected_warnings));
    EXPECT_EQ(pauses, std::vector<Duration>(11, OBJECT_CHANGES_RETRY_PAUSE));
}

TEST_F(Creation, EachFailureEndsTheCallWithItsMessage) {
    const auto execution_answers = [](std::function<void(Json&)> change) {
        return [change](Creation& t) {
            Json executed = result_of("sui_executeTransactionBlock");
            change(executed);
            t.node.set_execution_result(executed);
        };
    };
    struct Case {
        const char* name;
        std::function<void(Creation&)> setup;
        std::string message;  // "{}" stands for the executed transaction's digest
        std::vector<std::string> requests;
    };
    const std::string bad_hex = "0x" + std::string(63, '1') + "g";
    const Case cases[] = {
        {"bank not an id text", [](Creation& t) { t.config.sui_bank = std::string(63, 'a'); },
         "ObjectID hex literal must start with 0x", {}},
        {"package with a non-hex digit", [&](Creation& t) { t.config.sui_liquidity_pool_package_id = bad_hex; },
         "ObjectID hex literal must start with 0x", {}},
        {"inbox bridge too long", [](Creation& t) { t.config.sui_inbox_bridge = "0x" + std::string(65, '1'); },
         "ObjectID hex literal must start with 0x", {}},
        {"key with flag byte 5",
         [](Creation& t) {
             t.config.sui_keeper_keypair = "suiprivkey1q5qsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0jq5d63l6";
         },
         "Invalid flag byte", {}},
        {"gas price request fails", [](Creation& t) { t.node.fail_next("suix_getReferenceGasPrice", -32000, "busy"); },
         "Node error -32000: busy", first(1)},
        {"bank does not exist",
         [](Creation& t) {
             t.node.put_object_result(sui::ObjectID::parse(id_text("bank")).value(),
                                      result_of("sui_getObject_error_notExists"));
         },
         "Failed to build create_sweep_account tx: Object "
         "0x5eac38b4d1f6d46b74d26f0a390213236866f7be99c9e1935430ff4c79f3234e does not exist",
         first(3)},
        {"empty one-time witness", [](Creation& t) { t.config.sui_one_time_witness = ""; },
         "Failed to build create_sweep_account tx: " +
             sui::parse_move_type(id_text("liquidity_pool_package") + "::liquidity_pool::").error().message(),
         first(1)},
        {"coin request fails", [](Creation& t) { t.node.reject_next("suix_getCoins", 503); },
         "Request rejected `503`", first(6)},
        {"keeper owns no coin", [](Creation& t) { t.node.set_coin_page(result_of("suix_getCoins_empty")); },
         "No gas coins found for keeper address 0x7573c697fa68450f04fa0dee2d39dcdc8a5ccf5db547f3e47638a6f8eeeec110",
         first(6)},
        {"sponsorship fails",
         [](Creation& t) { t.sponsor_failure = Error("Gas station failed to sponsor transaction: no coins left"); },
         "Gas station failed to sponsor transaction: no coins left", first(7)},
        {"execution fails at the node", [](Creation& t) { t.node.fail_next("sui_executeTransactionBlock", -32002, "bad"); },
         "Node error -32002: bad", first(9)},
        {"effects report failure",
         [](Creation& t) { t.node.set_execution_result(result_of("sui_executeTransactionBlock_failure")); },
         "Transaction failed at digest: {}", first(9)},
        {"no effects", execution_answers([](Json& r) { r.erase("effects"); }), "Transaction failed at digest: {}",
         first(9)},
        {"object changes without the account",
         execution_answers([](Json& r) { r["objectChanges"].erase(r["objectChanges"].size() - 1); }),
         "No SweepAccount object found in object changes", first(9)},
        {"no matching event", execution_answers([](Json& r) { r["events"] = Json::array(); }),
         "InboxMessageEvent not found in tx: {} despite successful sweep account creation", first(9)},
        {"re-fetch fails",
         [&](Creation& t) {
             t.node.omit_object_changes_in_execution();
             t.node.reject_next("sui_getTransactionBlock", 503);
         },
         "Request rejected `503`", first_and_one_read()},
        {"re-fetched object changes without the account",
         [](Creation& t) {
             t.node.omit_object_changes_in_execution();
             t.node.set_read_hook([](std::size_t, Json r) {
                 r["objectChanges"].erase(r["objectChanges"].size() - 1);
                 return r;
             });
         },
         "No SweepAccount object found in object changes", first_and_one_read()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Fresh : Creation {
            void TestBody() override {}
        } t;
        c.setup(t);
        LogCapture cap("debug");
        auto created = t.run();
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().message(), fmt::format(fmt::runtime(c.message), t.digest()));
        EXPECT_EQ(t.timeline(), c.requests);
        EXPECT_THAT(warnings(cap), IsEmpty());
    }
}

}  // namespace
}  // namespace tarvik
