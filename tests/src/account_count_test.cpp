/*
 * Runs get_available_sweep_account_count against FakeBrevaneNode, which serves scripted replies
 * and records the request bodies. The first test fixes the exact getProgramAccounts request and
 * the counts returned. The second drives one client through a series of failures and checks that
 * each one comes back as a single prefixed message with no cause chain. client_for builds a client
 * whose pauses after HTTP 429 are recorded instead of slept, so retries can be counted without
 * slowing the run.
 */
#include "src/account_count.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "rpc-client/http_sender.hpp"
#include "support/fake_brevane_node.hpp"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrevaneNode;
using testing::generated_account;
using testing::keyed_account_json;
using testing::result_reply;

// A client whose pauses after HTTP 429 are recorded, not slept.
brevane::RpcClient client_for(const std::string& url, std::vector<Duration>* pauses = nullptr) {
    // The Sleeper receives each pause the sender would wait. With a null pointer the pauses are
    // simply dropped.
    auto sender = brevane::HttpSender::new_with_timeout(url, 30s, Sleeper([pauses](Duration pause) {
                                                            if (pauses) pauses->push_back(pause);
                                                        }));
    // Creation succeeds even for the ftp URL used below; that failure appears only when a request
    // is built.
    EXPECT_TRUE(sender.has_value());
    return brevane::RpcClient(std::move(*sender));
}

TEST(AccountCount, AsksForTheSweepProgramsFilteredAccounts) {
    EXPECT_EQ(SWEEP_ACCOUNT_PROGRAM_ID.to_string(), "daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP");

    // The node starts by serving three matching accounts; serve_accounts changes the count for
    // later requests.
    FakeBrevaneNode node(3);
    auto client = brevane::RpcClient::create(node.url());
    ASSERT_TRUE(client.has_value());
    auto count = get_available_sweep_account_count(*client);
    ASSERT_TRUE(count.has_value()) << count.error().message();
    EXPECT_EQ(*count, 3u);

    node.serve_accounts(0);
    count = get_available_sweep_account_count(*client);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 0u);

    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The body is compared byte for byte. It holds the program id in base58, a memcmp of byte 1 at
    // offset 0 and byte 0 at offset 40, base64 encoding, processed commitment, and every unset
    // option written as null. Reordering fields or omitting the nulls would fail.
    EXPECT_EQ(requests[0].body,
              R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":["daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP",)"
              R"({"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[1]}},{"memcmp":{"offset":40,"encoding":"bytes","bytes":[0]}}],)"
              R"("encoding":"base64","dataSlice":null,"commitment":"processed","minContextSlot":null,"withContext":null,"sortResults":null}]})");
    // Request ids count up per client, so the second call carries id 1.
    EXPECT_THAT(requests[1].body, ::testing::HasSubstr(R"("id":1,)"));
}

TEST(AccountCount, EveryClientFailureBecomesOneMessageWithoutCause) {
    const auto good = generated_account(0);
    const std::string good_entry = keyed_account_json(good);
    // Copies the valid entry and replaces the first occurrence of from. from must be present: find
    // would return npos, and replace throws std::out_of_range for a position past the end.
    auto entry_with = [&](const std::string& from, const std::string& to) {
        std::string e = good_entry;
        return e.replace(e.find(from), from.size(), to);
    };

    struct Case {
        std::string name;
        std::function<void(FakeBrevaneNode&)> script;
        // The text after "Failed to fetch available SUI sweep account PDAs: ";
        // a trailing '*' matches any rest.
        std::string text;
    };
    const std::string prefix = "Failed to fetch available SUI sweep account PDAs: ";
    // Six 429 replies exhaust the retries, and the last one is reported as an ordinary client
    // error. A 304 is not followed. For -32002, only data carrying logs adds a log count and
    // indented lines; other error data, such as numSlotsBehind, leaves "; " with nothing after it.
    // The "bad data" row puts a good entry first, so one bad entry fails the whole list.
    const Case cases[] = {
        {"server error", [](auto& n) { n.reply_status(503, "down"); },
         "HTTP status server error (503 Service Unavailable) for url (URL)"},
        {"client error", [](auto& n) { n.reply_status(401); }, "HTTP status client error (401 Unauthorized) for url (URL)"},
        {"rate limited throughout", [](auto& n) { for (int i = 0; i < 6; ++i) n.reply_too_many_requests(); },
         "HTTP status client error (429 Too Many Requests) for url (URL)"},
        {"redirect not followed", [](auto& n) { n.reply_status(304); },
         "HTTP status server error (304 Not Modified) for url (URL)"},
        {"body not json", [](auto& n) { n.reply_body("<html>busy</html>"); }, "error decoding response body: *"},
        {"body empty", [](auto& n) { n.reply_body(""); }, "error decoding response body: *"},
        {"body cut off", [](auto& n) { n.reply_body(R"({"jsonrpc":"2.0","result":[)"); }, "error decoding response body: *"},
        {"rpc error", [](auto& n) { n.reply_error(-32601, "Method not found"); },
         "RPC response error -32601: Method not found; "},
        {"node behind", [](auto& n) { n.reply_error(-32005, "Node is behind by 42 slots", R"({"numSlotsBehind":42})"); },
         "RPC response error -32005: Node is behind by 42 slots; "},
        {"simulation logs",
         [](auto& n) { n.reply_error(-32002, "Transaction simulation failed", R"({"err":null,"logs":["a","b"]})"); },
         "RPC response error -32002: Transaction simulation failed; 2 log messages:\n  a\n  b\n"},
        {"error object unreadable", [](auto& n) { n.reply_body(R"({"jsonrpc":"2.0","error":{"message":"x"},"id":0})"); },
         R"(RPC request error: Failed to deserialize RPC error response: {"message":"x"} [missing field `code`])"},
        {"no result", [](auto& n) { n.reply_body(R"({"jsonrpc":"2.0","id":0})"); },
         "data did not match any variant of untagged enum OptionalContext"},
        {"result of wrong shape", [&](auto& n) { n.reply_body(result_reply("[" + entry_with("\"rentEpoch\"", "\"epoch\"") + "]")); },
         "data did not match any variant of untagged enum OptionalContext"},
        {"bad address", [&](auto& n) { n.reply_body(result_reply("[" + entry_with(good.pubkey, "0" + good.pubkey.substr(1)) + "]")); },
         "parse error: expected Pubkey"},
        {"bad data", [&](auto& n) { n.reply_body(result_reply("[" + good_entry + "," + entry_with("\"base64\"]", "\"jsonParsed\"]") + "]")); },
         "parse error: expected Account from rpc"},
        {"bad owner", [&](auto& n) { n.reply_body(result_reply("[" + entry_with(good.owner, "0" + good.owner.substr(1)) + "]")); },
         "parse error: expected Account from rpc"},
    };

    // One node and one client serve every row in turn; each script queues the replies that the
    // following call consumes.
    FakeBrevaneNode node(1);
    std::vector<Duration> pauses;
    auto client = client_for(node.url(), &pauses);
    for (const auto& c : cases) {
        c.script(node);
        auto count = get_available_sweep_account_count(client);
        ASSERT_FALSE(count.has_value()) << c.name;
        // The underlying failure is flattened into the message text rather than kept as a chain of
        // causes.
        EXPECT_TRUE(count.error().causes().empty()) << c.name;
        std::string expected = c.text;
        // "URL" in the expected text becomes the node's actual address. A trailing '*' turns the
        // check into a prefix match, because the rest of those messages comes from the JSON
        // decoder.
        if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, node.url());
        if (expected.ends_with('*')) {
            expected.pop_back();
            EXPECT_THAT(count.error().message(), ::testing::StartsWith(prefix + expected)) << c.name;
        } else {
            EXPECT_EQ(count.error().message(), prefix + expected) << c.name;
        }
    }
    // Only the rate-limited row pauses: six attempts with one pause between each pair give five
    // pauses.
    EXPECT_EQ(pauses.size(), 5u);

    // A node that cannot be reached, and a URL that cannot be used.
    const std::string url = node.url();
    // With the server stopped the connection fails. The message names the URL in parentheses, then
    // the transport error, whose wording is not pinned.
    node.http().stop();
    auto refused = get_available_sweep_account_count(client);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(), ::testing::StartsWith(prefix + "error sending request for url (" + url + "): "));
    // The ftp scheme is rejected while the request is being built, giving "builder error" rather
    // than a send error.
    auto bad_url = get_available_sweep_account_count(client_for("ftp://127.0.0.1/"));
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_THAT(bad_url.error().message(), ::testing::StartsWith(prefix + "builder error"));
}

}  // namespace
}  // namespace tarvik
