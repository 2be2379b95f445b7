/*
 * Checks that Sui JSON-RPC replies parse into typed results and that bad replies are refused with
 * readable messages. It covers coin pages, object responses with their owner kinds and error
 * payloads, and executed transaction blocks, plus the helpers read_u64_string and
 * StructTag::parse. Each test takes a named example's "result" from one fixture file and sometimes
 * edits a copy first. It then passes the reply to a from_json that returns either a value or an
 * error whose message() is compared. The helpers examples, result_of and id are shared by every
 * test.
 */
#include "sui/node_client/rpc_types.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace sui {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// Every test reads from this one fixture, and examples are looked up by name under its top-level
// keys.
const Json& examples() { return tarvik::testing::load_json_fixture("sui_rpc/rpc_examples.json"); }

// Returns by value, so a test that edits its reply changes only its own copy and later tests see
// the fixture unchanged. at() throws on an unknown example name, which fails the test loudly.
Json result_of(const std::string& name) { return examples().at(name).at("result"); }

// Calls value() without checking, so it is only meant for literal ids that are known to parse.
ObjectID id(std::string_view text) { return ObjectID::parse(text).value(); }

// The fixture's page holds one coin and says more pages follow, so both has_next_page and a cursor
// must be present.
TEST(RpcTypes, CoinPageGivesTheFirstCoinsReference) {
    auto page = CoinPage::from_json(result_of("suix_getCoins"));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    ASSERT_EQ(page->data.size(), 1u);
    const Coin& coin = page->data[0];
    EXPECT_EQ(coin.coin_type, "0x2::sui::SUI");
    // The balance is compared as an unsigned number even though replies carry it as text; the
    // refused "-1" and overflow rows further down rely on the same reader.
    EXPECT_EQ(coin.balance, 5000000000u);
    // object_ref() gathers the coin's id, version and digest into the reference a transaction
    // would use.
    const ObjectRef ref = coin.object_ref();
    EXPECT_EQ(ref.object_id, id("0x35d8ac9aa85705469a899e9653c9811e5348a8422d2bd35bcac45ade4620c100"));
    EXPECT_EQ(ref.version, 77u);
    EXPECT_EQ(ref.digest.to_string(), "6GP8r7otAfb6xHZkxNzKv2oax8wwHHyXeimm7HR7Ync1");
    EXPECT_TRUE(page->has_next_page);
    EXPECT_TRUE(page->next_cursor.has_value());

    // An empty page must still parse, and with nothing further to fetch it carries no cursor.
    auto empty = CoinPage::from_json(result_of("suix_getCoins_empty"));
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_TRUE(empty->data.empty());
    EXPECT_FALSE(empty->next_cursor.has_value());
}

// A package object's bcs member holds the package itself rather than object bytes. This test reads
// its modules, type origins and linkage.
TEST(RpcTypes, PackageObjectCarriesItsModulesAndTables) {
    auto response = SuiObjectResponse::from_json(result_of("sui_getObject_package"));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    auto data = response->object();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->type, "package");
    EXPECT_TRUE(std::holds_alternative<ImmutableOwner>(data->owner.value()));
    EXPECT_EQ(data->storage_rebate, 0u);
    // get_if gives nullptr when bcs holds another alternative, and the ASSERT_NE stops the test
    // before package is dereferenced.
    const auto* package = std::get_if<RawMovePackage>(&data->bcs.value());
    ASSERT_NE(package, nullptr);
    const auto package_id = id("0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877");
    EXPECT_EQ(package->id, package_id);
    EXPECT_EQ(package->version, 1u);
    ASSERT_EQ(package->module_map.count("liquidity_pool"), 1u);
    // Compiled Move modules start with the magic a1 1c eb 0b.
    const auto& module = package->module_map.at("liquidity_pool");
    // The size check keeps the reads of bytes 0 and 3 in range.
    ASSERT_GE(module.size(), 4u);
    EXPECT_EQ(module[0], 0xa1);
    EXPECT_EQ(module[3], 0x0b);
    // Each type origin entry names a datatype and the package that first defined it; here that
    // package is the package itself.
    ASSERT_EQ(package->type_origin_table.size(), 3u);
    EXPECT_EQ(package->type_origin_table[2].datatype_name, "SweepAccount");
    EXPECT_EQ(package->type_origin_table[2].package, package_id);
    const auto dependency = id("0x20c1d93815a376a15b8b941b20e4e77772d030ee94653542e97bd7a6212a47d8");
    // linkage_table is keyed by the dependency's id. In this fixture the dependency links to
    // itself at version 1.
    ASSERT_EQ(package->linkage_table.count(dependency), 1u);
    EXPECT_EQ(package->linkage_table.at(dependency).upgraded_id, dependency);
    EXPECT_EQ(package->linkage_table.at(dependency).upgraded_version, 1u);
}

// Each kind of owner should come out as its own variant alternative carrying that kind's fields.
TEST(RpcTypes, ObjectOwnersOfEveryKind) {
    const auto me = id("0x7573c697fa68450f04fa0dee2d39dcdc8a5ccf5db547f3e47638a6f8eeeec110");
    // The lambda uses EXPECT_TRUE because gtest's ASSERT macros can only be used in functions
    // returning void.
    auto owner_of = [](const std::string& name) {
        auto r = SuiObjectResponse::from_json(result_of(name));
        EXPECT_TRUE(r.has_value()) << name << ": " << r.error().message();
        return r->data.value().owner.value();
    };
    // std::get throws bad_variant_access if the owner is another kind, so each line checks both
    // the kind and its field.
    EXPECT_EQ(std::get<SharedOwner>(owner_of("sui_getObject_shared_clock")).initial_shared_version, 1u);
    EXPECT_EQ(std::get<AddressOwner>(owner_of("sui_getObject_address_owned_coin")).address, me);
    EXPECT_TRUE(std::holds_alternative<ImmutableOwner>(owner_of("sui_getObject_immutable")));
    EXPECT_EQ(std::get<ObjectOwner>(owner_of("sui_getObject_object_owned")).parent,
              id("0x49ecbc9cc32dc824a52318bd01f03558aa253b7c2bec703878c5d4de1bee0dac"));
    // A consensus address owner carries both a start version and an owning address, and both are
    // checked.
    const auto consensus = std::get<ConsensusAddressOwner>(owner_of("sui_getObject_consensus_address_owned"));
    EXPECT_EQ(consensus.start_version, 38u);
    EXPECT_EQ(consensus.owner, me);

    // Nodes write owner versions as JSON integers.
    Json clock = result_of("sui_getObject_shared_clock");
    // Owner versions take a JSON integer, unlike a coin's version, which
    // MalformedRepliesAreRefused shows must be a decimal string.
    clock["data"]["owner"]["Shared"]["initial_shared_version"] = 1;
    auto r = SuiObjectResponse::from_json(clock);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(std::get<SharedOwner>(r->data->owner.value()).initial_shared_version, 1u);

    // The clock is a plain Move object, so bcs holds a RawMoveObject with its type text and
    // decoded bytes.
    const auto& bcs = std::get<RawMoveObject>(r->data->bcs.value());
    EXPECT_EQ(bcs.type, "0x2::clock::Clock");
    EXPECT_EQ(bcs.bcs_bytes.size(), 40u);
}

// Each row pairs an error example with the exact text object() must report.
TEST(RpcTypes, ObjectErrorsGiveTheirTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"sui_getObject_error_notExists",
         "Object 0x5eac38b4d1f6d46b74d26f0a390213236866f7be99c9e1935430ff4c79f3234e does not exist"},
        {"sui_getObject_error_deleted",
         "Object has been deleted object_id: 0x5eac38b4d1f6d46b74d26f0a390213236866f7be99c9e1935430ff4c79f3234e at "
         "version: 77 in digest 8eyFRQVSs8MmXBsxZJez77qrDRiyhFFDnJGyyboVLBjo"},
        {"sui_getObject_error_dynamicFieldNotFound",
         "Cannot find dynamic field for parent object 0x49ecbc9cc32dc824a52318bd01f03558aa253b7c2bec703878c5d4de1bee0dac"},
        {"sui_getObject_error_displayError", "Display Error: display template is malformed"},
        {"sui_getObject_error_unknown", "Unknown Error"},
        {"sui_getObject_neither", "Unknown Error"},
    };
    for (const auto& [name, text] : cases) {
        // Each example must still parse, because a failed lookup is a valid reply rather than a
        // malformed one.
        auto response = SuiObjectResponse::from_json(result_of(name));
        ASSERT_TRUE(response.has_value()) << name << ": " << response.error().message();
        // The error shows up only through object(), never as data.
        EXPECT_FALSE(response->data.has_value()) << name;
        auto object = response->object();
        ASSERT_FALSE(object.has_value()) << name;
        EXPECT_EQ(object.error().message(), text) << name;
        // These object errors carry no chained causes, only the message itself.
        EXPECT_TRUE(object.error().causes().empty()) << name;
    }
}

// A full execution reply with effects, one event and four object changes.
TEST(RpcTypes, ExecutedTransactionWithEventsAndObjectChanges) {
    auto r = SuiTransactionBlockResponse::from_json(result_of("sui_executeTransactionBlock"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->digest.to_string(), "BZsGHxnKz7aKogrJGz9TGto63MYA9W9zTo4ph8BXXhLq");
    ASSERT_TRUE(r->effects.has_value());
    EXPECT_TRUE(r->effects->status.success);

    ASSERT_EQ(r->events.value().size(), 1u);
    const SuiEvent& event = r->events->front();
    // The event type is split into address, module, name and type parameters, the same fields
    // StructTag::parse fills.
    EXPECT_EQ(event.type.address, id("0x20c1d93815a376a15b8b941b20e4e77772d030ee94653542e97bd7a6212a47d8"));
    EXPECT_EQ(event.type.module, "inbox");
    EXPECT_EQ(event.type.name, "InboxMessageEvent");
    EXPECT_TRUE(event.type.type_params.empty());
    EXPECT_EQ(event.id.event_seq, 0u);
    EXPECT_EQ(event.transaction_module, "liquidity_pool");
    // The fields stay as the node wrote them, in their order.
    EXPECT_EQ(event.parsed_json["msg_id"], "4242");
    // parsed_json is an ordered_json, so begin() yields the first key in the order the node wrote
    // it.
    EXPECT_EQ(event.parsed_json.begin().key(), "version");
    EXPECT_EQ(event.parsed_json["msg_hash"].size(), 32u);
    EXPECT_EQ(event.bcs.front(), 0x01);

    const auto& changes = r->object_changes.value();
    ASSERT_EQ(changes.size(), 4u);
    // The fixture lists three mutations first and one creation last, so the indexes below depend
    // on that order.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<object_change::Mutated>(changes[i]));
    const auto& created = std::get<object_change::Created>(changes[3]);
    EXPECT_EQ(created.object_id, id("0xe9bced0fda8961b036a67cee4031046ec6debbe375cea6e4cd8fa5279f91a02b"));
    EXPECT_EQ(created.object_type.address, id("0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877"));
    EXPECT_EQ(created.object_type.module, "liquidity_pool");
    EXPECT_EQ(created.object_type.name, "SweepAccount");
    EXPECT_EQ(std::get<SharedOwner>(created.owner).initial_shared_version, 512345679u);

    const auto& coin = std::get<object_change::Mutated>(changes[0]);
    // to_string prints every address as 0x plus 64 hex digits, including those inside type
    // parameters.
    EXPECT_EQ(coin.object_type.to_string(),
              "0x0000000000000000000000000000000000000000000000000000000000000002::coin::Coin<"
              "0x0000000000000000000000000000000000000000000000000000000000000002::sui::SUI>");
    EXPECT_EQ(coin.previous_version, 88u);
}

// The failure, omitted-section and fetched variants of a transaction reply.
TEST(RpcTypes, TransactionVariants) {
    auto failed = SuiTransactionBlockResponse::from_json(result_of("sui_executeTransactionBlock_failure"));
    ASSERT_TRUE(failed.has_value()) << failed.error().message();
    // A failed execution still parses. success is false and the error text names the abort.
    EXPECT_FALSE(failed->effects.value().status.success);
    EXPECT_THAT(failed->effects->status.error.value(), HasSubstr("MoveAbort"));
    // The events list is present but empty, which is different from events being absent.
    EXPECT_TRUE(failed->events.value().empty());

    auto without = SuiTransactionBlockResponse::from_json(result_of("sui_executeTransactionBlock_without_object_changes"));
    ASSERT_TRUE(without.has_value()) << without.error().message();
    // Each optional section is independent: object changes are missing here while events are still
    // present.
    EXPECT_FALSE(without->object_changes.has_value());
    EXPECT_TRUE(without->events.has_value());

    auto fetched = SuiTransactionBlockResponse::from_json(result_of("sui_getTransactionBlock"));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    EXPECT_TRUE(fetched->object_changes.has_value());

    // Only the digest is required; null reads as absent.
    const std::string digest = "BZsGHxnKz7aKogrJGz9TGto63MYA9W9zTo4ph8BXXhLq";
    // A reply whose optional keys are left out and one whose keys are set to null must give the
    // same empty optionals.
    for (const Json& bare : {Json{{"digest", digest}},
                             Json{{"digest", digest}, {"effects", nullptr}, {"events", nullptr}, {"objectChanges", nullptr}}}) {
        auto r = SuiTransactionBlockResponse::from_json(bare);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_FALSE(r->effects.has_value());
        EXPECT_FALSE(r->events.has_value());
        EXPECT_FALSE(r->object_changes.has_value());
    }
    Json no_digest = result_of("sui_executeTransactionBlock");
    no_digest.erase("digest");
    auto missing = SuiTransactionBlockResponse::from_json(no_digest);
    ASSERT_FALSE(missing.has_value());
    // The message names the missing field, and "at the top level" stands in for an empty JSON
    // pointer.
    EXPECT_EQ(missing.error().message(), "missing field `digest` at the top level");
}

// An event's keys are all required but "timestampMs" (and "bcsEncoding",
// which older nodes leave out); one missing fails the whole reply.
TEST(RpcTypes, EventWithoutARequiredKeyFailsTheWholeReply) {
    // Each key is erased from a fresh copy, so each round checks exactly one missing key.
    for (const char* key : {"id", "packageId", "transactionModule", "sender", "type", "parsedJson", "bcs"}) {
        Json reply = result_of("sui_executeTransactionBlock");
        reply["events"][0].erase(key);
        auto r = SuiTransactionBlockResponse::from_json(reply);
        ASSERT_FALSE(r.has_value()) << key;
        // The message names the key and the JSON pointer of the event that lacks it.
        EXPECT_EQ(r.error().message(), fmt::format("missing field `{}` at /events/0", key));
    }

    // Present with null, the parsed JSON is the JSON null that the node wrote.
    Json null_fields = result_of("sui_executeTransactionBlock");
    // A null parsedJson is kept as JSON null rather than treated as a missing field.
    null_fields["events"][0]["parsedJson"] = nullptr;
    auto with_null = SuiTransactionBlockResponse::from_json(null_fields);
    ASSERT_TRUE(with_null.has_value()) << with_null.error().message();
    EXPECT_TRUE(with_null->events->front().parsed_json.is_null());

    Json optional_absent = result_of("sui_executeTransactionBlock");
    optional_absent["events"][0].erase("timestampMs");
    optional_absent["events"][0]["bcs"] = "1";  // Base58 of one zero byte, the encoding older nodes imply
    optional_absent["events"][0].erase("bcsEncoding");
    auto optional = SuiTransactionBlockResponse::from_json(optional_absent);
    ASSERT_TRUE(optional.has_value()) << optional.error().message();
    // With timestampMs gone, the event parses and its timestamp is empty.
    EXPECT_FALSE(optional->events->front().timestamp_ms.has_value());
}

// One change to a good reply per row; each must make the whole reply fail.
TEST(RpcTypes, MalformedRepliesAreRefused) {
    // example names the fixture, pointer says where value is written, and message is a substring
    // the error must contain.
    struct Case {
        const char* example;
        const char* pointer;
        Json value;
        const char* message;
    };
    // 18446744073709551616 is 2^64, one more than the largest u64, which DecimalStrings accepts.
    const Case cases[] = {
        {"suix_getCoins", "/data/0/version", 77, "invalid type: integer `77`, expected a u64 as a string of decimal digits at /data/0/version"},
        {"suix_getCoins", "/data/0/balance", "18446744073709551616", "invalid value: string \"18446744073709551616\""},
        {"suix_getCoins", "/data/0/balance", "", "invalid value: string \"\""},
        {"suix_getCoins", "/data/0/balance", "-1", "invalid value: string \"-1\""},
        {"suix_getCoins", "/data/0/digest", "0OIl", "invalid digest"},
        {"sui_getObject_address_owned_coin", "/data/owner", {{"Party", 1}}, "unknown owner kind `Party` at /data/owner"},
        {"sui_getObject_address_owned_coin", "/data/objectId", "0x12g", "invalid object id"},
        {"sui_getObject_address_owned_coin", "/data/bcs/bcsBytes", "%%%", "invalid Base64"},
        {"sui_getObject_error_notExists", "/error/code", "gone", "unknown object error code \"gone\""},
        {"sui_executeTransactionBlock", "/effects/status/status", "pending", "at /effects/status/status"},
        {"sui_executeTransactionBlock", "/effects/messageVersion", "v2", "unknown variant \"v2\""},
        {"sui_executeTransactionBlock", "/events/0/type", "0x2::coin", "Invalid Move type '0x2::coin'"},
        // A type parameter whose address cannot be read fails the reply like the outer type's would.
        {"sui_executeTransactionBlock", "/events/0/type", "0x2::m::E<pkg::m::T>", "unbound named address 'pkg' at /events/0/type"},
        {"sui_executeTransactionBlock", "/objectChanges/3/objectType",
         "0x2::m::E<0x10000000000000000000000000000000000000000000000000000000000000000::m::T>",
         "has more than 64 hex digits at /objectChanges/3/objectType"},
        {"sui_executeTransactionBlock", "/objectChanges/3/objectType", "vector<u8>", "'vector<u8>' is not a struct type at /objectChanges/3/objectType"},
        {"sui_executeTransactionBlock", "/objectChanges/3/type", "minted", "unknown object change type \"minted\""},
        {"sui_executeTransactionBlock", "/objectChanges", Json::object(), "invalid type: map, expected an array at /objectChanges"},
    };
    for (const auto& c : cases) {
        Json reply = result_of(c.example);
        // Assigning through a json_pointer replaces the value at that path in this reply's copy
        // only.
        reply[Json::json_pointer(c.pointer)] = c.value;
        std::string message;
        // The example-name prefix picks the parser. Any name that is neither a coin nor an object
        // example goes to the transaction parser.
        if (std::string(c.example).starts_with("suix_getCoins")) {
            auto r = CoinPage::from_json(reply);
            ASSERT_FALSE(r.has_value()) << c.pointer;
            message = r.error().message();
        } else if (std::string(c.example).starts_with("sui_getObject")) {
            auto r = SuiObjectResponse::from_json(reply);
            ASSERT_FALSE(r.has_value()) << c.pointer;
            message = r.error().message();
        } else {
            auto r = SuiTransactionBlockResponse::from_json(reply);
            ASSERT_FALSE(r.has_value()) << c.pointer;
            message = r.error().message();
        }
        // HasSubstr pins only the part of each message that matters, so wording around it can
        // vary.
        EXPECT_THAT(message, HasSubstr(c.message)) << c.pointer;
    }
}

// read_u64_string accepts the full u64 range, a leading plus and leading zeros.
TEST(RpcTypes, DecimalStrings) {
    EXPECT_EQ(read_u64_string(Json("18446744073709551615")).value(), 18446744073709551615u);
    EXPECT_EQ(read_u64_string(Json("+750")).value(), 750u);
    EXPECT_EQ(read_u64_string(Json("007")).value(), 7u);
    // It refuses JSON numbers, a lone sign, trailing whitespace, a hex prefix and null, so the
    // reader is strict and all-or-nothing.
    for (const Json& bad : {Json(750), Json("+"), Json("7 "), Json("0x10"), Json(nullptr)}) {
        EXPECT_FALSE(read_u64_string(bad).has_value()) << bad.dump();
    }
}

TEST(RpcTypes, StructTagText) {
    // A trailing comma after the last type parameter is accepted, and nested vector and struct
    // parameters are parsed in full.
    auto nested = StructTag::parse("0x2::dynamic_field::Field<0x2::object::ID, vector<0x2::coin::Coin<0x2::sui::SUI>>,>");
    ASSERT_TRUE(nested.has_value()) << nested.error().message();
    EXPECT_EQ(nested->address, id("0x2"));
    EXPECT_EQ(nested->module, "dynamic_field");
    EXPECT_EQ(nested->name, "Field");
    ASSERT_EQ(nested->type_params.size(), 2u);
    // Each parameter must equal what parse_move_type gives for the same text, so both parsers read
    // types the same way.
    EXPECT_EQ(nested->type_params[0], parse_move_type("0x2::object::ID").value());
    EXPECT_EQ(nested->type_params[1], parse_move_type("vector<0x2::coin::Coin<0x2::sui::SUI>>").value());
    // Every address form a node may write names the same type, parameters included.
    const auto coin = StructTag::parse("0x2::coin::Coin<0x2::sui::SUI>").value();
    // Full-width, short, named "sui" and unprefixed addresses, and spaces or underscores inside a
    // parameter, must all compare equal to the same tag.
    for (const char* same : {"0x0000000000000000000000000000000000000000000000000000000000000002::coin::Coin<0x2::sui::SUI>",
                             "0x2::coin::Coin<0x0000000000000000000000000000000000000000000000000000000000000002::sui::SUI>",
                             "sui::coin::Coin<sui::sui::SUI>", "2::coin::Coin<2::sui::SUI>", "0x2::coin::Coin< 0x0_2 :: sui :: SUI >"}) {
        EXPECT_EQ(StructTag::parse(same).value(), coin) << same;
    }
    // These are refused: empty text, a primitive, a missing or empty name, empty or unbalanced
    // angle brackets, and identifiers that start with a digit or contain a hyphen.
    for (const char* bad : {"", "u64", "0x2::coin", "0x2::coin::", "0x2::coin::Coin<>", "0x2::coin::Coin<u64",
                            "0x2::coin::Coin<u64>>", "0x2::1coin::Coin", "0x2::coin::Co-in"}) {
        EXPECT_FALSE(StructTag::parse(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace sui
