#include "common/http.hpp"

#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_http.hpp"

namespace tarvik::http {
namespace {

using tarvik::testing::ContentCoding;
using tarvik::testing::Drop;
using tarvik::testing::FakeHttpServer;
using tarvik::testing::FakeReply;
using tarvik::testing::FakeRequest;

std::shared_ptr<Client> make_client(ClientOptions options = {}) {
    auto client = Client::create(std::move(options));
    if (!client) ADD_FAILURE() << client.error().message();
    return *client;
}

Request post(std::string url, std::string body = "") {
    return Request{.method = "POST", .url = std::move(url), .body = std::move(body)};
}

// Sets or clears environment variables for one test and puts them back after.
class EnvGuard {
public:
    void set(const std::string& name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HttpClient, PoolsOneConnectionAndSendsHeadersInOrder) {
    FakeHttpServer fake([](const FakeRequest& r) { return FakeReply{.body = "echo " + r.body}; });
    auto client = make_client({.default_headers = {{"x-client", "tarvik/1"}, {"x-trace", "default"}}});

    auto first = client->send(post(fake.url("/rpc?x=1"), R"({"a":1})"));
    ASSERT_TRUE(first) << first.error().text_with_cause();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"(echo {"a":1})");
    EXPECT_EQ(first->url, fake.url("/rpc?x=1"));

    Request second = post(fake.url("/rpc"), "two");
    second.headers = {{"content-type", "application/json"}, {"Accept", "application/json"}, {"x-trace", "mine"}};
    ASSERT_TRUE(client->send(second));

    EXPECT_EQ(fake.connections_accepted(), 1u);
    EXPECT_EQ(client->connections_opened(), 1u);

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/rpc?x=1");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    // A body without a content type must not be labelled as a form.
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    EXPECT_EQ(requests[0].header("x-trace"), "default");

    EXPECT_EQ(requests[1].header("accept"), "application/json");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    std::vector<std::string> own;
    for (const auto& [name, value] : requests[1].headers) {
        if (name.starts_with("x-")) own.push_back(name + "=" + value);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"x-client=tarvik/1", "x-trace=mine"}));

    // A pooled connection that the peer closed is replaced without a failure.
    fake.restart();
    auto third = client->send(post(fake.url("/rpc"), "three"));
    ASSERT_TRUE(third) << third.error().text_with_cause();
    EXPECT_EQ(third->body, "echo three");
    EXPECT_EQ(client->connections_opened(), 2u);
}

TEST(HttpClient, ReplyHeadersKeepOrderAndLookUpWithoutCase) {
    FakeHttpServer fake;
    fake.reply({.headers = {{"X-Multi", "1"}, {"Retry-After", "3"}, {"x-multi", "2"}}, .body = "ok"});
    auto reply = make_client()->send(Request{.method = "GET", .url = fake.url("/")});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("retry-after"), "3");
    EXPECT_EQ(reply->header("X-MULTI"), "1");
    EXPECT_EQ(reply->header("absent"), std::nullopt);
    std::vector<std::string> multi;
    for (const auto& [name, value] : reply->headers) {
        if (name == "x-multi") multi.push_back(value);
    }
    EXPECT_EQ(multi, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(fake.requests().at(0).method, "GET");
}

TEST(HttpClient, TimeoutIsASendingErrorWithItsCause) {
    FakeHttpServer fake;
    fake.reply({.body = "late", .delay = std::chrono::seconds(30)});
    auto client = make_client({.timeout = std::chrono::milliseconds(100)});

    auto reply = client->send(post(fake.url("/slow")));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, FailureKind::Request);
    EXPECT_TRUE(reply.error().timeout);
    EXPECT_EQ(reply.error().text(), fmt::format("error sending request for url ({})", fake.url("/slow")));
    EXPECT_EQ(reply.error().text_with_cause(),
              fmt::format("error sending request for url ({}): operation timed out", fake.url("/slow")));
}

TEST(HttpClient, RefusedConnectionNamesTheNormalisedMaskedUrl) {
    FakeHttpServer fake;
    const auto port = fake.port();
    fake.stop();

    auto reply = make_client()->send(post(fmt::format("HTTP://Keeper:s3cret@127.0.0.1:{}", port)));
    ASSERT_FALSE(reply);
    const Failure& f = reply.error();
    EXPECT_EQ(f.kind, FailureKind::Request);
    EXPECT_FALSE(f.timeout);
    EXPECT_EQ(f.text(), fmt::format("error sending request for url (http://Keeper:***@127.0.0.1:{}/)", port));
    ASSERT_FALSE(f.causes.empty());
    EXPECT_EQ(f.causes.front().find("s3cret"), std::string::npos);

    Error e = f.to_error();
    EXPECT_EQ(e.message(), f.text_with_cause());
    EXPECT_EQ(e.causes(), f.causes);
}

TEST(HttpClient, RequestsThatCannotBeBuiltNeverReachThePeer) {
    FakeHttpServer fake;
    const auto port = fake.port();
    struct Case {
        std::string url;
        Headers headers;
        std::string text;
    };
    const Case cases[] = {
        {"not a url", {}, "builder error"},
        {"/complete/create-sweep-account", {}, "builder error"},
        {"http://", {}, "builder error"},
        {fmt::format("ftp://127.0.0.1:{}/x", port), {},
         fmt::format("builder error for url (ftp://127.0.0.1:{}/x)", port)},
        {"file:///etc/hosts", {}, "builder error for url (file:///etc/hosts)"},
        {fmt::format("ws://u:pw@127.0.0.1:{}", port), {},
         fmt::format("builder error for url (ws://u:***@127.0.0.1:{}/)", port)},
        {fake.url("/x"), {{"x-bad", "a\r\nx-injected: 1"}}, fmt::format("builder error for url ({})", fake.url("/x"))},
        {fake.url("/x"), {{"bad name", "v"}}, fmt::format("builder error for url ({})", fake.url("/x"))},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        auto reply = client->send(Request{.url = c.url, .headers = c.headers});
        ASSERT_FALSE(reply) << c.url;
        EXPECT_EQ(reply.error().kind, FailureKind::Builder) << c.url;
        EXPECT_EQ(reply.error().text(), c.text) << c.url;
        EXPECT_FALSE(reply.error().causes.empty()) << c.url;
    }
    EXPECT_EQ(fake.connections_accepted(), 0u);
    EXPECT_EQ(client->connections_opened(), 0u);
}

TEST(HttpClient, BodyLimitsOnBothSides) {
    FakeHttpServer fake([](const FakeRequest& r) { return FakeReply{.body = r.target == "/big" ? "123456789" : "12345678"}; });
    auto client = make_client({.max_request_body = 4, .max_reply_body = 8});

    auto too_long = client->send(post(fake.url("/x"), "12345"));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, FailureKind::RequestTooLarge);
    EXPECT_TRUE(fake.requests().empty());

    auto big = client->send(post(fake.url("/big"), "1234"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, FailureKind::ReplyTooLarge);
    EXPECT_EQ(big.error().text(), fmt::format("The HTTP message was too big for url ({})", fake.url("/big")));

    auto exact = client->send(post(fake.url("/fits"), "1234"));
    ASSERT_TRUE(exact) << exact.error().text_with_cause();
    EXPECT_EQ(exact->body, "12345678");
}

TEST(HttpClient, DecodesCompressedRepliesWhenAsked) {
    // Longer than one stored block, so the decoders must join blocks.
    std::string payload;
    for (int i = 0; payload.size() < 70000; ++i) payload += fmt::format("{},", i);

    FakeHttpServer fake;
    auto client = make_client({.decompress = true, .max_reply_body = payload.size()});
    for (auto coding : {ContentCoding::Gzip, ContentCoding::Deflate, ContentCoding::Brotli}) {
        fake.reply({.body = payload, .coding = coding});
        auto reply = client->send(post(fake.url("/")));
        ASSERT_TRUE(reply) << static_cast<int>(coding) << ": " << reply.error().text_with_cause();
        EXPECT_TRUE(reply->body == payload) << static_cast<int>(coding);
    }
    EXPECT_EQ(fake.requests().at(0).header("accept-encoding"), "gzip, br, deflate");

    fake.reply({.headers = {{"content-encoding", "gzip"}}, .body = "plainly not gzip"});
    auto broken = client->send(post(fake.url("/")));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, FailureKind::Decode);
    EXPECT_EQ(broken.error().text(), "error decoding response body");
    EXPECT_FALSE(broken.error().causes.empty());

    // Without decoding nothing is offered and the bytes come as they are.
    fake.reply({.body = "abc", .coding = ContentCoding::Gzip});
    auto raw = make_client()->send(post(fake.url("/")));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, tarvik::testing::encode_body("abc", ContentCoding::Gzip));
    EXPECT_EQ(fake.requests().back().header("accept-encoding"), std::nullopt);
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit) {
    FakeHttpServer gone;
    const std::string gone_url = gone.url("/moved");
    gone.stop();
    FakeHttpServer fake([&](const FakeRequest& r) {
        if (r.target == "/a") return FakeReply{.status = 302, .headers = {{"location", "/b"}, {"x-hop", "a"}}};
        if (r.target == "/b") return FakeReply{.headers = {{"x-final", "b"}}, .body = "done"};
        if (r.target == "/away") return FakeReply{.status = 301, .headers = {{"location", gone_url}}};
        return FakeReply{.status = 307, .headers = {{"location", "/loop"}}};
    });
    auto client = make_client({.max_redirects = 3});

    auto reply = client->send(Request{.method = "GET", .url = fake.url("/a")});
    ASSERT_TRUE(reply) << reply.error().text_with_cause();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->url, fake.url("/b"));
    EXPECT_EQ(reply->body, "done");
    EXPECT_EQ(reply->header("x-hop"), std::nullopt);
    EXPECT_EQ(reply->header("x-final"), "b");

    const auto before = fake.requests().size();
    auto looping = client->send(post(fake.url("/loop"), "{}"));
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error().kind, FailureKind::Redirect);
    EXPECT_EQ(looping.error().text(), fmt::format("error following redirect for url ({})", fake.url("/loop")));
    EXPECT_EQ(fake.requests().size() - before, 4u);  // the first try and three redirects

    // The reply that redirected has arrived, but the target's has not.
    auto away = client->send(post(fake.url("/away")));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().kind, FailureKind::Request);
    EXPECT_EQ(away.error().text(), fmt::format("error sending request for url ({})", gone_url));
}

TEST(HttpClient, BrokenConnectionsAreClassifiedByWhenTheyBreak) {
    FakeHttpServer fake;
    struct Case {
        Drop drop;
        FailureKind kind;
        std::string text;
    };
    const Case cases[] = {
        {Drop::BeforeReply, FailureKind::Request, fmt::format("error sending request for url ({})", fake.url("/d"))},
        {Drop::MidBody, FailureKind::Body, "request or response body error"},
    };
    for (const auto& c : cases) {
        fake.reply({.body = "0123456789", .drop = c.drop});
        auto reply = make_client()->send(post(fake.url("/d")));
        ASSERT_FALSE(reply) << c.text;
        EXPECT_EQ(reply.error().kind, c.kind);
        EXPECT_EQ(reply.error().text(), c.text);
        EXPECT_FALSE(reply.error().causes.empty());
    }
}

TEST(HttpClient, HonoursUpperCaseHttpProxy) {
    FakeHttpServer proxy;
    proxy.reply({.body = "via proxy"});
    EnvGuard env;
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
        env.set(name, nullptr);
    }
    env.set("HTTP_PROXY", proxy.url("").c_str());

    // The name never resolves: only the proxy can answer.
    auto reply = make_client()->send(post("http://node.invalid/rpc"));
    ASSERT_TRUE(reply) << reply.error().text_with_cause();
    EXPECT_EQ(reply->body, "via proxy");
    EXPECT_EQ(proxy.requests().at(0).target, "http://node.invalid/rpc");
}

TEST(HttpStatus, FailureTextsUseTheStandardPhrase) {
    const std::string url = "http://127.0.0.1:9/rpc";
    const std::pair<int, std::string> cases[] = {
        {404, "HTTP status client error (404 Not Found)"},
        {418, "HTTP status client error (418 I'm a teapot)"},
        {429, "HTTP status client error (429 Too Many Requests)"},
        {451, "HTTP status client error (451 Unavailable For Legal Reasons)"},
        {499, "HTTP status client error (499 <unknown status code>)"},
        {503, "HTTP status server error (503 Service Unavailable)"},
        {511, "HTTP status server error (511 Network Authentication Required)"},
        {599, "HTTP status server error (599 <unknown status code>)"},
        {302, "HTTP status server error (302 Found)"},
        {101, "HTTP status server error (101 Switching Protocols)"},
    };
    for (const auto& [status, text] : cases) {
        Failure f = status_failure(Response{.status = status, .url = url});
        EXPECT_EQ(f.kind, FailureKind::Status);
        EXPECT_EQ(f.status, status);
        EXPECT_EQ(f.text(), text + " for url (" + url + ")");
        EXPECT_EQ(f.text_with_cause(), f.text());
    }
    EXPECT_EQ(status_failure(Response{.status = 500, .url = "https://a:b@h/"}).text(),
              "HTTP status server error (500 Internal Server Error) for url (https://a:***@h/)");
    EXPECT_EQ(reason_phrase(306), std::nullopt);
    EXPECT_EQ(reason_phrase(0), std::nullopt);
}

TEST(MaskUrl, HidesOnlyThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pw@host:8899/path", "http://user:***@host:8899/path"},
        {"https://user:p:w@host/", "https://user:***@host/"},
        {"https://us:er@pa@ss@host/x", "https://us:***@host/x"},
        {"http://user@host/", "http://user@host/"},
        {"http://user:@host/", "http://user:@host/"},
        {"http://host:80/a:b@c", "http://host:80/a:b@c"},
        {"http://host/?u=a:b@c", "http://host/?u=a:b@c"},
        {"http://host#a:b@c", "http://host#a:b@c"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_url(in), out) << in;
}

}  // namespace
}  // namespace tarvik::http
