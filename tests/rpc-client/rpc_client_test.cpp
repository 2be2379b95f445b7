/*
 * Tests RpcClient's program-accounts calls against two back ends: an in-process fake node reached
 * over HTTP, and BodySender, which answers each call with a queued body and records the params it
 * was given. The tests check the exact request JSON and the default commitment, that pairs come
 * back in the node's order, the error text, kind and request for each failure shape on both the
 * get and count paths, distinct ids under concurrent calls, and typed decoding through send.
 * Expected values are rebuilt from generated_account by index, so they compare directly with what
 * the client returns.
 */
#include "rpc-client/rpc_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/base64.hpp"
#include "support/fake_brevane_node.hpp"
#include "tests/rpc-client/reply_cases.hpp"

namespace brevane {
namespace {

using testing::BodySender;
using testing::Outcome;
using tarvik::testing::FakeBrevaneNode;
using tarvik::testing::generated_account;
using tarvik::testing::keyed_account_json;
using tarvik::testing::result_reply;

// A fixed program key whose text form is spliced into the expected request body below.
const Pubkey kProgram(std::array<uint8_t, 32>{9, 8, 7});

Account expected_account(const tarvik::testing::GeneratedAccount& g) {
    // The generated owner string must parse, because the result is dereferenced unchecked, and the
    // fourth field is always false here.
    return Account{g.lamports, g.data, *Pubkey::from_str(g.owner), false, g.rent_epoch};
}

std::pair<Pubkey, Account> expected_pair(size_t index) {
    const auto g = generated_account(index);
    return {*Pubkey::from_str(g.pubkey), expected_account(g)};
}

// Leaves every option unset, so the request carries nulls and the client's own commitment is
// filled in.
RpcProgramAccountsConfig no_options() { return {}; }

TEST(RpcClient, SendsTheProgramAndOptionsWithTheDefaultCommitmentWhenUnset) {
    FakeBrevaneNode node(0);
    auto client = RpcClient::create(node.url());
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->commitment(), CommitmentConfig::finalized());

    ASSERT_TRUE(client->get_program_accounts_with_config(kProgram, no_options()).has_value());
    RpcProgramAccountsConfig processed;
    processed.account_options.commitment = CommitmentConfig::processed();
    ASSERT_TRUE(client->get_program_accounts_with_config(kProgram, processed).has_value());

    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string program = kProgram.to_string();
    // The first call carries id 0, unset options serialize as null, and commitment comes from the
    // client's default of finalized.
    EXPECT_EQ(requests[0].body,
              R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":[")" + program +
                  R"(",{"filters":null,"encoding":null,"dataSlice":null,"commitment":"finalized",)"
                  R"("minContextSlot":null,"withContext":null,"sortResults":null}]})");
    EXPECT_THAT(requests[1].body, ::testing::HasSubstr(R"("commitment":"processed")"));
    // The second call from the same client gets id 1, so ids advance per call.
    EXPECT_THAT(requests[1].body, ::testing::HasSubstr(R"("id":1)"));

    // A client over another default sends that one instead.
    auto sender = std::make_unique<BodySender>();
    // Exactly one body is queued per call, since send_reading_body takes the front of the deque
    // without checking whether it is empty.
    sender->push(result_reply("[]"));
    // The raw pointer is taken before ownership moves into the client, so the recorded params can
    // still be read.
    auto* raw = sender.get();
    RpcClient confirmed(std::move(sender), CommitmentConfig::confirmed());
    ASSERT_TRUE(confirmed.get_program_accounts_with_config(kProgram, no_options()).has_value());
    // The params are [program, config], so index 1 is the config object, whose unset commitment
    // became the client's confirmed.
    EXPECT_EQ(raw->params().at(0)[1]["commitment"], "confirmed");
}

TEST(RpcClient, ReturnsThePairsInTheNodesOrder) {
    FakeBrevaneNode node(3);
    auto client = RpcClient::create(node.url());
    ASSERT_TRUE(client.has_value());
    auto pairs = client->get_program_accounts_with_config(kProgram, no_options());
    ASSERT_TRUE(pairs.has_value()) << pairs.error().to_string();
    EXPECT_EQ(*pairs, (ProgramAccounts{expected_pair(0), expected_pair(1), expected_pair(2)}));
    auto count = client->count_program_accounts_with_config(kProgram, no_options());
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 3u);

    // Indices 7 then 4 show that order follows the reply rather than the generation index, and the
    // context-wrapped form is accepted.
    node.serve_result(R"({"context":{"slot":5,"apiVersion":"2.1.6"},"value":[)" + keyed_account_json(generated_account(7)) +
                      "," + keyed_account_json(generated_account(4)) + "]}");
    pairs = client->get_program_accounts_with_config(kProgram, no_options());
    ASSERT_TRUE(pairs.has_value()) << pairs.error().to_string();
    EXPECT_EQ(*pairs, (ProgramAccounts{expected_pair(7), expected_pair(4)}));

    // A bare array with no context is also accepted, and an empty list gives empty pairs.
    node.serve_result("[]");
    pairs = client->get_program_accounts_with_config(kProgram, no_options());
    ASSERT_TRUE(pairs.has_value());
    EXPECT_TRUE(pairs->empty());
}

TEST(RpcClient, EveryErrorNamesTheRequest) {
    FakeBrevaneNode node;
    auto client = RpcClient::create(node.url());
    ASSERT_TRUE(client.has_value());
    const auto bad_pubkey = generated_account(0);
    auto entry = keyed_account_json(bad_pubkey);
    entry.replace(entry.find(bad_pubkey.pubkey), bad_pubkey.pubkey.size(), "0OIl");

    struct Case {
        std::function<void()> script;
        std::string text;
        size_t kind;
    };
    // kind is the index into the error-kind variant; a reply missing result and one with a null
    // result fail alike.
    const Case cases[] = {
        {[&] { node.reply_status(503); },
         "HTTP status server error (503 Service Unavailable) for url (" + node.url() + ")", 1},
        {[&] { node.reply_body(R"({"jsonrpc":"2.0","id":0})"); },
         "data did not match any variant of untagged enum OptionalContext", 4},
        {[&] { node.reply_body(result_reply("null")); }, "data did not match any variant of untagged enum OptionalContext",
         4},
        {[&] { node.reply_body(result_reply("[" + entry + "]")); }, "parse error: expected Pubkey", 3},
        {[&] { node.reply_error(-32601, "Method not found"); }, "RPC response error -32601: Method not found; ", 3},
    };
    for (const auto& c : cases) {
        c.script();
        auto result = client->get_program_accounts_with_config(kProgram, no_options());
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().to_string(), c.text);
        EXPECT_EQ(result.error().kind().value.index(), c.kind) << c.text;
        EXPECT_EQ(result.error().request(), RpcRequest(RpcRequest::GetProgramAccounts));
        // The script is run again so the count call meets the same reply and must report the same
        // text.
        c.script();
        auto count = client->count_program_accounts_with_config(kProgram, no_options());
        ASSERT_FALSE(count.has_value());
        EXPECT_EQ(count.error().to_string(), c.text);
    }
}

TEST(RpcClient, ConcurrentCallsGetDistinctIdsAndTheirOwnResults) {
    FakeBrevaneNode node(10);
    auto client = RpcClient::create(node.url());
    ASSERT_TRUE(client.has_value());
    const ProgramAccounts expected = [] {
        ProgramAccounts pairs;
        for (size_t i = 0; i < 10; ++i) pairs.push_back(expected_pair(i));
        return pairs;
    }();
    // Four threads making five calls each give 20 calls, and good counts only results equal to the
    // whole expected list.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto pairs = client->get_program_accounts_with_config(kProgram, no_options());
                if (pairs && *pairs == expected) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
    EXPECT_EQ(client->sender().get_transport_stats().request_count, 20u);

    std::set<uint64_t> ids;
    for (const auto& request : node.requests()) ids.insert(json::Value::parse(request.body)["id"].get<uint64_t>());
    EXPECT_EQ(ids.size(), 20u);
    // Twenty distinct ids with a maximum of 19 means the ids are exactly 0 through 19.
    EXPECT_EQ(*ids.rbegin(), 19u);
}

TEST(RpcClient, SendDecodesTheResultAsTheAskedType) {
    auto sender = std::make_unique<BodySender>();
    auto* raw = sender.get();
    RpcClient client(std::move(sender));
    const RpcRequest request(RpcRequest::GetAccountInfo);

    raw->push(result_reply(R"({"lamports":1,"data":"","owner":"11111111111111111111111111111111","executable":true,"rentEpoch":2})"));
    auto account = client.send<UiAccount>(request, json::Value::array());
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->lamports, 1u);

    raw->push(result_reply(R"({"lamports":1})"));
    // Null params reach the sender, and the failure comes from decoding the result, reported as
    // JsonFailure.
    auto missing = client.send<UiAccount>(request, json::Value());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "missing field `data`");
    EXPECT_TRUE(std::holds_alternative<client_error::ErrorKind::JsonFailure>(missing.error().kind().value));
    EXPECT_EQ(missing.error().request(), request);

    // No body is queued for this call, so the object params must be rejected before the sender is
    // reached.
    auto not_a_list = client.send<UiAccount>(request, json::Value::object());
    ASSERT_FALSE(not_a_list.has_value());
    EXPECT_EQ(not_a_list.error().request(), request);
}

}  // namespace
}  // namespace brevane
