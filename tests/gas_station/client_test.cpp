#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/gas_station/client.hpp"
#include "support/fake_gas_station.hpp"
#include "support/log_capture.hpp"

namespace tarvik::gas_station {
namespace {

using testing::FakeGasStation;
using testing::GasStationReply;

// A loopback port that was free a moment ago and has no listener now.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

GasStationClient connected(const FakeGasStation& station, ConnectOptions options = {}) {
    auto client = connect(station.url(), "key", options);
    if (!client) throw std::runtime_error(client.error().message());
    return *client;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(Connect, RefusesKeysThatAreNotMetadataValuesBeforeLookingAtTheUrl) {
    // The empty URL would fail too: the key is checked first. A tab and bytes
    // above 127 are valid (see the request-header test).
    const std::vector<std::string> keys = {"line\nfeed", "del\x7f", std::string("nul\0", 4), "\x08", "cr\r", "\x1f"};
    for (const auto& key : keys) {
        auto client = connect("", key);
        ASSERT_FALSE(client) << key;
        EXPECT_EQ(client.error().message(), "failed to parse metadata value") << key;
        EXPECT_TRUE(client.error().causes().empty());
    }
}

TEST(Connect, RefusesInvalidUrlsWithTheParserMessage) {
    const struct {
        std::string url;
        const char* message;
    } cases[] = {
        {"", "empty string"},
        {"http://exa mple.com", "invalid uri character"},
        {"http://example.com/a b", "invalid uri character"},
        {"http://example.com\n", "invalid uri character"},
        {"http://ex%41mple.com", "invalid authority"},
        {"http://a:1:2", "invalid authority"},
        {"http://[::1", "invalid authority"},
        {"http://user@", "invalid authority"},
        {"http://host:port", "invalid port"},
        {"http://host:65536", "invalid port"},
        {"1http://host", "invalid scheme"},
        {"://host", "invalid scheme"},
        {"http://", "invalid format"},
        {"http:///path", "invalid format"},
        {"localhost:1/path", "invalid format"},
        {repeat('a', 65) + "://host", "scheme too long"},
        {"http://" + repeat('a', 65535), "uri too long"},
    };
    for (const auto& c : cases) {
        auto client = connect(c.url, "key");
        ASSERT_FALSE(client) << c.url.substr(0, 40);
        EXPECT_EQ(client.error().message(), c.message) << c.url.substr(0, 40);
    }
}

TEST(Connect, FailsWithTransportErrorAndItsCause) {
    FakeGasStation station;
    const auto refused = std::to_string(closed_port());
    const struct {
        std::string url;
        const char* cause;
    } cases[] = {
        {"http://127.0.0.1:" + refused, "tcp connect error: Connection refused"},
        {"https://127.0.0.1:" + refused, "tcp connect error: Connection refused"},
        {"https://127.0.0.1:" + std::to_string(station.port()), "Connecting to HTTPS without TLS enabled"},
        // These parse as URIs but name nothing to connect to.
        {"127.0.0.1:" + std::to_string(station.port()), "invalid URL, scheme is missing"},
        {"/path", "invalid URL, scheme is missing"},
        {"http://:" + std::to_string(station.port()), "invalid URL, host is missing"},
    };
    testing::LogCapture capture("info");
    for (const auto& c : cases) {
        auto client = connect(c.url, "key");
        ASSERT_FALSE(client) << c.url;
        EXPECT_EQ(client.error().message(), "transport error") << c.url;
        EXPECT_EQ(client.error().causes(), std::vector<std::string>{c.cause}) << c.url;
    }
    EXPECT_FALSE(capture.contains("Connected to gas station"));
}

TEST(Connect, NeverLogsOrReportsTheApiKey) {
    FakeGasStation station;
    station.script(GasStationReply::status(grpc::StatusCode::UNAUTHENTICATED));
    testing::LogCapture capture("trace");
    auto client = connect(station.url(), "s3cret-api-key");
    ASSERT_TRUE(client);
    auto reply = client->release_gas_coin({});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text().find("s3cret"), std::string::npos);
    EXPECT_FALSE(capture.contains("s3cret"));
}

TEST(Connect, IgnoresProxiesFromTheEnvironment) {
    FakeGasStation station;
    const auto proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    setenv("http_proxy", proxy.c_str(), 1);
    auto client = connect(station.url(), "key");
    unsetenv("http_proxy");
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_TRUE(client->release_gas_coin({}));
}

TEST(ApikeyMiddleware, EveryCallCarriesExactlyOneKey) {
    FakeGasStation station;
    for (const std::string key : {"k3y", "", " spaced key ", "!~"}) {
        auto client = connect(station.url(), key);
        ASSERT_TRUE(client) << client.error().message();
        gasstation::SponsorRequest sponsor;
        sponsor.set_transaction_data(std::string("\x00\x01", 2));
        sponsor.set_request_id("id-1");
        ASSERT_TRUE(client->sponsor_transaction(sponsor));
        gasstation::ReleaseRequest release;
        release.set_request_id("id-1");
        ASSERT_TRUE(client->release_gas_coin(release));

        const auto calls = station.calls();
        ASSERT_GE(calls.size(), 2u);
        for (const auto& call : {calls[calls.size() - 2], calls.back()}) {
            ASSERT_EQ(call.metadata.count("x-api-key"), 1u);
            EXPECT_EQ(call.metadata.find("x-api-key")->second, key);
        }
        EXPECT_EQ(calls[calls.size() - 2].method, kSponsorTransactionPath);
        EXPECT_EQ(calls[calls.size() - 2].request, sponsor.SerializeAsString());
        EXPECT_EQ(calls.back().method, kReleaseGasCoinPath);
        // An empty gas coin is left out of the message.
        EXPECT_EQ(calls.back().request, std::string("\x12\x04id-1"));
    }
}

TEST(ApikeyMiddleware, ReplacesAKeyAlreadyThere) {
    ApikeyMiddleware middleware("mine");
    std::multimap<std::string, std::string> metadata{{"x-api-key", "a"}, {"x-api-key", "b"}, {"other", "c"}};
    middleware.call(metadata);
    EXPECT_EQ(metadata, (std::multimap<std::string, std::string>{{"other", "c"}, {"x-api-key", "mine"}}));
}

TEST(Calls, FailuresReadAsTheirStatusText) {
    FakeGasStation station;
    auto client = connected(station);
    const struct {
        GasStationReply reply;
        const char* text;
    } cases[] = {
        {GasStationReply::status(grpc::StatusCode::UNAVAILABLE), "code: 'The service is currently unavailable'"},
        {GasStationReply::status(grpc::StatusCode::PERMISSION_DENIED, "bad key"),
         "code: 'The caller does not have permission to execute the specified operation', message: \"bad key\""},
        {GasStationReply::status(grpc::StatusCode::FAILED_PRECONDITION, "no \"coins\"\nleft\\"),
         "code: 'The system is not in a state required for the operation's execution', "
         "message: \"no \\\"coins\\\"\\nleft\\\\\""},
        {GasStationReply::status(grpc::StatusCode::RESOURCE_EXHAUSTED, "pool empty"),
         "code: 'Some resource has been exhausted', message: \"pool empty\""},
        {GasStationReply::no_message(), "code: 'Internal error', message: \"Missing response message.\""},
    };
    for (const auto& c : cases) {
        station.script(c.reply);
        auto sponsored = client.sponsor_transaction({});
        ASSERT_FALSE(sponsored);
        EXPECT_EQ(sponsored.error().text(), c.text);
    }
    // The channel stays usable after failures.
    EXPECT_TRUE(client.release_gas_coin({}));
}

TEST(Calls, StatusTextShowsTheSourceWhenThereIsOne) {
    EXPECT_EQ((Status{Code::Unknown, "", std::string("connection reset")}.text()),
              "code: 'Unknown error', source: connection reset");
    EXPECT_EQ((Status{Code::Aborted, "tab\there \x01", std::nullopt}.text()),
              "code: 'The operation was aborted', message: \"tab\\there \\u{1}\"");
    EXPECT_EQ((Status{static_cast<Code>(99), "", std::nullopt}.text()), "code: 'Unknown error'");
    // One U+FFFD for each maximal ill-formed subpart: a cut-off sequence is one mark.
    EXPECT_EQ((Status{Code::Aborted, "a\xE2\x82z\xFF\xC3\xA9", std::nullopt}.text()),
              "code: 'The operation was aborted', message: \"a\xEF\xBF\xBDz\xEF\xBF\xBD\xC3\xA9\"");
}

// field 1 (bytes) of exactly `total` bytes on the wire
std::string reply_of_size(std::size_t total) {
    const std::size_t payload = total - 1 - 4;  // key byte and a four-byte length
    std::string out = "\x0a";
    std::size_t n = payload;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((n & 0x7f) | (i < 3 ? 0x80 : 0));
        n >>= 7;
    }
    return out + std::string(payload, 'x');
}

TEST(Calls, RefuseRepliesOverFourMebibytes) {
    FakeGasStation station;
    auto client = connected(station);
    station.script(GasStationReply::raw(reply_of_size(kMaxReplyBytes)));
    auto at_limit = client.sponsor_transaction({});
    ASSERT_TRUE(at_limit) << at_limit.error().text();
    EXPECT_EQ(at_limit->signed_transaction().size(), kMaxReplyBytes - 5);

    station.script(GasStationReply::raw(reply_of_size(kMaxReplyBytes + 1)));
    auto over = client.sponsor_transaction({});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(),
              "code: 'Operation was attempted past the valid range', message: \"Error, decoded message length too "
              "large: found 4194305 bytes, the limit is: 4194304 bytes\"");
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string nested_groups(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += '\x3b';  // field 7, start group
    for (int i = 0; i < depth; ++i) out += '\x3c';  // field 7, end group
    return out;
}

TEST(Calls, MalformedRepliesFailWithTheDecoderText) {
    FakeGasStation station;
    auto client = connected(station);
    const struct {
        bool sponsor;
        std::string reply;
        const char* reason;
    } cases[] = {
        {true, bytes({0x10, 0x01}), "SponsorResponse.gas_coin_used: invalid wire type: Varint (expected LengthDelimited)"},
        {false, bytes({0x0a, 0x00}), "ReleaseResponse.released: invalid wire type: LengthDelimited (expected Varint)"},
        {false, bytes({0x15, 0, 0, 0, 0}), "ReleaseResponse.error: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
        {false, bytes({0x08, 0x80}), "ReleaseResponse.released: invalid varint"},
        {false, bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
         "ReleaseResponse.released: invalid varint"},
        {true, bytes({0x12, 0x05, 'a'}), "SponsorResponse.gas_coin_used: buffer underflow"},
        {true, bytes({0x22, 0x01, 0xff}), "SponsorResponse.sponsor_signature: invalid string value: data is not UTF-8 encoded"},
        {true, bytes({0x1a, 0x03, 0xed, 0xa0, 0x80}), "SponsorResponse.sponsor_address: invalid string value: data is not UTF-8 encoded"},
        {true, bytes({0x00}), "invalid tag value: 0"},
        {true, bytes({0x0e}), "invalid wire type value: 6"},
        {true, bytes({0x88, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967304"},
        {true, bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x01}), "invalid key value: 34359738376"},
        {true, bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), "invalid key value: 9223372036854775816"},
        // A padded key still names its field.
        {true, bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "SponsorResponse.signed_transaction: invalid wire type: Varint (expected LengthDelimited)"},
        {true, bytes({0x3a, 0x05}), "buffer underflow"},
        {true, bytes({0x39, 0x01}), "buffer underflow"},
        {true, bytes({0x3b, 0x44}), "unexpected end group tag"},
        {true, nested_groups(101), "recursion limit reached"},
    };
    for (const auto& c : cases) {
        station.script(GasStationReply::raw(c.reply));
        const auto text = c.sponsor ? client.sponsor_transaction({}).error().text() : client.release_gas_coin({}).error().text();
        EXPECT_EQ(text, std::string("code: 'Internal error', message: \"failed to decode Protobuf message: ") + c.reason + "\"");
    }
}

TEST(Calls, RepliesDecodeWhateverTheFieldOrderAndUnknownFields) {
    FakeGasStation station;
    auto client = connected(station);
    gasstation::SponsorResponse expected;
    expected.set_signed_transaction(bytes({0xff, 0x00}));
    expected.set_gas_coin_used("0xc01n");
    expected.set_sponsor_address("0xsp");
    expected.set_sponsor_signature("c2ln");
    expected.set_request_id("rid");

    // Fields 6 to 1 backwards, then unknown field 7 with each wire type (a
    // lone end-group tag included), and a field that comes twice keeps its last value.
    const std::string reversed = bytes({0x32, 3, 'r', 'i', 'd', 0x22, 4, 'c', '2', 'l', 'n', 0x1a, 4, '0', 'x', 's', 'p',
                                        0x12, 1, 'x', 0x12, 6, '0', 'x', 'c', '0', '1', 'n', 0x0a, 2, 0xff, 0x00}) +
                                 bytes({0x38, 0x96, 0x01, 0x39, 1, 2, 3, 4, 5, 6, 7, 8, 0x3a, 1, 'z', 0x3d, 1, 2, 3, 4,
                                        0x3b, 0x08, 0x01, 0x3c, 0x3c}) +
                                 nested_groups(100);
    station.script(GasStationReply::raw(reversed));
    auto reply = client.sponsor_transaction({});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->SerializeAsString(), expected.SerializeAsString());

    station.script(GasStationReply::raw(bytes({0x08, 0x02, 0x12, 0x02, 'n', 'o'})));
    auto released = client.release_gas_coin({});
    ASSERT_TRUE(released) << released.error().text();
    EXPECT_TRUE(released->released());
    EXPECT_EQ(released->error(), "no");
}

TEST(Calls, GiveUpAtTheDeadline) {
    FakeGasStation station;
    auto client = connected(station, {.call_timeout = std::chrono::milliseconds(200)});
    station.script(GasStationReply::hang());
    auto reply = client.sponsor_transaction({});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(),
              "code: 'Deadline expired before operation could complete', message: \"Deadline Exceeded\"");
    station.release();
    EXPECT_TRUE(client.release_gas_coin({}));
}

TEST(Calls, ReachAGasStationThatRestarted) {
    auto first = std::make_unique<FakeGasStation>();
    const int port = first->port();
    auto client = connected(*first);
    ASSERT_TRUE(client.release_gas_coin({}));
    first.reset();

    FakeGasStation second(port);
    auto reply = client.release_gas_coin({});
    EXPECT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(second.calls().size(), 1u);
}

}  // namespace
}  // namespace tarvik::gas_station
