// The fast reading must never give an outcome the generic reading would not:
// whatever it takes, the generic reading reads to the same pairs.

#include "rpc-client-api/keyed_accounts_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "common/base64.hpp"

#include "support/fake_brevane_node.hpp"
#include "tests/rpc-client/reply_cases.hpp"

namespace brevane {
namespace {

using testing::BodySender;
using testing::Outcome;
using testing::reference_outcome;
using tarvik::testing::generated_account;
using tarvik::testing::keyed_account_json;
using tarvik::testing::result_reply;

class Pairs final : public KeyedAccountsSink {
public:
    void take(std::pair<Pubkey, Account> pair) override { pairs.push_back(std::move(pair)); }
    void clear() override { pairs.clear(); }
    ProgramAccounts pairs;
};

struct Fast {
    bool taken = false;
    ProgramAccounts pairs;
};

Fast fast_outcome(const KeyedAccountsReader& reader, std::string body) {
    Pairs sink;
    const bool taken = reader.read_fast(body, sink);
    return {taken, taken ? std::move(sink.pairs) : ProgramAccounts{}};
}

std::string entry(size_t i) { return keyed_account_json(generated_account(i)); }
std::string two_entries() { return "[" + entry(0) + "," + entry(1) + "]"; }

// An entry with one account member's text replaced.
std::string entry_with(size_t i, const std::string& from, const std::string& to) {
    std::string e = entry(i);
    const auto at = e.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return e.replace(at, from.size(), to);
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(KeyedAccountsReader, TakesOnlyWhatItReadsExactlyLikeTheGenericReading) {
    const auto g0 = generated_account(0);
    const std::string data0 = "\"" + tarvik::base64_encode(g0.data) + "\"";
    std::string slashed = data0;
    for (size_t p = slashed.find('/'); p != std::string::npos; p = slashed.find('/', p + 2)) slashed.replace(p, 1, "\\/");

    struct Case {
        std::string name;
        std::string body;
        bool taken;
    };
    const Case cases[] = {
        {"plain list", result_reply(two_entries()), true},
        {"empty list", result_reply("[]"), true},
        {"with context", result_reply(R"({"context":{"slot":5,"apiVersion":"2.1.6-beta.1+abc"},"value":)" + two_entries() + "}"), true},
        {"context without version", result_reply(R"({"value":[],"context":{"slot":5,"apiVersion":null,"x":[1]}})"), true},
        {"bad api version", result_reply(R"({"context":{"slot":5,"apiVersion":"v2.1.6"},"value":[]})"), false},
        {"short api version", result_reply(R"({"context":{"slot":5,"apiVersion":"2.1"},"value":[]})"), false},
        {"slot as float", result_reply(R"({"context":{"slot":5.0},"value":[]})"), false},
        {"context twice", result_reply(R"({"context":{"slot":-1},"context":{"slot":5},"value":[]})"), false},
        {"result twice", R"({"result":[],"result":)" + two_entries() + "}", false},
        {"error object", R"({"result":[],"error":{"code":-32005,"message":"behind"}})", false},
        {"error null", R"({"error":null,"result":[]})", true},
        {"error text", R"({"error":"busy","result":[]})", true},
        {"no result", R"({"jsonrpc":"2.0","id":1})", false},
        {"not an object", "[]", false},
        {"escaped key", result_reply("[" + entry_with(0, "\"pubkey\"", "\"pub\\u006bey\"") + "]"), false},
        {"escaped data", result_reply("[" + entry_with(0, data0, slashed) + "]"), true},
        {"escaped pubkey", result_reply("[" + entry_with(0, "\"" + g0.pubkey + "\"", fmt::format("\"\\u{:04x}{}\"", g0.pubkey[0], g0.pubkey.substr(1))) + "]"), true},
        {"lamports twice", result_reply("[" + entry_with(0, "\"lamports\":", "\"lamports\":1,\"lamports\":") + "]"), false},
        {"lamports -0", result_reply("[" + entry_with(0, "\"lamports\":" + std::to_string(g0.lamports), "\"lamports\":-0") + "]"), false},
        {"lamports 1.0", result_reply("[" + entry_with(0, "\"lamports\":" + std::to_string(g0.lamports), "\"lamports\":1.0") + "]"), false},
        {"lamports over u64", result_reply("[" + entry_with(0, "\"lamports\":" + std::to_string(g0.lamports), "\"lamports\":18446744073709551616") + "]"), false},
        {"space null", result_reply("[" + entry_with(0, "\"space\":121", "\"space\":null") + "]"), true},
        {"space absent", result_reply("[" + entry_with(0, ",\"space\":121", "") + "]"), true},
        {"rentEpoch absent", result_reply("[" + entry_with(0, "\"rentEpoch\"", "\"rentepoch\"") + "]"), false},
        {"data base58", result_reply("[" + entry_with(0, "[" + data0 + ",\"base64\"]", "\"2NEpo7TZRRrLZSi2U\"") + "]"), true},
        {"data base58 bad", result_reply("[" + entry_with(0, "[" + data0 + ",\"base64\"]", "\"0OIl\"") + "]"), false},
        {"data map encoding", result_reply("[" + entry_with(0, "\"base64\"]", "{\"base64\":null}]") + "]"), false},
        {"data three elements", result_reply("[" + entry_with(0, "\"base64\"]", "\"base64\",7]") + "]"), false},
        {"data binary", result_reply("[" + entry_with(0, "\"base64\"]", "\"binary\"]") + "]"), false},
        {"data padding missing", result_reply("[" + entry_with(0, "[" + data0 + ",", "[\"AQI\",") + "]"), false},
        {"bad pubkey", result_reply("[" + entry_with(0, g0.pubkey, g0.pubkey + "1") + "]"), false},
        {"entry as array", result_reply("[[\"" + g0.pubkey + "\",{}]]"), false},
        {"unknown members", result_reply("[" + entry_with(0, "\"pubkey\"", R"("x":{"a":[true,false,null,-3,"\u00e9\ud83d\ude00",{}],"b\n":1},"pubkey")") + "]"), true},
        {"unknown float", result_reply("[" + entry_with(0, "\"pubkey\"", "\"x\":1.5,\"pubkey\"") + "]"), false},
        {"unknown big integer", R"({"id":123456789012345678901234567890,"result":[]})", false},
        {"lone surrogate", R"({"id":"\ud800","result":[]})", false},
        {"bad escape", R"({"id":"\q","result":[]})", false},
        {"raw control character", "{\"id\":\"a\x01\",\"result\":[]}", false},
        {"invalid utf-8", "{\"id\":\"\xc0\x80\",\"result\":[]}", false},
        {"byte order mark", "\xef\xbb\xbf" + result_reply("[]"), false},
        {"trailing garbage", result_reply("[]") + " x", false},
        {"second value", result_reply("[]") + "{}", false},
        {"trailing NUL", result_reply("[]") + std::string(1, '\0'), false},
        {"NUL then a second value", result_reply("[]") + std::string(1, '\0') + result_reply(two_entries()), false},
        {"trailing form feed", result_reply("[]") + "\f", false},
        {"NUL in a string", "{\"id\":\"a" + std::string(1, '\0') + "\",\"result\":[]}", false},
        {"trailing whitespace", " \r\n\t" + result_reply("[]") + " \r\n\t", true},
        {"deep nesting", R"({"x":)" + nested(100000) + R"(,"result":[]})", false},
        {"unclosed", R"({"result":[])", false},
        {"empty", "", false},
        {"trailing comma", R"({"result":[],})", false},
        {"missing comma", R"({"result":[] "id":1})", false},
        {"mismatched bracket", R"({"result":[}])", false},
        {"literal typo", R"({"id":nul,"result":[]})", false},
    };

    KeyedAccountsReader reader;
    for (const auto& c : cases) {
        const Outcome reference = reference_outcome(c.body);
        const Fast fast = fast_outcome(reader, c.body);
        EXPECT_EQ(fast.taken, c.taken) << c.name;
        if (fast.taken) {
            ASSERT_TRUE(std::holds_alternative<ProgramAccounts>(reference)) << c.name << ": " << std::get<std::string>(reference);
            EXPECT_EQ(fast.pairs, std::get<ProgramAccounts>(reference)) << c.name;
        }

        // Through the client the outcome is the generic one either way.
        auto sender = std::make_unique<BodySender>();
        sender->push(c.body);
        sender->push(c.body);
        RpcClient client(std::move(sender));
        const Pubkey program;
        EXPECT_EQ(testing::client_outcome(client.get_program_accounts_with_config(program, {})), reference) << c.name;
        auto count = client.count_program_accounts_with_config(program, {});
        if (const auto* pairs = std::get_if<ProgramAccounts>(&reference)) {
            ASSERT_TRUE(count.has_value()) << c.name;
            EXPECT_EQ(*count, pairs->size()) << c.name;
        } else {
            ASSERT_FALSE(count.has_value()) << c.name;
            EXPECT_EQ(count.error().to_string(), std::get<std::string>(reference)) << c.name;
        }
    }
}

// Random edits of small replies: whenever the fast reading takes one, the
// generic reading must read it to the same pairs.
TEST(KeyedAccountsReader, RandomEditsNeverChangeTheOutcome) {
    const std::string bases[] = {
        result_reply(two_entries()),
        result_reply(R"({"context":{"slot":5,"apiVersion":"2.1.6"},"value":[)" + entry(2) + "]}"),
        R"({"id":[1,{"a":null}],"error":null,"result":[)" + entry_with(3, "\"base64\"]", "\"base58\"]") + "]}",
    };
    const std::string pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "\\", " ", "\n", "0", "1", "-", ".", "e",
                                  "+", "a", "null", "true", "false", "\\u", "\\ud800", "\\\"", "1e400", "-0",
                                  "\x01", "\xff", "\xc3\xa9", "\"result\":[],", "\"lamports\":2,", "\"error\":{},"};
    std::mt19937_64 rng(20261217);
    KeyedAccountsReader reader;
    size_t taken = 0;
    size_t runs = 0;
    for (const auto& base : bases) {
        for (int i = 0; i < 3000; ++i) {
            std::string body = base;
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < edits; ++k) {
                const size_t at = rng() % (body.size() + 1);
                switch (rng() % 4) {
                    case 0:
                        if (at < body.size()) body.erase(at, 1 + rng() % 3);
                        break;
                    case 1:
                        body.insert(at, pieces[rng() % std::size(pieces)]);
                        break;
                    case 2:
                        if (at < body.size()) body[at] = pieces[rng() % std::size(pieces)][0];
                        break;
                    default: {
                        // Copy a span elsewhere: repeats keys and values.
                        const size_t from = rng() % body.size();
                        const std::string span = body.substr(from, 1 + rng() % 40);
                        body.insert(at, span);
                    }
                }
            }
            ++runs;
            const Fast fast = fast_outcome(reader, body);
            if (!fast.taken) continue;
            ++taken;
            const Outcome reference = reference_outcome(body);
            ASSERT_TRUE(std::holds_alternative<ProgramAccounts>(reference))
                << "taken but the generic reading fails with " << std::get<std::string>(reference) << "\n" << body;
            ASSERT_EQ(fast.pairs, std::get<ProgramAccounts>(reference)) << body;
        }
    }
    // The edits must leave enough replies readable for the check to mean something.
    EXPECT_GT(taken, runs / 50);
}

}  // namespace
}  // namespace brevane
