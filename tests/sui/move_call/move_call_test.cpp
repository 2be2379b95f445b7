#include "sui/move_call/move_call.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "support/fake_sui_node.hpp"
#include "support/fixtures.hpp"

namespace sui {
namespace {

using Json = nlohmann::ordered_json;
using tarvik::testing::FakeSuiNode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const Json& vectors() { return tarvik::testing::load_json_fixture("creation/vectors.json"); }

std::vector<uint8_t> liquidity_pool_module() { return tarvik::testing::read_fixture_bytes("creation/liquidity_pool.mv"); }

ObjectID id_of(const std::string& name) { return ObjectID::parse(vectors()["ids"][name].get<std::string>()).value(); }
const Json& result_of(const std::string& name) { return vectors()["rpc_results"][name]; }

const ObjectID kPackage = id_of("liquidity_pool_package");
const ObjectID kBank = id_of("bank");
const ObjectID kBridge = id_of("inbox_bridge");
const ObjectID kClock = id_of("clock");
const std::string kWitness = kPackage.to_string() + "::liquidity_pool::LIQUIDITY_POOL";

// A node holding the vectors' package, bank, inbox bridge and clock.
class MoveCallTest : public ::testing::Test {
protected:
    MoveCallTest() {
        for (const char* name : {"sui_getObject_package", "sui_getObject_shared_bank", "sui_getObject_shared_inbox_bridge",
                                 "sui_getObject_shared_clock"}) {
            node.put_object(result_of(name)["data"]);
        }
    }

    tarvik::Result<ProgrammableTransaction> build(std::string_view function, std::vector<MoveCallArgument> args,
                                          std::vector<std::string> type_args = {kWitness}) {
        return build_move_call(client, kPackage, "liquidity_pool", function, type_args, args);
    }

    // The objects read, in order.
    std::vector<std::string> reads() const {
        std::vector<std::string> out;
        for (const auto& call : node.calls()) {
            if (call.method == "sui_getObject") out.push_back(call.params[0].get<std::string>());
        }
        return out;
    }

    FakeSuiNode node;
    SuiNodeClient client = SuiNodeClient::build(node.url()).value();
};

// The transaction data the vectors wrap around the kind.
TransactionData with_keeper_gas(ProgrammableTransaction kind) {
    TransactionData data;
    data.kind = std::move(kind);
    data.sender = id_of("keeper_address");
    data.gas_data.owner = data.sender;
    data.gas_data.payment = {{id_of("keeper_gas_coin"), 77,
                              ObjectDigest::parse("6GP8r7otAfb6xHZkxNzKv2oax8wwHHyXeimm7HR7Ync1").value()}};
    data.gas_data.price = 1000;
    data.gas_data.budget = 9000000;
    return data;
}

std::string encoded_hex(ProgrammableTransaction kind) {
    return tarvik::hex_encode(encode_transaction_data(with_keeper_gas(std::move(kind))).value());
}

TEST_F(MoveCallTest, ServiceCallGivesTheVectorsTransactionAfterReadingPackageThenArguments) {
    auto tx = build("create_sweep_account", {kBank.to_string(), kBridge.to_string(), kClock.to_string()});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    EXPECT_EQ(encoded_hex(*tx), vectors()["transactions"]["create_sweep_account"]["bcs_hex"]);
    EXPECT_THAT(reads(), ElementsAre(kPackage.to_string(), kBank.to_string(), kBridge.to_string(), kClock.to_string()));

    // The clock, taken by immutable reference, keeps the node's initial shared version.
    ASSERT_EQ(tx->inputs.size(), 3u);
    const auto& clock = std::get<SharedObject>(std::get<ObjectArg>(tx->inputs[2]));
    EXPECT_EQ(clock.initial_shared_version, 1u);
    EXPECT_EQ(clock.mutability, SharedObjectMutability::Immutable);
}

TEST_F(MoveCallTest, OneObjectForTwoArgumentsIsReadTwiceAndBecomesOneInput) {
    auto tx = build("create_sweep_account", {kBank.to_string(), kBank.to_string(), kClock.to_string()});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    EXPECT_EQ(encoded_hex(*tx), vectors()["transactions"]["create_sweep_account_bank_is_bridge"]["bcs_hex"]);
    EXPECT_THAT(reads(), ElementsAre(kPackage.to_string(), kBank.to_string(), kBank.to_string(), kClock.to_string()));
    EXPECT_THAT(std::get<ProgrammableMoveCall>(tx->commands.at(0)).arguments,
                ElementsAre(Argument::input(0), Argument::input(0), Argument::input(1)));
}

TEST_F(MoveCallTest, SharedInputsOfOneObjectMergeMutable) {
    // The clock is passed first by mutable reference, then by immutable one.
    auto tx = build("create_sweep_account", {kBank.to_string(), kClock.to_string(), kClock.to_string()});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    ASSERT_EQ(tx->inputs.size(), 2u);
    EXPECT_EQ(std::get<SharedObject>(std::get<ObjectArg>(tx->inputs[1])),
              (SharedObject{kClock, 1, SharedObjectMutability::Mutable}));
    EXPECT_THAT(std::get<ProgrammableMoveCall>(tx->commands.at(0)).arguments,
                ElementsAre(Argument::input(0), Argument::input(1), Argument::input(1)));
}

TEST_F(MoveCallTest, InputKindFollowsOwnerAndParameter) {
    struct Case {
        const char* object;  // an rpc result of the vectors
        const char* function;
        ObjectArg expected;
    };
    const auto ref_of = [](const char* name) {
        const Json& d = result_of(name)["data"];
        return ObjectRef{ObjectID::parse(d["objectId"].get<std::string>()).value(),
                         std::stoull(d["version"].get<std::string>()),
                         ObjectDigest::parse(d["digest"].get<std::string>()).value()};
    };
    const ObjectID consensus = id_of("consensus_owned_object");
    const Case cases[] = {
        // share_bank takes its object by value.
        {"sui_getObject_shared_bank", "share_bank", SharedObject{kBank, 12, SharedObjectMutability::Mutable}},
        {"sui_getObject_consensus_address_owned", "share_bank",
         SharedObject{consensus, 38, SharedObjectMutability::Mutable}},
        {"sui_getObject_address_owned_coin", "share_bank", ImmOrOwnedObject{ref_of("sui_getObject_address_owned_coin")}},
        {"sui_getObject_immutable", "share_bank", ImmOrOwnedObject{ref_of("sui_getObject_immutable")}},
        {"sui_getObject_object_owned", "share_bank", ImmOrOwnedObject{ref_of("sui_getObject_object_owned")}},
        // receive_account's second parameter is a Receiving: the owner does not matter.
        {"sui_getObject_consensus_address_owned", "receive_account",
         Receiving{ref_of("sui_getObject_consensus_address_owned")}},
    };
    for (const Case& c : cases) {
        node.put_object(result_of(c.object)["data"]);
        const std::string object_id = result_of(c.object)["data"]["objectId"];
        std::vector<MoveCallArgument> args{object_id};
        if (std::string_view(c.function) == "receive_account") args.insert(args.begin(), kBank.to_string());
        auto tx = build(c.function, args);
        ASSERT_TRUE(tx.has_value()) << c.object << ": " << tx.error().message();
        EXPECT_EQ(std::get<ObjectArg>(tx->inputs.back()), c.expected) << c.object << " in " << c.function;
    }
}

TEST_F(MoveCallTest, PureArgumentsBecomeBcsBytesInParameterOrder) {
    auto tx = build("set_limits", {kBank.to_string(), "5000", Json::array({1, 2})});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    ASSERT_EQ(tx->inputs.size(), 3u);
    EXPECT_EQ(std::get<Pure>(tx->inputs[1]).bytes, (std::vector<uint8_t>{0x88, 0x13, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::get<Pure>(tx->inputs[2]).bytes, (std::vector<uint8_t>{2, 1, 2}));

    // A value that does not convert fails before any argument object is read.
    auto bad = build("set_limits", {kBank.to_string(), "12x", Json::array()});
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error().message(), StartsWith("Could not serialize argument of type string at 1 into u64. Got error: "));
    EXPECT_THAT(reads(), ElementsAre(kPackage.to_string(), kBank.to_string(), kPackage.to_string()));
}

TEST_F(MoveCallTest, ResolutionFailuresStopBeforeAnyArgumentIsRead) {
    struct Case {
        std::string function;
        std::vector<std::string> type_args;
        std::size_t reads;  // sui_getObject requests made
        std::string message;
    };
    const std::vector<MoveCallArgument> three{kBank.to_string(), kBridge.to_string(), kClock.to_string()};
    const Case cases[] = {
        {"create_with_four_objects", {kWitness}, 1, "Expected 4 args, found 3"},
        {"receive_account", {kWitness}, 1, "Expected 2 args, found 3"},
        {"no_such_function", {kWitness}, 1, "Could not resolve function no_such_function in module liquidity_pool"},
        // An empty witness name leaves a type text that does not parse: nothing is read.
        {"create_sweep_account", {kPackage.to_string() + "::liquidity_pool::"}, 0, "Invalid Move type"},
    };
    for (const Case& c : cases) {
        const std::size_t before = reads().size();
        auto tx = build(c.function, three, c.type_args);
        ASSERT_FALSE(tx.has_value()) << c.function;
        EXPECT_THAT(tx.error().message(), StartsWith(c.message)) << c.function;
        EXPECT_TRUE(tx.error().causes().empty()) << c.function;
        EXPECT_EQ(reads().size() - before, c.reads) << c.function;
    }

    auto no_module = build_move_call(client, kPackage, "nope", "f", {}, {});
    ASSERT_FALSE(no_module.has_value());
    EXPECT_EQ(no_module.error().message(), "Module not found in package: nope.");

    // The bank is no package.
    auto not_package = build_move_call(client, kBank, "liquidity_pool", "create_sweep_account", {kWitness}, three);
    ASSERT_FALSE(not_package.has_value());
    EXPECT_EQ(not_package.error().message(),
              fmt::format("Bcs field in object [{}] is missing or not a package.", kBank.to_string()));
    EXPECT_EQ(reads().back(), kBank.to_string());
}

TEST_F(MoveCallTest, OversizedPackageIsRefused) {
    const ObjectID big = ObjectID::parse("0xb16").value();
    node.put_object(FakeSuiNode::package_object(
        big, 1, {{"liquidity_pool", liquidity_pool_module()}, {"padding", std::vector<uint8_t>(102400, 0)}}));
    auto tx = build_move_call(client, big, "liquidity_pool", "create_sweep_account", {kWitness},
                              {kBank.to_string(), kBridge.to_string(), kClock.to_string()});
    ASSERT_FALSE(tx.has_value());
    EXPECT_THAT(tx.error().message(), StartsWith("ExecutionError: "));
}

TEST_F(MoveCallTest, ObjectReadFailuresGiveTheirOwnText) {
    struct Case {
        std::function<void(FakeSuiNode&)> setup;
        std::string message;
    };
    const auto bank_without = [](const char* key) {
        return [key](FakeSuiNode& n) {
            Json data = result_of("sui_getObject_shared_bank")["data"];
            data.erase(key);
            n.put_object(data);
        };
    };
    const auto bank_answers = [](const char* example) {
        return [example](FakeSuiNode& n) { n.put_object_result(kBank, result_of(example)); };
    };
    const Case cases[] = {
        {bank_without("bcs"), "BCS data is required to convert SuiObjectData to Object"},
        {bank_without("owner"), "Owner is required to convert SuiObjectData to Object"},
        {bank_without("previousTransaction"), "previous_transaction is required to convert SuiObjectData to Object"},
        {bank_without("storageRebate"), "storage_rebate is required to convert SuiObjectData to Object"},
        {bank_answers("sui_getObject_error_notExists"),
         "Object 0x5eac38b4d1f6d46b74d26f0a390213236866f7be99c9e1935430ff4c79f3234e does not exist"},
        {bank_answers("sui_getObject_error_deleted"),
         "Object has been deleted object_id: 0x5eac38b4d1f6d46b74d26f0a390213236866f7be99c9e1935430ff4c79f3234e"},
        {bank_answers("sui_getObject_error_dynamicFieldNotFound"),
         "Cannot find dynamic field for parent object 0x49ecbc9cc32dc824a52318bd01f03558aa253b7c2bec703878c5d4de1bee0dac"},
        {bank_answers("sui_getObject_error_displayError"), "Display Error: display template is malformed"},
        {bank_answers("sui_getObject_error_unknown"), "Unknown Error"},
        {bank_answers("sui_getObject_neither"), "Unknown Error"},
        {[](FakeSuiNode& n) { n.reject_next("sui_getObject", 503); }, "Request rejected `503`"},
    };
    for (const Case& c : cases) {
        FakeSuiNode fresh;
        for (const char* name : {"sui_getObject_package", "sui_getObject_shared_bank",
                                 "sui_getObject_shared_inbox_bridge", "sui_getObject_shared_clock"}) {
            fresh.put_object(result_of(name)["data"]);
        }
        c.setup(fresh);
        auto fresh_client = SuiNodeClient::build(fresh.url()).value();
        auto tx = build_move_call(fresh_client, kPackage, "liquidity_pool", "create_sweep_account", {kWitness},
                                  {kBank.to_string(), kBridge.to_string(), kClock.to_string()});
        ASSERT_FALSE(tx.has_value()) << c.message;
        EXPECT_THAT(tx.error().message(), StartsWith(c.message));
        EXPECT_TRUE(tx.error().causes().empty()) << c.message;
    }
}

TEST_F(MoveCallTest, IncompatibleInputsOfOneObjectAreRefused) {
    node.put_object(result_of("sui_getObject_shared_bank")["data"]);
    // The bank both as a shared &mut argument and as a Receiving.
    auto tx = build("receive_account", {kBank.to_string(), kBank.to_string()});
    ASSERT_FALSE(tx.has_value());
    EXPECT_THAT(tx.error().message(),
                StartsWith(fmt::format("Mismatched Object argument kind for object {}. SharedObject {{ id: {}, "
                                       "initial_shared_version: 12, mutability: Mutable }} is not compatible with "
                                       "Receiving(",
                                       kBank.to_string(), kBank.to_string())));
}

}  // namespace
}  // namespace sui
