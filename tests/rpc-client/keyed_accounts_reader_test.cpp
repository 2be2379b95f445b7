// The fast reading must never give an outcome the generic reading would not:
// whatever it takes, the generic reading reads to the same pairs.

#include "rpc-client/keyed_accounts_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>
#include <zstd.h>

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

// A sink that keeps every pair the reader hands it; clear() drops whatever has been kept so far.
class Pairs final : public KeyedAccountsSink {
public:
    void take(std::pair<Pubkey, Account> pair) override { pairs.push_back(std::move(pair)); }
    void clear() override { pairs.clear(); }
    ProgramAccounts pairs;
};

// What the fast reading did with a body: whether it took it, and its pairs if it did.
struct Fast {
    bool taken = false;
    ProgramAccounts pairs;
};

// Runs only the fast reading. Its pairs are kept only when it took the body, so a declined reading
// compares as empty whatever it may have handed the sink.
Fast fast_outcome(const KeyedAccountsReader& reader, std::string body) {
    Pairs sink;
    const bool taken = reader.read_fast(body, sink);
    return {taken, taken ? std::move(sink.pairs) : ProgramAccounts{}};
}

// The JSON of generated account i; the same index always gives the same entry.
std::string entry(size_t i) { return keyed_account_json(generated_account(i)); }
// A list holding entries 0 and 1.
std::string two_entries() { return "[" + entry(0) + "," + entry(1) + "]"; }

// An entry with one account member's text replaced.
std::string entry_with(size_t i, const std::string& from, const std::string& to) {
    // Replaces only the first occurrence of from; the EXPECT flags a case whose text was not
    // found.
    std::string e = entry(i);
    const auto at = e.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return e.replace(at, from.size(), to);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case names whether the fast reading takes the body. Whatever it decides, the reference and
// tree readings must agree, and a taken body must give exactly the reference's pairs. Through
// RpcClient, both the listing and the count must come to the reference outcome. The cases show the
// fast reading declining duplicate members, escaped keys, error objects, numbers that are not
// plain integers, malformed text and trailing bytes, while it takes escaped values, unknown
// members and surrounding blanks.
TEST(KeyedAccountsReader, TakesOnlyWhatItReadsExactlyLikeTheGenericReading) {
    const auto g0 = generated_account(0);
    // The account's data as a quoted Base64 text, in the form it takes inside the entry.
    const std::string data0 = "\"" + tarvik::base64_encode(g0.data) + "\"";
    std::string slashed = data0;
    // Escapes each '/' as \/. The search resumes two past the match to skip the inserted backslash
    // and slash: a/b becomes a\/b, and the next search starts at index 3.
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

    // One reader serves every case; read_fast is const, so one case cannot affect the next.
    KeyedAccountsReader reader;
    for (const auto& c : cases) {
        const Outcome reference = reference_outcome(c.body);
        EXPECT_EQ(reference, testing::tree_outcome(c.body)) << c.name;
        const Fast fast = fast_outcome(reader, c.body);
        EXPECT_EQ(fast.taken, c.taken) << c.name;
        if (fast.taken) {
            // A taken body must be one the generic reading also succeeds on; otherwise the message
            // shows the generic failure text.
            ASSERT_TRUE(std::holds_alternative<ProgramAccounts>(reference)) << c.name << ": " << std::get<std::string>(reference);
            EXPECT_EQ(fast.pairs, std::get<ProgramAccounts>(reference)) << c.name;
        }

        // Through the client the outcome is the generic one either way.
        auto sender = std::make_unique<BodySender>();
        // Pushed twice because the two calls below each consume one reply.
        sender->push(c.body);
        sender->push(c.body);
        RpcClient client(std::move(sender));
        // A default key; the replies do not depend on the program asked for.
        const Pubkey program;
        EXPECT_EQ(testing::client_outcome(client.get_program_accounts_with_config(program, {})), reference) << c.name;
        auto count = client.count_program_accounts_with_config(program, {});
        // The count must equal the reference's number of pairs, or fail with the reference's error
        // text.
        if (const auto* pairs = std::get_if<ProgramAccounts>(&reference)) {
            ASSERT_TRUE(count.has_value()) << c.name;
            EXPECT_EQ(*count, pairs->size()) << c.name;
        } else {
            ASSERT_FALSE(count.has_value()) << c.name;
            EXPECT_EQ(count.error().to_string(), std::get<std::string>(reference)) << c.name;
        }
    }
}

// Random edits of small replies: the generic reading always comes to the
// whole value's outcome, and whenever the fast reading takes one, it reads
// the same pairs.
TEST(KeyedAccountsReader, RandomEditsNeverChangeTheOutcome) {
    // Three starting replies: a plain list, a context and value, and one with an array id, a null
    // error and an entry using Base58.
    const std::string bases[] = {
        result_reply(two_entries()),
        result_reply(R"({"context":{"slot":5,"apiVersion":"2.1.6"},"value":[)" + entry(2) + "]}"),
        R"({"id":[1,{"a":null}],"error":null,"result":[)" + entry_with(3, "\"base64\"]", "\"base58\"]") + "]}",
    };
    // Edits aimed at the reading's edge cases: structural characters, number parts, escapes
    // including a lone surrogate, an exponent out of range, control and non-ASCII bytes, and whole
    // members that duplicate result, lamports or error.
    const std::string pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "\\", " ", "\n", "0", "1", "-", ".", "e",
                                  "+", "a", "null", "true", "false", "\\u", "\\ud800", "\\\"", "1e400", "-0",
                                  "\x01", "\xff", "\xc3\xa9", "\"result\":[],", "\"lamports\":2,", "\"error\":{},"};
    // A fixed seed makes every run draw the same edits.
    std::mt19937_64 rng(20261217);
    KeyedAccountsReader reader;
    size_t taken = 0;
    size_t runs = 0;
    for (const auto& base : bases) {
        for (int i = 0; i < 3000; ++i) {
            std::string body = base;
            // One to three edits per body.
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < edits; ++k) {
                // at may equal the size, so an insert can land at the very end; erase and
                // overwrite skip that position.
                const size_t at = rng() % (body.size() + 1);
                // Erase 1 to 3 bytes, insert a piece, overwrite one byte with a piece's first
                // byte, or copy up to 40 bytes from elsewhere.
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
            const Outcome reference = reference_outcome(body);
            // The two generic readings must agree on every edited body, whether the fast reading
            // takes it or not.
            ASSERT_EQ(reference, testing::tree_outcome(body)) << body;
            const Fast fast = fast_outcome(reader, body);
            // A declined body needs no further checking.
            if (!fast.taken) continue;
            ++taken;
            ASSERT_TRUE(std::holds_alternative<ProgramAccounts>(reference))
                << "taken but the generic reading fails with " << std::get<std::string>(reference) << "\n" << body;
            ASSERT_EQ(fast.pairs, std::get<ProgramAccounts>(reference)) << body;
        }
    }
    // The edits must leave enough replies readable for the check to mean something.
    EXPECT_GT(taken, runs / 50);
}

// The pairs' number or the error's text.
std::string summary(const Outcome& outcome) {
    if (const auto* pairs = std::get_if<ProgramAccounts>(&outcome)) return fmt::format("{} pairs", pairs->size());
    return std::get<std::string>(outcome);
}

// An entry for generated account i whose data member is data_json verbatim, with lamports 1 and
// rentEpoch 0.
std::string with_data(size_t i, const std::string& data_json) {
    const auto g = generated_account(i);
    return fmt::format(
        R"({{"pubkey":"{}","account":{{"lamports":1,"data":{},"owner":"{}","executable":false,"rentEpoch":0}}}})",
        g.pubkey, data_json, g.owner);
}

// The text the generic reading gives when the result matches none of the forms it accepts.
const std::string kNoVariant = "data did not match any variant of untagged enum OptionalContext";

// The generic reading sees each entry once, as it goes; whatever comes later
// (a second "result" or "value", a context, an "error" object, the end of a
// form) must still decide as it does on the whole value.
TEST(KeyedAccountsReader, GenericReadingComesToTheWholeValuesOutcome) {
    const auto g0 = generated_account(0);
    const std::string e0 = entry(0);
    const std::string e1 = entry(1);
    const std::string bad_pubkey = entry_with(2, generated_account(2).pubkey.substr(0, 4), "0OIl");
    const std::string ctx = R"({"slot":5})";
    // The account object of entry 0, from its {"lamports" up to just before the entry's own
    // closing brace.
    const std::string acc = e0.substr(e0.find("{\"lamports\""), e0.size() - e0.find("{\"lamports\"") - 1);
    // 120 levels. Inside the reply's object, the list and the entry, that makes 123, still under
    // the 128-level bound.
    const std::string deep = std::string(120, '[') + std::string(120, ']');
    // 2000 small objects and a final 0: a large unknown member, also used as parsed data below.
    std::string wide = "[";
    for (int i = 0; i < 2000; ++i) wide += R"({"a":[1,2,3,4,5,6,7,8,9],"b":"x"},)";
    wide += "0]";

    struct Case {
        std::string name;
        std::string result;
        std::string expected;  // summary()
    };
    // A later result, value or context replaces an earlier one, so a bad first copy is forgotten
    // and a bad last copy decides. The [context, list] array form needs exactly two elements, and
    // entries and accounts have array forms of fixed length. Parsed data is refused. An encoding
    // map must come to exactly {"base64":null}, a repeated key taking its last value. Cases with
    // an empty result get their bodies below.
    const Case cases[] = {
        {"result twice, the first bad", "", "2 pairs"},
        {"result twice, the second no list", "", kNoVariant},
        {"value twice, the first not converting", "{\"context\":" + ctx + ",\"value\":[" + bad_pubkey + "],\"value\":[" + e0 + "," + e1 + "]}", "2 pairs"},
        {"value twice, the second unreadable", "{\"context\":" + ctx + ",\"value\":[" + e0 + "],\"value\":[{}]}", kNoVariant},
        {"context after the value", "{\"value\":[" + e0 + "],\"context\":" + ctx + "}", "1 pairs"},
        {"a bad context after a good one", "{\"context\":" + ctx + ",\"value\":[],\"context\":{\"slot\":-1}}", kNoVariant},
        {"a good context after a bad one", "{\"context\":{\"slot\":-1},\"value\":[" + e0 + "],\"context\":" + ctx + "}", "1 pairs"},
        {"no context", "{\"value\":[" + e0 + "]}", kNoVariant},
        {"value not a list", "{\"context\":" + ctx + ",\"value\":{}}", kNoVariant},
        {"array form of a context and value", "[" + ctx + ",[" + e0 + "," + e1 + "]]", "2 pairs"},
        {"array form with an empty list", "[" + ctx + ",[]]", "0 pairs"},
        {"array form with a third element", "[" + ctx + ",[" + e0 + "],[]]", kNoVariant},
        {"array form with a bad context", "[{\"slot\":\"5\"},[" + e0 + "]]", kNoVariant},
        {"array form whose list holds no entry", "[" + ctx + ",[5]]", kNoVariant},
        {"one entry", "[" + e0 + "]", "1 pairs"},
        {"an entry that is also a context", "[{\"slot\":5," + e0.substr(1) + "," + e1 + "]", "2 pairs"},
        {"an entry in its array form second", "[" + e0 + ",[\"" + g0.pubkey + "\"," + acc + "]]", "2 pairs"},
        {"entries in their array form", "[[\"" + g0.pubkey + "\"," + acc + "],[\"" + g0.pubkey + "\"," + acc + "]]", "2 pairs"},
        {"an entry array with a third element", "[[\"" + g0.pubkey + "\"," + acc + ",null]]", kNoVariant},
        {"an account in its array form", "[[\"" + g0.pubkey + "\",[1,\"\",\"" + g0.owner + "\",false,0,null]]]", "1 pairs"},
        {"an account array of seven", "[[\"" + g0.pubkey + "\",[1,\"\",\"" + g0.owner + "\",false,0,null,1]]]", kNoVariant},
        {"an account array of nine", "[[\"" + g0.pubkey + "\",[1,\"\",\"" + g0.owner + "\",false,0,null,1,2,3]]]", kNoVariant},
        {"a scalar entry", "[" + e0 + ",5]", kNoVariant},
        {"unknown members deep and wide", "[" + entry_with(0, "\"pubkey\"", "\"x\":" + deep + ",\"y\":" + wide + ",\"pubkey\"") + "]", "1 pairs"},
        {"a key given twice", "[" + entry_with(0, "\"pubkey\"", "\"pubkey\":5,\"pubkey\"") + "]", "1 pairs"},
        {"parsed data of any size", "[" + with_data(0, "{\"program\":\"p\",\"parsed\":" + wide + ",\"space\":1}") + "]", "parse error: expected Account from rpc"},
        {"parsed data as an array", "[" + with_data(0, "[\"p\"," + wide + ",1]") + "]", "parse error: expected Account from rpc"},
        {"data array of eight", "[" + with_data(0, "[\"AQID\",\"base64\",1,2,3,4,5,6]") + "]", kNoVariant},
        {"encoding as a map", "[" + with_data(0, "[\"AQID\",{\"base64\":null}]") + "]", "1 pairs"},
        {"encoding map with a second member", "[" + with_data(0, "[\"AQID\",{\"base64\":null,\"x\":1}]") + "]", kNoVariant},
        {"encoding map with three unknown members", "[" + with_data(0, "[\"AQID\",{\"x\":1,\"y\":2,\"z\":3}]") + "]", kNoVariant},
        {"encoding map of an unknown member", "[" + with_data(0, "[\"AQID\",{\"x\":null}]") + "]", kNoVariant},
        {"encoding map holding a text", "[" + with_data(0, "[\"AQID\",{\"base64\":\"\"}]") + "]", kNoVariant},
        {"encoding map holding an empty list", "[" + with_data(0, "[\"AQID\",{\"base64\":[]}]") + "]", kNoVariant},
        {"encoding map repeating its key", "[" + with_data(0, "[\"AQID\",{\"base64\":1,\"base64\":null}]") + "]", "1 pairs"},
        {"a long API version", "{\"context\":{\"slot\":5,\"apiVersion\":\"2.1.6+" + std::string(5000, 'a') + "\"},\"value\":[]}", "0 pairs"},
        {"an error object after the result", "", "RPC response error -32005: behind; "},
        {"an error object, then a null one", "", "1 pairs"},
        {"a reply that is a list", "", kNoVariant},
        {"a conversion failure, then text after the reply", "", ""},
        {"nested past the bound", "[" + e0 + "," + std::string(130, '[') + std::string(130, ']') + "]", ""},
    };
    // result_reply wraps the case's result; the named cases below need members around the result
    // and so replace the whole body.
    for (const auto& c : cases) {
        std::string body = result_reply(c.result);
        if (c.name == "result twice, the first bad") {
            body = R"({"result":[)" + bad_pubkey + "],\"result\":[" + e0 + "," + e1 + "]}";
        } else if (c.name == "result twice, the second no list") {
            body = R"({"result":[)" + e0 + R"(],"result":5})";
        } else if (c.name == "an error object after the result") {
            body = R"({"result":[)" + e0 + R"(],"error":{"code":-32005,"message":"behind"}})";
        } else if (c.name == "an error object, then a null one") {
            body = R"({"error":{"code":1,"message":"m"},"result":[)" + e0 + R"(],"error":null})";
        } else if (c.name == "a reply that is a list") {
            body = "[" + result_reply("[" + e0 + "]") + "]";
        } else if (c.name == "a conversion failure, then text after the reply") {
            body = result_reply("[" + bad_pubkey + "]") + "x";
        }
        // The whole value read at once is the outcome the streaming reference must match.
        const Outcome whole = testing::tree_outcome(body);
        // An empty expected text only asks that the two readings agree, as for text after the
        // reply and for nesting past the bound, where 130 arrays inside the list and the object
        // make 132 levels.
        if (!c.expected.empty()) {
            EXPECT_EQ(summary(whole), c.expected) << c.name;
        }
        EXPECT_EQ(reference_outcome(body), whole) << c.name;
    }
}

// The fast reader's parser indexes a body whole before reading it, four
// bytes per structural character: a body dense with them goes to the
// generic reading, which holds one entry at a time.
TEST(KeyedAccountsReader, LeavesBodiesThatWouldOutgrowItsIndexToTheGenericReading) {
    // 24 MiB bodies. dense has a comma at every second byte: about 12.6 million structural
    // characters, and so an index of 48 MiB, twice its size. sparse has one comma per long quoted
    // text and is taken.
    const size_t size = size_t{24} << 20;
    std::string dense = R"({"result":[],"x":[)";
    std::string sparse = dense;
    while (dense.size() < size) dense += "0,";
    while (sparse.size() < size) sparse += R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)";
    dense += "0]}";
    sparse += "0]}";

    KeyedAccountsReader reader;
    EXPECT_FALSE(fast_outcome(reader, dense).taken);
    EXPECT_TRUE(fast_outcome(reader, sparse).taken);
    Pairs pairs;
    // read still takes the dense body, through the generic reading.
    EXPECT_TRUE(reader.read(dense, pairs).has_value());
}

// Compresses size zero bytes at level 19 into a frame far smaller than what it inflates to; out is
// sized to the compression bound and then cut to the frame's length.
std::string zstd_frame_of_zeros(size_t size) {
    const std::string zeros(size, '\0');
    std::string out(ZSTD_compressBound(size), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), zeros.data(), zeros.size(), 19));
    return out;
}

// count entries, comma-separated, all carrying the same data.
std::string accounts(size_t count, const std::string& data_json) {
    std::string list;
    for (size_t i = 0; i < count; ++i) list += (i > 0 ? "," : "") + with_data(i, data_json);
    return list;
}

// Replies a broken or hostile node could send within the transport's bound on
// a reply, each read by the fast reader and, with a number it declines in
// "id", by the generic one: the bounds on what the reading decodes hold for
// both, and decide in their place among the other failures.
TEST(KeyedAccountsReader, HostileRepliesAreReadWithinTheBounds) {
    // One account's data inflating to exactly kMaxAccountDataLen bytes; over inflates to one byte
    // more, which a single account must not exceed.
    const std::string bomb = "[\"" + tarvik::base64_encode(zstd_frame_of_zeros(kMaxAccountDataLen)) + "\",\"base64+zstd\"]";
    const std::string over = "[\"" + tarvik::base64_encode(zstd_frame_of_zeros(kMaxAccountDataLen + 1)) + "\",\"base64+zstd\"]";
    // 400 such entries. At the 10 MiB each that the case names give, 51 accounts total 534,773,760
    // bytes, under the 536,870,912-byte decoded bound, while 400 go far past it.
    const std::string bombs = accounts(400, bomb);
    const std::string bad_pubkey = entry_with(2, generated_account(2).pubkey.substr(0, 4), "0OIl");
    // kMaxBase58DataLen characters, which are accepted; past_cap has one more, which the
    // 512-character bound refuses.
    const std::string at_cap = "\"" + std::string(kMaxBase58DataLen, '2') + "\"";
    const std::string past_cap = "\"" + std::string(kMaxBase58DataLen + 1, '2') + "\"";
    const std::string decoded_bound = "error decoding response body: decoded account data larger than 536870912 bytes";
    const std::string base58_bound = "error decoding response body: Base58 account data longer than 512 characters";
    const std::string token_bound = "error decoding response body: JSON string or number longer than 16777216 bytes";
    const std::string error_bound = "error decoding response body: error object of more than 1048576 values";
    std::string zeros = "0";
    // Each pass doubles the list, so after 20 passes it holds 2^20 = 1,048,576 values, and the
    // error object around it holds more than that.
    for (int i = 0; i < 20; ++i) zeros += "," + zeros;  // 2^20 values

    struct Case {
        std::string name;
        std::string result;  // the "result", or a body of its own with "$ID" for the id
        std::string expected;
    };
    // Order of failures: a bound met before an address that is no key decides, while an address
    // failing first decides over a later bound. A later unreadable entry or a later error object
    // still decides, and so does a later null error. A later result does not undo a bound already
    // met. Token length counts the quotes: kMaxReplyTokenLen - 2 letters plus two quotes exactly
    // fill it and one more letter goes past. The bound is reported even though a mismatched
    // bracket comes before the long text.
    const Case cases[] = {
        {"400 accounts inflating to 10 MiB each", "[" + bombs + "]", decoded_bound},
        {"51 accounts inflating to 10 MiB each", "[" + accounts(51, bomb) + "]", "count 51"},
        {"one account inflating past 10 MiB", "[" + accounts(1, over) + "]", "parse error: expected Account from rpc"},
        {"Base58 text at the cap", "[" + accounts(1, at_cap) + "]", "count 1"},
        {"Base58 text past the cap", "[" + accounts(1, past_cap) + "]", base58_bound},
        {"Base58 text of 1,000,000 characters", "[" + accounts(1, "\"" + std::string(1'000'000, '2') + "\"") + "]", base58_bound},
        {"Base58 past the cap in the two-element form", "[" + accounts(1, "[" + past_cap + ",\"base58\"]") + "]", base58_bound},
        {"the bound, then an address that is no key", "[" + bombs + "," + bad_pubkey + "]", decoded_bound},
        {"an address that is no key, then the bound", "[" + bad_pubkey + "," + bombs + "]", "parse error: expected Pubkey"},
        {"the bound, then an entry that cannot be read", "[" + bombs + ",{}]", kNoVariant},
        {"the bound in a context and value", "{\"context\":{\"slot\":1},\"value\":[" + bombs + "]}", decoded_bound},
        {"the bound, then an error object",
         R"({"jsonrpc":"2.0","result":[)" + bombs + R"(],"error":{"code":-32005,"message":"behind"},"id":$ID})",
         "RPC response error -32005: behind; "},
        {"the bound in a result that a later one replaces", R"({"result":[)" + bombs + R"(],"id":$ID,"result":[]})",
         decoded_bound},
        {"the bound, then text after the reply", R"({"result":[)" + bombs + R"(],"id":$ID} x)", ""},
        {"a text as long as a token may be", R"({"jsonrpc":"2.0","x":")" + std::string(kMaxReplyTokenLen - 2, 'a') + R"(","result":[],"id":$ID})", "count 0"},
        {"a text past the token bound", R"({"jsonrpc":"2.0","x":")" + std::string(kMaxReplyTokenLen - 1, 'a') + R"(","result":[],"id":$ID})", token_bound},
        {"a number past the token bound", R"({"jsonrpc":"2.0","x":)" + std::string(kMaxReplyTokenLen + 1, '1') + R"(,"result":[],"id":$ID})", token_bound},
        {"the token bound before a syntax error", R"({"jsonrpc":"2.0","x":[}, ")" + std::string(kMaxReplyTokenLen, 'a') + R"("],"id":$ID})", token_bound},
        {"an error object past its bound", R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":[)" + zeros + R"(]},"result":[],"id":$ID})", error_bound},
        {"an error object past its bound, then a null one", R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":[)" + zeros + R"(]},"result":[],"id":$ID,"error":null})", "count 0"},
    };
    for (const auto& c : cases) {
        // With id 0 the fast reading may take the body. 0.5 is a number it declines, so the
        // generic reading must reach the same text.
        for (const std::string id : {"0", "0.5"}) {
            // Bodies that carry their own envelope are used as given; a bare result is wrapped
            // with jsonrpc and a $ID id.
            std::string body = c.result.starts_with("{\"jsonrpc\"") || c.result.starts_with("{\"result\"")
                                   ? c.result
                                   : R"({"jsonrpc":"2.0","result":)" + c.result + R"(,"id":$ID})";
            // Fills in the id at its placeholder.
            body.replace(body.find("$ID"), 3, id);
            // An empty expected text stands for whatever the whole-value reading gives.
            const std::string expected = c.expected.empty() ? summary(testing::tree_outcome(body)) : c.expected;

            auto sender = std::make_unique<BodySender>();
            sender->push(body);
            RpcClient client(std::move(sender));
            auto count = client.count_program_accounts_with_config(Pubkey(), {});
            // Prints a success as count N and a failure by its text, so both kinds compare against
            // one expected string.
            EXPECT_EQ(count ? fmt::format("count {}", *count) : count.error().to_string(), expected)
                << c.name << ", id " << id;
        }
    }
}

}  // namespace
}  // namespace brevane
