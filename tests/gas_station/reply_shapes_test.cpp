// The client against a raw HTTP/2 peer: every shape a gas station (or a
// proxy in front of it) may give a reply, the exact request on the wire, and
// what each outcome does to the connection.

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/gas_station/client.hpp"
#include "support/fake_h2_server.hpp"
#include "support/relays.hpp"

namespace tarvik::gas_station {
namespace {

using namespace std::chrono_literals;
using testing::FakeH2Server;
using testing::H2Fields;
using testing::H2Reply;

GasStationClient connected(const std::string& url, std::string_view key = "key", ConnectOptions options = {}) {
    auto client = connect(url, key, options);
    if (!client) throw std::runtime_error(client.error().report());
    return *client;
}

// `released: true`
const std::string kReleased("\x08\x01", 2);

std::string outcome(const CallResult<gasstation::ReleaseResponse>& reply) {
    if (!reply) return reply.error().text();
    if (!reply->error().empty()) return fmt::format("ok, released={}, error={}", reply->released(), reply->error());
    return fmt::format("ok, released={}", reply->released());
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string decode_failure(std::string_view reason) {
    return fmt::format("code: 'Internal error', message: \"failed to decode Protobuf message: {}\"", reason);
}

const H2Fields kGrpc = {{"content-type", "application/grpc"}};

H2Reply status_only(int http_status) {
    H2Reply r;
    r.headers(http_status, {{"content-type", "text/plain"}}, true);
    return r;
}

H2Reply with_body(int http_status, std::string body) {
    H2Reply r;
    r.headers(http_status, {{"content-type", "text/html"}}).data(std::move(body), true);
    return r;
}

H2Reply trailers_only(std::string status, std::string message) {
    H2Reply r;
    r.headers(200, {{"content-type", "application/grpc"}, {"grpc-status", status}, {"grpc-message", message}}, true);
    return r;
}

std::string mapped(const char* description, int http_status) {
    return fmt::format("code: '{}', message: \"grpc-status header missing, mapped from HTTP status code {}\"",
                       description, http_status);
}

constexpr const char* kInternal = "Internal error";
constexpr const char* kUnavailable = "The service is currently unavailable";
constexpr const char* kOk = "ok, released=true";
const std::string kMissing = "code: 'Internal error', message: \"Missing response message.\"";
const std::string kClosed =
    "code: 'The service is currently unavailable', message: \"connection closed before the reply ended\"";
const std::string kDeadline =
    "code: 'Deadline expired before operation could complete', message: \"Deadline Exceeded\"";

struct Shape {
    std::string name;
    H2Reply reply;
    std::string expected;  // the status text, or kOk
    bool reconnects = false;  // the call after it needs a new connection
};

std::vector<Shape> shapes() {
    const std::string framed = H2Reply::frame(kReleased);
    std::vector<Shape> s = {
        {"well formed", H2Reply::grpc(kReleased), kOk},
        {"200, trailers without grpc-status", H2Reply().headers(200, kGrpc).data(framed).trailers({{"x-note", "1"}}),
         kOk},
        {"200, one message, no trailers", H2Reply().headers(200, kGrpc).data(framed, true), kOk},
        {"200 that ends after its headers", H2Reply().headers(200, kGrpc, true), kMissing},
        {"200, no message, OK trailers", H2Reply().headers(200, kGrpc).trailers({{"grpc-status", "0"}}), kMissing},
        {"trailers-only OK", trailers_only("0", ""), kMissing},
        {"two messages, then OK trailers",
         H2Reply().headers(200, kGrpc).data(framed + H2Reply::frame("\x08", 0)).data(framed).trailers(
             {{"grpc-status", "0"}}),
         kOk},
        {"message split over frames",
         H2Reply().headers(200, kGrpc).data(framed.substr(0, 2)).data(framed.substr(2, 4)).data(framed.substr(6)).trailers(
             {{"grpc-status", "0"}}),
         kOk},
        {"grpc-encoding identity",
         H2Reply().headers(200, {{"grpc-encoding", "identity"}}).data(framed).trailers({{"grpc-status", "0"}}), kOk},
        {"grpc-encoding gzip",
         H2Reply().headers(200, {{"grpc-encoding", "gzip"}}).data(H2Reply::frame("zz", 1)).trailers(
             {{"grpc-status", "0"}}),
         "code: 'Operation is not implemented or not supported', message: \"Content is compressed with `gzip` which "
         "isn't supported\""},
        {"grpc-encoding br", H2Reply().headers(200, {{"grpc-encoding", "br"}, {"grpc-status", "0"}}, true),
         "code: 'Operation is not implemented or not supported', message: \"Content is compressed with `br` which "
         "isn't supported\""},
        {"trailers-only Unavailable", trailers_only("14", "restarting"),
         "code: 'The service is currently unavailable', message: \"restarting\""},
        {"trailers-only Unauthenticated", trailers_only("16", ""),
         "code: 'The request does not have valid authentication credentials'"},
        {"trailers-only, percent-encoded message", trailers_only("7", "bad%20key%0Ahere%2"),
         "code: 'The caller does not have permission to execute the specified operation', message: \"bad key\\nhere%2\""},
        {"trailers-only, unknown code", trailers_only("99", "what"), "code: 'Unknown error', message: \"what\""},
        {"non-OK trailers after a message",
         H2Reply().headers(200, kGrpc).data(framed).trailers({{"grpc-status", "13"}, {"grpc-message", "boom"}}),
         "code: 'Internal error', message: \"boom\""},
        {"compressed flag without an encoding", H2Reply().headers(200, kGrpc).data(H2Reply::frame(kReleased, 1)),
         "code: 'Internal error', message: \"protocol error: received message with compressed-flag but no "
         "grpc-encoding was specified\""},
        {"invalid compressed flag", with_body(200, "<html>not gRPC</html>"),
         "code: 'Internal error', message: \"protocol error: received message with invalid compression flag: 60 "
         "(valid flags are 0 and 1)\""},
        {"length prefix of 400,000,000, then endless data",
         H2Reply().headers(200, kGrpc).endless(std::string("\x00\x17\xd7\x84\x00", 5)),
         "code: 'Operation was attempted past the valid range', message: \"Error, decoded message length too large: "
         "found 400000000 bytes, the limit is: 4194304 bytes\""},
        {"stream ends inside a message", H2Reply().headers(200, kGrpc).data(framed.substr(0, 6)).end(),
         "code: 'Internal error', message: \"reply ended inside a message: 1 of 2 bytes received\""},
        {"stream ends inside the length prefix",
         H2Reply().headers(200, kGrpc).data(framed.substr(0, 3)).trailers({{"grpc-status", "0"}}),
         "code: 'Internal error', message: \"reply ended inside a message's length prefix\""},
        {"connection closed inside a message", H2Reply().headers(200, kGrpc).data(framed.substr(0, 6)).close(),
         kClosed, true},
        {"connection closed before any reply", H2Reply().close(), kClosed, true},
        {"RST_STREAM CANCEL", H2Reply().reset(NGHTTP2_CANCEL),
         "code: 'The operation was cancelled', message: \"stream reset by peer: CANCEL\""},
        {"RST_STREAM REFUSED_STREAM", H2Reply().reset(NGHTTP2_REFUSED_STREAM),
         "code: 'The service is currently unavailable', message: \"stream reset by peer: REFUSED_STREAM\""},
        {"RST_STREAM INTERNAL_ERROR after headers", H2Reply().headers(200, kGrpc).reset(NGHTTP2_INTERNAL_ERROR),
         "code: 'Internal error', message: \"stream reset by peer: INTERNAL_ERROR\""},
        {"RST_STREAM ENHANCE_YOUR_CALM", H2Reply().reset(NGHTTP2_ENHANCE_YOUR_CALM),
         "code: 'Some resource has been exhausted', message: \"stream reset by peer: ENHANCE_YOUR_CALM\""},
        {"RST_STREAM with an unknown code", H2Reply().reset(0x77),
         "code: 'Unknown error', message: \"stream reset by peer: 0x77\""},
        // A GOAWAY below the call's stream: the peer never saw the call, whatever its error code.
        {"GOAWAY refusing the call", H2Reply().goaway(NGHTTP2_ENHANCE_YOUR_CALM).close(),
         "code: 'The service is currently unavailable', message: \"connection closed by peer with GOAWAY: "
         "ENHANCE_YOUR_CALM\"",
         true},
        {"GOAWAY NO_ERROR refusing the call", H2Reply().goaway(NGHTTP2_NO_ERROR),
         "code: 'The service is currently unavailable', message: \"connection closed by peer with GOAWAY: NO_ERROR\"",
         true},
        {"GOAWAY NO_ERROR leaving out only this call", H2Reply().goaway(NGHTTP2_NO_ERROR, H2Reply::kStreamBeforeThisCall),
         "code: 'The service is currently unavailable', message: \"connection closed by peer with GOAWAY: NO_ERROR\"",
         true},
        {"GOAWAY covering the call, then closed", H2Reply().goaway(NGHTTP2_NO_ERROR, 0x7fffffff).close(), kClosed,
         true},
        {"GOAWAY covering the call, then the reply", H2Reply().goaway(NGHTTP2_NO_ERROR, 0x7fffffff).headers(200, kGrpc)
                                                       .data(framed)
                                                       .trailers({{"grpc-status", "0"}}),
         kOk, true},
        {"grpc-message longer than the header list limit", trailers_only("13", std::string(20000, 'm')),
         "code: 'Internal error', message: \"reply header list larger than 16384 bytes\""},
        // Silent at the bound: nothing says the connection still works.
        {"accepted and never answered", H2Reply(), kDeadline, true},
        {"accepted, headers, never finished", H2Reply().headers(200, kGrpc).data(framed), kDeadline, true},
        // Keys and lengths padded to ten bytes, as any proto3 decoder takes them.
        {"padded keys and lengths",
         H2Reply::grpc(bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x92, 0x80, 0x80, 0x80,
                              0x80, 0x80, 0x00, 0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 'h', 'e',
                              'l', 'l', 'o'})),
         "ok, released=true, error=hello"},
        {"an eleven-byte key",
         H2Reply::grpc(bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01})),
         decode_failure("invalid varint")},
        {"an eleven-byte length",
         H2Reply::grpc(bytes({0x12, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 'x'})),
         decode_failure("ReleaseResponse.error: invalid varint")},
        {"a padded length beyond the data",
         H2Reply::grpc(bytes({0x12, 0x86, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 'h', 'e', 'l', 'l', 'o'})),
         decode_failure("ReleaseResponse.error: buffer underflow")},
        {"a length of 2^63 - 1",
         H2Reply::grpc(bytes({0x12, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 'x'})),
         decode_failure("ReleaseResponse.error: buffer underflow")},
    };
    const struct {
        int status;
        const char* description;
    } http[] = {{400, kInternal},
                {401, "The request does not have valid authentication credentials"},
                {403, "The caller does not have permission to execute the specified operation"},
                {404, "Operation is not implemented or not supported"},
                {429, kUnavailable},
                {502, kUnavailable},
                {503, kUnavailable},
                {504, kUnavailable},
                {500, "Unknown error"},
                {302, "Unknown error"}};
    for (const auto& h : http) {
        s.push_back({fmt::format("HTTP {} without grpc-status", h.status), status_only(h.status),
                     mapped(h.description, h.status)});
    }
    // A proxy's page in the body changes nothing; trailers still decide.
    s.push_back({"HTTP 502 with a body", with_body(502, "<html>Bad Gateway</html>"), mapped(kUnavailable, 502)});
    s.push_back({"HTTP 503 with grpc-status in its trailers",
                 H2Reply().headers(503, {}).data("busy").trailers({{"grpc-status", "8"}, {"grpc-message", "slow down"}}),
                 "code: 'Some resource has been exhausted', message: \"slow down\""});
    // Trailers with a grpc-status vouch for the body whatever the HTTP status.
    s.push_back({"HTTP 503, a message, OK trailers",
                 H2Reply().headers(503, kGrpc).data(framed).trailers({{"grpc-status", "0"}}), kOk});
    s.push_back({"HTTP 500, a page, OK trailers",
                 H2Reply().headers(500, {{"content-type", "text/html"}}).data("<html>oops</html>").trailers(
                     {{"grpc-status", "0"}}),
                 "code: 'Internal error', message: \"protocol error: received message with invalid compression flag: "
                 "60 (valid flags are 0 and 1)\""});
    s.push_back({"HTTP 404, a message, no trailers", H2Reply().headers(404, kGrpc).data(framed, true),
                 mapped("Operation is not implemented or not supported", 404)});
    return s;
}

TEST(ReplyShapes, EachEndsTheCallAsTheProtocolSaysAndTheNextCallGoesThrough) {
    FakeH2Server station;
    // Short, for the two rows that never finish their reply.
    auto client = connected(station.url(), "key", {.call_timeout = 300ms});
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        station.script(shape.reply);
        EXPECT_EQ(outcome(client.release_gas_coin({})), shape.expected);

        const auto connections = station.connections_accepted();
        station.script(H2Reply::grpc(kReleased));
        EXPECT_EQ(outcome(client.release_gas_coin({})), kOk);
        EXPECT_EQ(station.connections_accepted() - connections, shape.reconnects ? 1u : 0u);
    }
}

TEST(ReplyShapes, TheRequestIsExactlyTheProtocolsWithTheKeyAsItsBytes) {
    FakeH2Server station;
    const auto port = std::to_string(station.port());
    const struct {
        std::string url;
        std::string key;
        std::string authority;
    } cases[] = {
        {station.url(), "tab\tkey", "127.0.0.1:" + port},
        {"http://localhost:" + port + "/ignored/path", "caf\xc3\xa9 \xff", "localhost:" + port},
        {"http://user:secret@127.0.0.1:" + port, " spaced ", "127.0.0.1:" + port},
        {station.url(), "", "127.0.0.1:" + port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto client = connected(c.url, c.key);
        gasstation::SponsorRequest sponsor;
        sponsor.set_transaction_data(std::string("\x00\x01", 2));
        sponsor.set_request_id("id-1");
        ASSERT_TRUE(client.sponsor_transaction(sponsor));
        gasstation::ReleaseRequest release;
        release.set_request_id("id-1");
        ASSERT_TRUE(client.release_gas_coin(release));

        const auto calls = station.calls();
        ASSERT_GE(calls.size(), 2u);
        const auto& sponsored = calls[calls.size() - 2];
        const auto& released = calls.back();
        for (const auto& [call, path] : {std::pair{sponsored, kSponsorTransactionPath}, {released, kReleaseGasCoinPath}}) {
            EXPECT_EQ(call.headers, (H2Fields{
                                        {":method", "POST"},
                                        {":scheme", "http"},
                                        {":path", std::string(path)},
                                        {":authority", c.authority},
                                        {"te", "trailers"},
                                        {"content-type", "application/grpc"},
                                        {"user-agent", "tarvik-grpc/1.0"},
                                        {"x-api-key", c.key},
                                    }));
            EXPECT_EQ(call.count("x-api-key"), 1u);
            for (const char* absent : {"grpc-timeout", "grpc-encoding", "grpc-accept-encoding"}) {
                EXPECT_EQ(call.count(absent), 0u) << absent;
            }
        }
        EXPECT_EQ(sponsored.body, H2Reply::frame(sponsor.SerializeAsString()));
        // An empty gas coin is left out of the message.
        EXPECT_EQ(released.body, H2Reply::frame(std::string("\x12\x04id-1")));
    }
    // A request with every field empty is an empty message: the prefix alone.
    auto client = connected(station.url());
    ASSERT_TRUE(client.sponsor_transaction({}));
    EXPECT_EQ(station.calls().back().body, std::string(5, '\0'));
}

TEST(ReplyShapes, AStationThatWentAwayFailsOnlyTheCallsMadeWhileItIsGone) {
    FakeH2Server station;
    auto client = connected(station.url());
    ASSERT_EQ(outcome(client.release_gas_coin({})), "ok, released=false");

    station.stop();
    EXPECT_EQ(outcome(client.release_gas_coin({})),
              "code: 'The service is currently unavailable', message: \"transport error\", source: tcp connect error: "
              "Connection refused");
    EXPECT_EQ(outcome(client.release_gas_coin({})),
              "code: 'The service is currently unavailable', message: \"transport error\", source: tcp connect error: "
              "Connection refused");

    // Back on the same port: the next call connects again, nothing in between did.
    station.start();
    EXPECT_EQ(station.connections_accepted(), 1u);
    EXPECT_EQ(outcome(client.release_gas_coin({})), "ok, released=false");
    EXPECT_EQ(station.connections_accepted(), 2u);

    // A restart between two calls costs no call at all.
    station.stop();
    station.start();
    EXPECT_EQ(outcome(client.release_gas_coin({})), "ok, released=false");
    EXPECT_EQ(station.connections_accepted(), 3u);
}

TEST(ReplyShapes, ACallThatRunsOutItsBoundLeavesItsConnectionBehind) {
    FakeH2Server station;
    fakenet::TcpFront host(station.port());
    auto client = connected(host.url(), "key", {.call_timeout = 300ms});
    const std::string ok = "ok, released=false";
    ASSERT_EQ(outcome(client.release_gas_coin({})), ok);

    // The host vanishes without closing anything: the call in flight and the
    // one after it, on a connection of its own, both meet silence.
    host.go_silent();
    EXPECT_EQ(outcome(client.release_gas_coin({})), kDeadline);
    EXPECT_EQ(outcome(client.release_gas_coin({})), kDeadline);
    EXPECT_EQ(host.connections_accepted(), 2u);

    // Back: the silenced connections linger, and the next call does not use them.
    host.speak_again();
    EXPECT_EQ(outcome(client.release_gas_coin({})), ok);
    EXPECT_EQ(outcome(client.release_gas_coin({})), ok);
    EXPECT_EQ(host.connections_accepted(), 3u);
}

TEST(ReplyShapes, ConnectOpensTheConnectionTheCallsThenReuse) {
    FakeH2Server station;
    auto client = connected(station.url());
    // Before any call.
    EXPECT_TRUE(station.wait_for_connections(1, 5s));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.release_gas_coin({}));
    // Copies share it too.
    GasStationClient copy = client;
    EXPECT_TRUE(copy.release_gas_coin({}));
    EXPECT_EQ(station.connections_accepted(), 1u);
}

}  // namespace
}  // namespace tarvik::gas_station
