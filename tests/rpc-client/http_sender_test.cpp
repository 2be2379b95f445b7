/*
 * Exercises HttpSender against a FakeBrevaneNode that records each request and plays back scripted
 * replies. The tests check the JSON-RPC envelope it writes, its retries on HTTP 429, how it
 * decodes or refuses reply bodies, how it turns error objects and transport failures into client
 * errors, and its transport statistics. make_sender hands the sender a Sleeper that only records
 * each requested pause, so retry timing is asserted without any waiting. On the node, replies
 * queued with reply_* or http().reply are served first, in order, and serve_result answers every
 * request after them. Each test builds its own node and sender, so only the constant request is
 * shared.
 */
#include "rpc-client/http_sender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/fake_brevane_node.hpp"
#include "support/log_capture.hpp"
#include "support/tls_fixture.hpp"

namespace brevane {
namespace {

using namespace std::chrono_literals;
using tarvik::testing::Drop;
using tarvik::testing::FakeBrevaneNode;
using tarvik::testing::FakeReply;
using tarvik::testing::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The one request every test sends; the envelope check expects it to be written with the method
// name getProgramAccounts.
const RpcRequest kGpa(RpcRequest::GetProgramAccounts);

// Owns the sender together with the pauses its sleeper asked for. It lives on the heap so the
// address the sleeper captured stays valid when the unique_ptr is moved out of make_sender.
struct Sender {
    std::unique_ptr<HttpSender> sender;
    std::vector<tarvik::Duration> pauses;
};

// Builds a sender whose sleeper appends each pause to out->pauses instead of sleeping, so retries
// happen at once and the test can read back their durations. The 30s default is shortened only
// where a stalled body must time out quickly. A URL that does not parse still yields a sender
// here; its calls fail later with a builder error.
std::unique_ptr<Sender> make_sender(const std::string& url, std::chrono::milliseconds timeout = 30s) {
    auto out = std::make_unique<Sender>();
    auto sender = HttpSender::new_with_timeout(
        url, timeout, tarvik::Sleeper([raw = out.get()](tarvik::Duration pause) { raw->pauses.push_back(pause); }));
    EXPECT_TRUE(sender.has_value());
    out->sender = std::move(*sender);
    return out;
}

// The one positional parameter every call sends; the envelope test expects it verbatim inside
// params.
json::Value params() { return json::Value::array({"daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP"}); }

// Ids start at 0 and go up by one per call, not per attempt. Two plain calls use 0 and 1. The
// third call meets two 429s and succeeds on its third attempt, all three carrying id 2, which
// gives the five requests and the ids {0,1,2,2,2} checked below. The body must be compact, with
// its members in the order jsonrpc, id, method, params.
TEST(HttpSender, NumbersCallsAndWritesACompactEnvelopeWithItsHeaders) {
    FakeBrevaneNode node;
    node.serve_result("[]");
    auto s = make_sender(node.url());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(s->sender->send(kGpa, params()).has_value());
    // A retried call keeps its id.
    node.reply_too_many_requests("0");
    // Queued after the zero-second 429, this one has no Retry-After and so gets the default pause;
    // both are served before the standing result.
    node.reply_too_many_requests();
    ASSERT_TRUE(s->sender->send(kGpa, params()).has_value());

    const auto requests = node.requests();
    // Two single-attempt calls plus three attempts of the retried one.
    ASSERT_EQ(requests.size(), 5u);
    const std::vector<int> ids = {0, 1, 2, 2, 2};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].body,
                  fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"getProgramAccounts","params":["daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP"]}})",
                              ids[i]));
        EXPECT_EQ(requests[i].header("content-type"), "application/json");
        EXPECT_EQ(requests[i].header("brevane-client"), "tvkc/2.1.6");
        EXPECT_EQ(requests[i].header("accept"), "*/*");
        // Only requires gzip among the offered codings; DecodesCompressedReplies checks that such
        // replies are decoded.
        EXPECT_THAT(requests[i].header("accept-encoding").value_or(""), HasSubstr("gzip"));
    }
    // url() gives back the URL exactly as it was passed at construction.
    EXPECT_EQ(s->sender->url(), node.url());
}

// The single default header's value is ten characters: four before the slash at index 4, then the
// five-character version, as in the tvkc/2.1.6 the envelope test expects.
TEST(HttpSender, DefaultHeaderIsAFiveCharacterKindAndTheVersion) {
    const auto headers = HttpSender::default_headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].first, "brevane-client");
    const std::string& value = headers[0].second;
    ASSERT_EQ(value.size(), 5u + 5u);
    EXPECT_EQ(value[4], '/');
    EXPECT_EQ(value.substr(5), "2.1.6");
}

// Six 429s without Retry-After use up one first attempt plus five retries, each retry paused for
// the 500ms default. The last 429 is returned as an HttpFailure that carries no request. The
// pauses add up in rate_limited_time, and request_count counts the call once rather than once per
// attempt.
TEST(HttpSender, GivesUpAfterFiveRetriesOnHttp429) {
    FakeBrevaneNode node(1);
    for (int i = 0; i < 6; ++i) node.reply_too_many_requests();
    auto s = make_sender(node.url());
    // Captures the debug records from here on: one per retry.
    LogCapture cap("debug");

    auto result = s->sender->send(kGpa, params());
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().request().has_value());
    EXPECT_TRUE(std::holds_alternative<client_error::ErrorKind::HttpFailure>(result.error().kind().value));
    EXPECT_EQ(result.error().to_string(),
              "HTTP status client error (429 Too Many Requests) for url (" + node.url() + ")");
    EXPECT_EQ(node.requests().size(), 6u);
    // Five pauses, not six: the last 429 is returned instead of paused.
    EXPECT_EQ(s->pauses, std::vector<tarvik::Duration>(5, 500ms));

    const auto records = cap.records();
    ASSERT_EQ(records.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_THAT(records[i], StartsWith("DEBUG brevane_rpc_client::http_sender: Too many requests: server "
                                           "responded with Response { url: \"" + node.url() + "\", status: 429, headers: {"));
        // fmt turns each doubled brace into one, so this matches the end of the logged response,
        // followed by the retries still left after this one: 4 for the first record, down to 0 for
        // the fifth.
        EXPECT_THAT(records[i], HasSubstr(fmt::format("}} }}, {} retries left, pausing for 500ms", 4 - i)));
    }

    const auto stats = s->sender->get_transport_stats();
    EXPECT_EQ(stats.request_count, 1u);
    // 5 × 500ms. The time is summed from the requested pauses even though the recording sleeper
    // never sleeps.
    EXPECT_EQ(stats.rate_limited_time, 2500ms);
    EXPECT_GT(stats.elapsed_time, 0ns);
}

// parse_retry_after accepts only a run of ASCII digits, optionally led by '+', with leading zeros
// allowed, naming fewer than 120 seconds. Everything else yields no pause, and the sender then
// falls back to its 500ms default: 120 and above, a minus sign, surrounding blanks, fractions, an
// empty value, a lone '+', an HTTP date, trailing non-digit bytes and a number too large for 64
// bits.
TEST(HttpSender, RetryAfterSetsThePause) {
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> pause;
    };
    const Case cases[] = {
        {"3", 3s},           {"+3", 3s},          {"0", 0s},           {"119", 119s},
        {"120", {}},         {"-1", {}},          {" 3", {}},          {"3 ", {}},
        {"3.5", {}},         {"", {}},            {"+", {}},           {"Wed, 21 Oct 2015 07:28:00 GMT", {}},
        {"3\xc3\xa9", {}},   {"18446744073709551616", {}},             {"0003", 3s},
    };
    // The value is printed in brackets so that blanks at its ends show up in a failure message.
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.pause) << "value [" << c.value << "]";

    // Over the wire, and only the first value counts.
    FakeBrevaneNode node;
    // Answers the fourth request, after the three queued 429s.
    node.serve_result("[]");
    // Two Retry-After headers on one reply; the 3s pause below shows that the first is used and
    // the second is ignored.
    node.http().reply(FakeReply{.status = 429, .headers = {{"retry-after", "3"}, {"retry-after", "7"}}});
    // A zero value gives a zero pause, which the log prints as 0ns.
    node.reply_too_many_requests("0");
    // 120 is out of range, so this retry waits the 500ms default.
    node.reply_too_many_requests("120");
    auto s = make_sender(node.url());
    LogCapture cap("debug");
    ASSERT_TRUE(s->sender->send(kGpa, params()).has_value());
    EXPECT_EQ(s->pauses, (std::vector<tarvik::Duration>{3s, 0s, 500ms}));
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_THAT(records[0], HasSubstr("4 retries left, pausing for 3s"));
    EXPECT_THAT(records[1], HasSubstr("3 retries left, pausing for 0ns"));
    EXPECT_THAT(records[2], HasSubstr("2 retries left, pausing for 500ms"));
    // 3s + 0s + 500ms.
    EXPECT_EQ(s->sender->get_transport_stats().rate_limited_time, 3500ms);
}

// The call's value is the reply's result member, whatever sits beside it. A reply with no result
// member, or one that is not an object at all (null, an array), gives a null value rather than an
// error. An error member that is not an object, such as a string or null, does not stop the result
// from being returned. Blanks around the value are allowed.
TEST(HttpSender, ReturnsTheResultMemberOrNull) {
    struct Case {
        std::string body;
        json::Value result;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","result":[],"id":0})", json::Value::array()},
        {R"({"jsonrpc":"2.0","id":0})", json::Value()},
        {"null", json::Value()},
        {"[1,2]", json::Value()},
        {R"({"error":"busy","result":5})", json::Value(5)},
        {R"({"error":null,"result":{"a":1}})", json::Value::object({{"a", 1}})},
        {" \t\r\n{\"result\":7} \t\r\n", json::Value(7)},
    };
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    // One sender serves every case, so each successful reply must leave it ready for the next
    // call.
    for (const auto& c : cases) {
        node.reply_body(c.body);
        auto result = s->sender->send(kGpa, params());
        ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().to_string();
        EXPECT_EQ(*result, c.result) << c.body;
    }
}

// An empty body, text after the value, a second value, a cut-off value and HTML all fail as
// HttpFailure with the decoding prefix. The text must not carry the JSON library's exception name.
TEST(HttpSender, BodyThatIsNotOneJsonValueIsADecodingFailure) {
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    for (const std::string body : {"", "{\"result\":[]} x", "{\"result\":[]}{}", "{\"result\":", "<html>"}) {
        node.reply_body(body);
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_TRUE(std::holds_alternative<client_error::ErrorKind::HttpFailure>(result.error().kind().value));
        EXPECT_THAT(result.error().to_string(), StartsWith("error decoding response body: ")) << body;
        EXPECT_THAT(result.error().to_string(), Not(HasSubstr("json.exception")));
    }
}

// The JSON reader takes a NUL byte for the end of the text and skips a
// leading byte order mark; neither may let a reply through.
TEST(HttpSender, OnlyBlanksMayFollowTheValueAndNothingMayPrecedeIt) {
    // 13 characters long, so a byte placed right after it sits at column 14.
    const std::string reply = R"({"result":[]})";
    const std::string nul(1, '\0');
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {reply + nul, "error decoding response body: parse error at line 1, column 14: unexpected NUL byte"},
        {reply + nul + "garbage", "error decoding response body: parse error at line 1, column 14: unexpected NUL byte"},
        {reply + " \r\n\t" + nul, "error decoding response body: parse error at line 2, column 2: unexpected NUL byte"},
        {R"({"result":)" + nul + "[]}", "error decoding response body: parse error at line 1, column 11: unexpected NUL byte"},
        {"\n" + nul, "error decoding response body: parse error at line 2, column 1: unexpected NUL byte"},
        {R"({"result":"a)" + nul + R"("})", "error decoding response body: parse error at line 1, column 13: unexpected NUL byte"},
        {"\xEF\xBB\xBF" + reply, "error decoding response body: parse error at line 1, column 1: unexpected byte order mark"},
        {"\xEF\xBB\xBF", "error decoding response body: parse error at line 1, column 1: unexpected byte order mark"},
    };
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    for (const auto& c : cases) {
        node.reply_body(c.body);
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_TRUE(std::holds_alternative<client_error::ErrorKind::HttpFailure>(result.error().kind().value));
        EXPECT_EQ(result.error().to_string(), c.text);
    }
}

// Copies and printing of a parsed value recurse per level; a node's reply
// must not be able to exhaust the stack.
TEST(HttpSender, RefusesRepliesNestedDeeperThan128Levels) {
    // depth opening brackets followed by as many closing ones, giving depth levels of nested
    // arrays.
    auto nested = [](int depth) {
        const auto n = static_cast<std::size_t>(depth);
        return std::string(n, '[') + std::string(n, ']');
    };
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    // The outer object is one level and 127 arrays make 128, which must be accepted. The run of
    // brackets inside the string of x must not count toward the depth.
    node.reply_body(R"({"result":)" + nested(127) + R"(,"x":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""})");
    EXPECT_TRUE(s->sender->send(kGpa, params()).has_value());
    // One level over the bound, and a depth far too great to recurse through, both fail with the
    // same decoding text.
    for (int depth : {128, 100000}) {
        node.reply_body(R"({"result":)" + nested(depth) + "}");
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), "error decoding response body: JSON nested deeper than 128 levels");
    }
}

// Returns the ResponseError inside an RpcFailure, or nullptr for any other kind of error, so a
// test can assert that it is present before reading its data.
const RpcError::ResponseError* response_error(const client_error::Error& error) {
    const auto* rpc = std::get_if<client_error::ErrorKind::RpcFailure>(&error.kind().value);
    return rpc ? std::get_if<RpcError::ResponseError>(&rpc->error.value) : nullptr;
}

// The error object's data is decoded according to its code. For -32005 the data gives NodeBehind:
// from an object's numSlotsBehind (42), from an object where that member is absent or null (no
// count), or from a one-element array ([7]). A two-element array, no data, or a negative count
// give NoData. Any other code, such as -32601, gives NoData even when numSlotsBehind is present.
// The text shows only the code and the message.
TEST(HttpSender, DecodesErrorObjectsByCode) {
    using Data = ResponseErrorData;
    struct Case {
        std::string error;
        Data data;
        std::string text;
    };
    const Case cases[] = {
        {R"({"code":-32005,"message":"Node is behind","data":{"numSlotsBehind":42}})", Data::NodeBehind{42},
         "RPC response error -32005: Node is behind; "},
        {R"({"code":-32005,"message":"m","data":{}})", Data::NodeBehind{}, "RPC response error -32005: m; "},
        {R"({"code":-32005,"message":"m","data":{"numSlotsBehind":null,"other":1}})", Data::NodeBehind{},
         "RPC response error -32005: m; "},
        {R"({"code":-32005,"message":"m","data":[7]})", Data::NodeBehind{7}, "RPC response error -32005: m; "},
        {R"({"code":-32005,"message":"m","data":[7,8]})", Data::NoData{}, "RPC response error -32005: m; "},
        {R"({"code":-32005,"message":"m"})", Data::NoData{}, "RPC response error -32005: m; "},
        {R"({"code":-32005,"message":"m","data":{"numSlotsBehind":-1}})", Data::NoData{},
         "RPC response error -32005: m; "},
        {R"({"code":-32601,"message":"Method not found","data":{"numSlotsBehind":3}})", Data::NoData{},
         "RPC response error -32601: Method not found; "},
    };
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    for (const auto& c : cases) {
        // The reply also carries result [], yet the error object makes the call fail.
        node.reply_body(R"({"jsonrpc":"2.0","id":0,"result":[],"error":)" + c.error + "}");
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value()) << c.error;
        const auto* e = response_error(result.error());
        ASSERT_NE(e, nullptr) << c.error;
        EXPECT_EQ(e->data, c.data) << c.error;
        EXPECT_EQ(result.error().to_string(), c.text);
    }
}

// For -32002, data that decodes as a simulation result gives SimulationFailure, whose text counts
// the log messages and lists each on its own line, indented by two spaces; this path logs nothing.
// Without data the error falls back to NoData, and one debug record reports the failed decoding.
TEST(HttpSender, SimulationFailureShowsItsLogsOrFallsBackToNoData) {
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    LogCapture cap("debug");

    node.reply_error(-32002, "Transaction simulation failed",
                     R"({"err":null,"logs":["Program log: first","Program log: second"],"accounts":null,)"
                     R"("unitsConsumed":5,"returnData":null})");
    auto with_logs = s->sender->send(kGpa, params());
    ASSERT_FALSE(with_logs.has_value());
    ASSERT_NE(response_error(with_logs.error()), nullptr);
    EXPECT_TRUE(std::holds_alternative<ResponseErrorData::SimulationFailure>(response_error(with_logs.error())->data.value));
    EXPECT_EQ(with_logs.error().to_string(),
              "RPC response error -32002: Transaction simulation failed; 2 log messages:\n"
              "  Program log: first\n  Program log: second\n");
    EXPECT_TRUE(cap.records().empty());

    node.reply_error(-32002, "Transaction simulation failed");
    auto without_data = s->sender->send(kGpa, params());
    ASSERT_FALSE(without_data.has_value());
    ASSERT_NE(response_error(without_data.error()), nullptr);
    EXPECT_EQ(response_error(without_data.error())->data, ResponseErrorData(ResponseErrorData::NoData{}));
    EXPECT_EQ(without_data.error().to_string(), "RPC response error -32002: Transaction simulation failed; ");
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_THAT(cap.records()[0],
                StartsWith("DEBUG brevane_rpc_client::http_sender: Failed to deserialize RpcSimulateTransactionResult: "));
}

// An error object that lacks code or message, or whose code is not an integer (a string, 1.5), is
// not a response error but a request failure. Its text quotes the object as received and gives the
// reason in square brackets.
TEST(HttpSender, UndecodableErrorObjectIsARequestFailure) {
    struct Case {
        std::string error;
        std::string text;
    };
    const Case cases[] = {
        {R"({"message":"boom"})",
         R"(RPC request error: Failed to deserialize RPC error response: {"message":"boom"} [missing field `code`])"},
        {R"({"code":-1})",
         R"(RPC request error: Failed to deserialize RPC error response: {"code":-1} [missing field `message`])"},
        {R"({"code":"x","message":"m"})",
         R"(RPC request error: Failed to deserialize RPC error response: {"code":"x","message":"m"} [invalid type: string "x", expected i64])"},
        {R"({"code":1.5,"message":"m"})",
         R"(RPC request error: Failed to deserialize RPC error response: {"code":1.5,"message":"m"} [invalid type: floating point `1.5`, expected i64])"},
    };
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    for (const auto& c : cases) {
        node.reply_body(R"({"jsonrpc":"2.0","error":)" + c.error + R"(,"id":0})");
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.text);
    }
}

// The 503 and the 404 each end their call on the first attempt, and the standing result then
// answers the third call. request_count grows once per call whatever the outcome.
// rate_limited_time stays zero because only 429s are paused.
TEST(HttpSender, StatusAndTransportFailuresEndTheCallAndCountOnce) {
    FakeBrevaneNode node;
    node.serve_result("[]");
    node.reply_status(503, "down");
    node.reply_status(404);
    auto s = make_sender(node.url());

    auto unavailable = s->sender->send(kGpa, params());
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().to_string(),
              "HTTP status server error (503 Service Unavailable) for url (" + node.url() + ")");
    auto missing = s->sender->send(kGpa, params());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "HTTP status client error (404 Not Found) for url (" + node.url() + ")");
    ASSERT_TRUE(s->sender->send(kGpa, params()).has_value());
    EXPECT_EQ(s->sender->get_transport_stats().request_count, 3u);
    EXPECT_EQ(s->sender->get_transport_stats().rate_limited_time, 0ns);

    // A URL that does not parse is taken at construction and fails every call
    // before any traffic, still counted.
    auto bad = make_sender("not a url");
    for (int i = 0; i < 2; ++i) {
        auto result = bad->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error().to_string(), StartsWith("builder error"));
    }
    // Both failed calls are counted even though nothing was sent.
    EXPECT_EQ(bad->sender->get_transport_stats().request_count, 2u);

    // Nothing listens on a stopped node's port.
    const std::string url = node.url();
    // Stopping the server leaves its port closed, so the next call fails to connect; it is the
    // fourth call counted on s.
    node.http().stop();
    auto refused = s->sender->send(kGpa, params());
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().to_string(), StartsWith("error sending request for url (" + url + "): "));
    EXPECT_EQ(s->sender->get_transport_stats().request_count, 4u);
}

// A status outside 2xx other than 429 ends the call with the status error. A body that stalls, a
// 200 MiB stream (past the 128 MiB bound), a reset, and even a valid JSON body all give the same
// text.
TEST(HttpSender, AStatusOutside2xxEndsTheCallWithoutReadingItsBody) {
    FakeBrevaneNode node;
    node.http().reply(FakeReply{.status = 503, .body = "a body that stalls", .drop = Drop::StallMidBody});
    node.http().reply(FakeReply{.status = 503, .stream = tarvik::testing::repeated_body('x', std::size_t{200} << 20)});
    node.http().reply(FakeReply{.status = 503, .body = "a body cut off by a reset", .drop = Drop::ResetMidBody});
    node.http().reply(FakeReply{.status = 503, .body = "{\"result\":[]}"});
    auto s = make_sender(node.url());
    for (int i = 0; i < 4; ++i) {
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(),
                  "HTTP status server error (503 Service Unavailable) for url (" + node.url() + ")");
    }
}

// Four 429s whose bodies are cut short, stall, stream on or are reset are each paused and retried.
// Only the second has Retry-After 0, so the pauses are 500ms, 0s, 500ms, 500ms, and the fifth
// request gets the standing result.
TEST(HttpSender, A429IsPausedAndRetriedWhateverItsBody) {
    FakeBrevaneNode node;
    node.serve_result("[]");
    node.http().reply(FakeReply{.status = 429, .body = "cut short", .drop = Drop::MidBody});
    node.http().reply(FakeReply{.status = 429, .headers = {{"retry-after", "0"}}, .body = "stalls", .drop = Drop::StallMidBody});
    node.http().reply(FakeReply{.status = 429, .stream = tarvik::testing::repeated_body('x')});
    node.http().reply(FakeReply{.status = 429, .body = "reset", .drop = Drop::ResetMidBody});
    auto s = make_sender(node.url());
    auto result = s->sender->send(kGpa, params());
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*result, json::Value::array());
    EXPECT_EQ(s->pauses, (std::vector<tarvik::Duration>{500ms, 0s, 500ms, 500ms}));
    EXPECT_EQ(node.requests().size(), 5u);
}

// The reply text is 36 bytes, and the MidBody drop delivers 18 of them. That leaves 18 bytes short
// of the body's length, or 982 short of a declared 1000. A chunked body, a reset and a stall each
// give their own texts. Every case is an HttpFailure with the decoding prefix.
TEST(HttpSender, A2xxBodyThatDoesNotArriveWholeIsADecodingFailure) {
    const std::string reply = R"({"jsonrpc":"2.0","result":[],"id":0})";
    struct Case {
        FakeReply reply;
        std::string text;
    };
    const Case cases[] = {
        {{.body = reply, .drop = Drop::MidBody},
         "error decoding response body: transfer closed with 18 bytes remaining to read"},
        {{.headers = {{"content-length", "1000"}}, .body = reply, .drop = Drop::MidBody},
         "error decoding response body: transfer closed with 982 bytes remaining to read"},
        {{.headers = {{"transfer-encoding", "chunked"}}, .body = "25\r\n" + reply, .drop = Drop::MidBody},
         "error decoding response body: transfer closed with outstanding read data remaining"},
        {{.body = reply, .drop = Drop::ResetMidBody},
         "error decoding response body: Recv failure: Connection reset by peer"},
        {{.body = reply, .drop = Drop::StallMidBody}, "error decoding response body: operation timed out"},
    };
    for (const auto& c : cases) {
        // A fresh node for each case, since each serves its one broken reply.
        FakeBrevaneNode node;
        node.http().reply(c.reply);
        // 300ms lets the stalled body time out quickly.
        auto s = make_sender(node.url(), 300ms);
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_TRUE(std::holds_alternative<client_error::ErrorKind::HttpFailure>(result.error().kind().value));
        EXPECT_EQ(result.error().to_string(), c.text);
    }
}

// The 128 MiB (134217728-byte) bound is checked while the body streams in: an open-ended stream
// and one that declares 128 MiB + 1 bytes fail with the same text. The third call gets the
// standing result, so a refused reply leaves the sender usable.
TEST(HttpSender, RepliesAreBoundedTo128MiBWhileTheyArrive) {
    const std::string text = "error decoding response body: reply body larger than 134217728 bytes";
    FakeBrevaneNode node;
    node.serve_result("[]");
    node.http().reply(FakeReply{.stream = tarvik::testing::repeated_body(' ')});
    node.http().reply(FakeReply{.headers = {{"content-length", std::to_string((std::size_t{128} << 20) + 1)}},
                                .stream = tarvik::testing::repeated_body(' ')});
    auto s = make_sender(node.url());
    for (int i = 0; i < 2; ++i) {
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), text);
    }
    EXPECT_TRUE(s->sender->send(kGpa, params()).has_value());
}

// A bare JSON body with no status line would be read as HTTP/0.9, which is refused as a sending
// error.
TEST(HttpSender, AReplyWithoutAStatusLineIsASendingError) {
    FakeBrevaneNode node;
    node.http().reply(FakeReply{.raw = R"({"jsonrpc":"2.0","result":[],"id":0})"});
    auto s = make_sender(node.url());
    auto result = s->sender->send(kGpa, params());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "error sending request for url (" + node.url() + "): Received HTTP/0.9 when not allowed");
}

// Peers that break the reply's header, redirect oddly, or are reached through
// a URL carrying a key: one call each, never retried nor followed, and no key
// in the text.
TEST(HttpSender, BrokenPeersEndTheCallAtOnce) {
    using tarvik::testing::FakeHttpServer;
    // A server stopped before use. Its URL, carrying an api-key and a second query value, leads
    // nowhere.
    FakeHttpServer stopped;
    const std::string unreachable = stopped.url("/v1?api-key=K&x=1");
    stopped.stop();
    // A reply with the given status and a Location header.
    auto located = [](int status, std::string location) {
        return FakeReply{.status = status, .headers = {{"location", std::move(location)}}};
    };
    struct Case {
        FakeReply reply;
        std::string text;  // "{}" stands for the URL the call was given, masked
        const char* path = "/";
    };
    // A header cut off mid-line ends the call even when it names a 429 or a redirect, so there is
    // no retry and no redirect. 3xx statuses that are not followed are reported with the status
    // error texts shown. A redirect to a non-http scheme is refused. The last case reaches the
    // node through a path that carries a key, which must be masked.
    const Case cases[] = {
        {{.raw = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Ty"},
         "error sending request for url ({}): connection closed before the end of the reply header"},
        {{.raw = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Ty"},
         "error sending request for url ({}): connection closed before the end of the reply header"},
        {{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"},
         "error sending request for url ({}): connection closed before the end of the reply header"},
        {located(304, "/elsewhere"), "HTTP status server error (304 Not Modified) for url ({})"},
        {located(300, "/elsewhere"), "HTTP status server error (300 Multiple Choices) for url ({})"},
        {located(305, "/elsewhere"), "HTTP status server error (305 Use Proxy) for url ({})"},
        {located(399, "/elsewhere"), "HTTP status server error (399 <unknown status code>) for url ({})"},
        {located(302, "mailto:a@b"),
         "error following redirect for url ({}): the redirect's target is not an http or https URL"},
        {{.raw = "HTTP/1.1 200 OK\r\nContent-Le"},
         "error sending request for url ({}): connection closed before the end of the reply header",
         "/v1?api-key=K"},
    };
    for (const auto& c : cases) {
        FakeBrevaneNode node;
        node.serve_result("[]");
        node.http().reply(c.reply);
        // The node's URL with this case's path, so the last case is reached through ?api-key=K.
        const std::string url = node.http().url(c.path);
        auto s = make_sender(url);
        auto result = s->sender->send(kGpa, params());
        ASSERT_FALSE(result.has_value()) << c.text;
        // The expected text is only known at run time, hence fmt::runtime; mask_url gives the form
        // the sender prints.
        EXPECT_EQ(result.error().to_string(), fmt::format(fmt::runtime(c.text), tarvik::http::mask_url(url)));
        EXPECT_THAT(result.error().to_string(), Not(HasSubstr("=K")));
        // A single request shows the call was neither retried nor redirected back to the node.
        EXPECT_EQ(node.requests().size(), 1u) << c.text;
        EXPECT_TRUE(s->pauses.empty()) << c.text;
    }
    auto refused = make_sender(unreachable)->sender->send(kGpa, params());
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().to_string(),
                StartsWith("error sending request for url (" + tarvik::http::mask_url(unreachable) + "): "));
    // Every query value is masked, not only the key's.
    EXPECT_THAT(refused.error().to_string(), HasSubstr("?api-key=***&x=***)"));
}

// Proxy and certificate variables are unset so that only SSL_CERT_FILE decides trust. The same
// sender first refuses the test authority's certificate and then, once SSL_CERT_FILE names that
// authority, trusts it. So the variable takes effect even though it is set after the sender was
// built.
TEST(HttpSender, TrustsTheRootsNamedBySslCertFile) {
    tarvik::testing::EnvGuard env;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, nullptr);
    }
    tarvik::testing::TestCertificateAuthority ca;
    tarvik::testing::FakeHttpsServer node(ca.issue({"127.0.0.1"}), tarvik::testing::TlsVersion::Tls13,
                                          [](const tarvik::testing::FakeRequest&) {
                                              return FakeReply{.body = tarvik::testing::result_reply("[]")};
                                          });
    auto s = make_sender(node.url());
    auto untrusted = s->sender->send(kGpa, params());
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().to_string(), "error sending request for url (" + node.url() +
                                                 "): SSL certificate problem: unable to get local issuer certificate");
    env.set("SSL_CERT_FILE", ca.ca_file());
    auto trusted = s->sender->send(kGpa, params());
    ASSERT_TRUE(trusted.has_value()) << trusted.error().to_string();
    EXPECT_EQ(*trusted, json::Value::array());
}

// gzip, deflate and Brotli bodies are each decoded to the same value.
TEST(HttpSender, DecodesCompressedReplies) {
    FakeBrevaneNode node;
    auto s = make_sender(node.url());
    for (auto coding : {tarvik::testing::ContentCoding::Gzip, tarvik::testing::ContentCoding::Deflate,
                        tarvik::testing::ContentCoding::Brotli}) {
        node.http().reply(FakeReply{.body = R"({"result":[1,2]})", .coding = coding});
        auto result = s->sender->send(kGpa, params());
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_EQ(*result, json::Value::array({1, 2}));
    }
}

// Whole milliseconds and whole seconds print with their unit, and zero prints as 0ns, the form the
// retry logs use.
TEST(HttpSender, DurationDebugForm) {
    EXPECT_EQ(debug_duration(500ms), "500ms");
    EXPECT_EQ(debug_duration(3s), "3s");
    EXPECT_EQ(debug_duration(119s), "119s");
    EXPECT_EQ(debug_duration(0s), "0ns");
}

}  // namespace
}  // namespace brevane
