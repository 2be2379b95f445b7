#include "common/http.hpp"

#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/fake_http.hpp"
#include "support/tls_fixture.hpp"

namespace tarvik::http {
namespace {

using tarvik::testing::ContentCoding;
using tarvik::testing::EnvGuard;
using tarvik::testing::Drop;
using tarvik::testing::FakeHttpServer;
using tarvik::testing::FakeReply;
using tarvik::testing::FakeHttpsServer;
using tarvik::testing::FakeRequest;
using tarvik::testing::TlsVersion;

std::shared_ptr<Client> make_client(ClientOptions options = {}) {
    auto client = Client::create(std::move(options));
    if (!client) ADD_FAILURE() << client.error().message();
    return *client;
}

Request post(std::string url, std::string body = "") {
    return Request{.method = "POST", .url = std::move(url), .body = std::move(body)};
}

TEST(HttpClient, PoolsOneConnectionAndSendsHeadersInOrder) {
    FakeHttpServer fake([](const FakeRequest& r) { return FakeReply{.body = "echo " + r.body}; });
    auto client = make_client({.default_headers = {{"x-client", "tarvik/1"}, {"x-trace", "default"}}});

    auto first = client->send(post(fake.url("/rpc?x=1"), R"({"a":1})"));
    ASSERT_TRUE(first) << first.error().text_with_cause();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"(echo {"a":1})");
    // As records show it: query values masked.
    EXPECT_EQ(first->url, fake.url("/rpc?x=***"));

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
        // A forgotten "http://": an absolute URL whose scheme is the host name.
        {"localhost:8080", {}, "builder error for url (localhost:8080)"},
        {"LocalHost:8080/api?key=K", {}, "builder error for url (localhost:8080/api?key=***)"},
        {"mailto:a@b", {}, "builder error for url (mailto:a@b)"},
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

// A reply that has not finished its header is no reply, whatever its status
// line says: it is neither retried, nor followed, nor read as a body.
TEST(HttpClient, AHeaderBlockCutOffByACloseIsASendingError) {
    const std::string cut_off[] = {
        "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Ty",
        "HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Ty",
        "HTTP/1.1 307 Temporary Redirect\r\nLocation: /target\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Ty",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
        "HTTP/1.1 200 OK",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le",
    };
    FakeHttpServer fake([](const FakeRequest&) { return FakeReply{.body = "target"}; });
    const std::string text = fmt::format("error sending request for url ({})", fake.url("/cut"));
    for (const bool error_bodies : {true, false}) {
        auto client = make_client({.read_error_bodies = error_bodies});
        for (const auto& raw : cut_off) {
            fake.reply({.raw = raw});
            const auto before = fake.requests().size();
            auto reply = client->send(post(fake.url("/cut"), "{}"));
            ASSERT_FALSE(reply) << raw << ": status " << reply->status;
            EXPECT_EQ(reply.error().kind, FailureKind::Request) << raw;
            EXPECT_EQ(reply.error().text(), text) << raw;
            EXPECT_FALSE(reply.error().timeout) << raw;
            EXPECT_FALSE(reply.error().causes.empty()) << raw;
            EXPECT_EQ(fake.requests().size(), before + 1) << raw;
        }
    }
    for (const auto& r : fake.requests()) EXPECT_EQ(r.target, "/cut");
}

TEST(HttpClient, OnlyTheFiveRedirectStatusesAreFollowed) {
    FakeHttpServer fake([](const FakeRequest& r) {
        if (r.target.starts_with("/from/")) {
            const int status = std::stoi(r.target.substr(6));
            const bool bodiless = status == 304;
            return FakeReply{.status = status, .headers = {{"location", "/target"}}, .body = bodiless ? "" : "3xx"};
        }
        if (r.target == "/bare") return FakeReply{.status = 302, .body = "no location"};
        return FakeReply{.body = fmt::format("{} {} {}", r.method, r.header("content-type").value_or("-"), r.body)};
    });
    struct Case {
        std::string path;
        int status;        // of the reply the call returns
        std::string body;  // of that reply
    };
    const Case cases[] = {
        // The body goes on only where the method does.
        {"/from/301", 200, "GET - "},
        {"/from/302", 200, "GET - "},
        {"/from/303", 200, "GET - "},
        {"/from/307", 200, "POST application/json {}"},
        {"/from/308", 200, "POST application/json {}"},
        {"/from/300", 300, "3xx"},
        {"/from/304", 304, ""},
        {"/from/305", 305, "3xx"},
        {"/from/306", 306, "3xx"},
        {"/from/399", 399, "3xx"},
        {"/bare", 302, "no location"},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        const auto before = fake.requests().size();
        Request request = post(fake.url(c.path), "{}");
        request.headers = {{"content-type", "application/json"}};
        auto reply = client->send(request);
        ASSERT_TRUE(reply) << c.path << ": " << reply.error().text_with_cause();
        EXPECT_EQ(reply->status, c.status) << c.path;
        EXPECT_EQ(reply->body, c.body) << c.path;
        EXPECT_EQ(reply->url, fake.url(c.status == 200 ? "/target" : c.path)) << c.path;
        EXPECT_EQ(fake.requests().size() - before, c.status == 200 ? 2u : 1u) << c.path;
    }
    EXPECT_EQ(fake.connections_accepted(), 1u);
}

TEST(HttpClient, FollowingARedirectKeepsTheCallsBoundsAndItsCredentialsHome) {
    FakeHttpServer other([](const FakeRequest& r) { return FakeReply{.body = "other " + r.target}; });
    FakeHttpServer fake([&](const FakeRequest& r) {
        if (r.target == "/endless") {
            return FakeReply{.status = 302, .headers = {{"location", "/target"}}, .stream = tarvik::testing::repeated_body('x')};
        }
        if (r.target == "/cut") {
            return FakeReply{.status = 307, .headers = {{"location", "/target"}}, .body = "cut short", .drop = Drop::MidBody};
        }
        if (r.target == "/away") return FakeReply{.status = 308, .headers = {{"location", other.url("/there")}}};
        if (r.target == "/home") return FakeReply{.status = 308, .headers = {{"location", "/target"}}};
        if (r.target == "/slow") {
            return FakeReply{.status = 302, .headers = {{"location", "/slow-target"}}, .delay = std::chrono::milliseconds(150)};
        }
        if (r.target == "/slow-target") return FakeReply{.body = "late", .delay = std::chrono::milliseconds(150)};
        return FakeReply{.body = "target"};
    });
    auto client = make_client({.timeout = std::chrono::milliseconds(250)});
    // A redirect's body is not waited for, however long or broken.
    for (const char* path : {"/endless", "/cut"}) {
        auto reply = client->send(post(fake.url(path), "{}"));
        ASSERT_TRUE(reply) << path << ": " << reply.error().text_with_cause();
        EXPECT_EQ(reply->body, "target") << path;
    }

    Request secret = post(fake.url("/away"), "{}");
    secret.headers = {{"authorization", "Basic c2VjcmV0"}, {"cookie", "c=1"}, {"x-other", "kept"}};
    auto away = client->send(secret);
    ASSERT_TRUE(away) << away.error().text_with_cause();
    EXPECT_EQ(away->body, "other /there");
    const auto there = other.requests().at(0);
    EXPECT_EQ(there.header("authorization"), std::nullopt);
    EXPECT_EQ(there.header("cookie"), std::nullopt);
    EXPECT_EQ(there.header("x-other"), "kept");
    EXPECT_EQ(there.body, "{}");
    secret.url = fake.url("/home");
    ASSERT_TRUE(client->send(secret));
    EXPECT_EQ(fake.requests().back().header("authorization"), "Basic c2VjcmV0");

    // The time limit is the call's, not each exchange's.
    auto slow = client->send(post(fake.url("/slow")));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().timeout);
    EXPECT_EQ(slow.error().text_with_cause(),
              fmt::format("error sending request for url ({}): operation timed out", fake.url("/slow-target")));
}

TEST(HttpClient, ARedirectWithoutAUsableTargetIsARedirectError) {
    const std::string locations[] = {
        "mailto:a@b", "data:text/plain,hello", "javascript:alert(1)", "ftp://127.0.0.1:1/x", "ws://127.0.0.1:1/",
        "http://", "http://[::1", "https://u:pw@/x",
    };
    FakeHttpServer fake;
    const std::string text = fmt::format("error following redirect for url ({})", fake.url("/r?key=***"));
    auto client = make_client();
    for (const auto& location : locations) {
        fake.reply({.status = 302, .headers = {{"location", location}}});
        auto reply = client->send(post(fake.url("/r?key=K"), "{}"));
        ASSERT_FALSE(reply) << location << ": status " << reply->status;
        EXPECT_EQ(reply.error().kind, FailureKind::Redirect) << location;
        EXPECT_EQ(reply.error().text(), text) << location;
        ASSERT_FALSE(reply.error().causes.empty()) << location;
        EXPECT_EQ(reply.error().causes.front().find("pw"), std::string::npos) << location;
    }
    EXPECT_EQ(fake.requests().size(), std::size(locations));
}

TEST(HttpClient, BrokenConnectionsAreClassifiedByWhenTheyBreak) {
    FakeHttpServer fake;
    const std::string sending = fmt::format("error sending request for url ({})", fake.url("/d"));
    struct Case {
        FakeReply reply;
        FailureKind kind;
        std::string text;
    };
    const Case cases[] = {
        {{.body = "0123456789", .drop = Drop::BeforeReply}, FailureKind::Request, sending},
        {{.body = "0123456789", .drop = Drop::MidBody}, FailureKind::Body, "request or response body error"},
        {{.body = "0123456789", .drop = Drop::ResetMidBody}, FailureKind::Body, "request or response body error"},
        // Replies without a status line: the request went out, no HTTP reply came back.
        {{.raw = "garbage\r\n\r\n"}, FailureKind::Request, sending},
        {{.raw = "{\"jsonrpc\":\"2.0\",\"result\":[]}"}, FailureKind::Request, sending},
        {{.raw = "HTTP/1.1 abc\r\n\r\n"}, FailureKind::Request, sending},
    };
    for (const auto& c : cases) {
        fake.reply(c.reply);
        auto reply = make_client()->send(post(fake.url("/d")));
        ASSERT_FALSE(reply) << c.text;
        EXPECT_EQ(reply.error().kind, c.kind) << reply.error().text_with_cause();
        EXPECT_EQ(reply.error().text(), c.text) << reply.error().text_with_cause();
        EXPECT_FALSE(reply.error().causes.empty());
    }
}

TEST(HttpClient, ProxiesFromTheEnvironmentOnlyWhereAsked) {
    FakeHttpServer proxy([](const FakeRequest&) { return FakeReply{.body = "via proxy"}; });
    FakeHttpServer direct([](const FakeRequest&) { return FakeReply{.body = "direct"}; });
    EnvGuard env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
        env.set(name, nullptr);
    }
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) {
        SCOPED_TRACE(variable);
        env.set(variable, proxy.url("").c_str());
        // The name never resolves: only the proxy can answer.
        auto reply = make_client()->send(post("http://node.invalid/rpc"));
        ASSERT_TRUE(reply) << reply.error().text_with_cause();
        EXPECT_EQ(reply->body, "via proxy");
        EXPECT_EQ(proxy.requests().back().target, "http://node.invalid/rpc");

        auto own = make_client({.proxies_from_environment = false})->send(post(direct.url("/rpc")));
        ASSERT_TRUE(own) << own.error().text_with_cause();
        EXPECT_EQ(own->body, "direct");
        env.set(variable, nullptr);
    }
    EXPECT_EQ(proxy.requests().size(), 3u);
}

// The daemon runs in the C locale, where libcurl's own conversion of a host
// name fails.
TEST(HttpClient, NonAsciiHostsAreConvertedWhateverTheLocale) {
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    FakeHttpServer proxy([](const FakeRequest&) { return FakeReply{.body = "via proxy"}; });
    EnvGuard env;
    for (const char* name : {"HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) env.set(name, nullptr);
    env.set("http_proxy", proxy.url("").c_str());
    auto client = make_client();

    const std::pair<std::string, std::string> hosts[] = {
        {"http://b\xc3\xbc" "cher.invalid/rpc", "http://xn--bcher-kva.invalid/rpc"},
        {"http://B\xc3\x9c" "CHER.invalid:8080/", "http://xn--bcher-kva.invalid:8080/"},
        {"http://\xe4\xbe\x8b\xe3\x81\x88.invalid/a?b=c", "http://xn--r8jz45g.invalid/a?b=c"},
    };
    for (const auto& [url, converted] : hosts) {
        auto reply = client->send(post(url));
        ASSERT_TRUE(reply) << url << ": " << reply.error().text_with_cause();
        EXPECT_EQ(proxy.requests().back().target, converted);
        EXPECT_EQ(reply->url, mask_url(converted));
    }
    // Not a name at all: the URL does not parse.
    for (const std::string url : {"http://a\xff.invalid/", "http://a\xe2\x80\x8f.invalid/"}) {
        auto reply = client->send(post(url));
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error().text(), "builder error") << url;
    }
    EXPECT_EQ(proxy.requests().size(), std::size(hosts));
}

TEST(HttpClient, ConcurrentCallsRunAtOnceAndSequentialOnesReuseTheirConnections) {
    std::mutex mutex;
    std::condition_variable arrived_cv;
    int arrived = 0;
    // Holds each reply until a second request is in, so calls taken one after
    // another would wait out the hold.
    FakeHttpServer fake([&](const FakeRequest&) {
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_cv.notify_all();
        const bool together = arrived_cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
        return FakeReply{.body = together ? "together" : "alone"};
    });
    auto client = make_client();
    auto body_of = [&](const std::string& path) {
        auto reply = client->send(post(fake.url(path)));
        return reply ? reply->body : reply.error().text_with_cause();
    };
    std::string first;
    std::thread other([&] { first = body_of("/first"); });
    const std::string second = body_of("/second");
    other.join();
    EXPECT_EQ(first, "together");
    EXPECT_EQ(second, "together");
    EXPECT_EQ(fake.connections_accepted(), 2u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of("/later"), "together");
    EXPECT_EQ(fake.connections_accepted(), 2u);
    EXPECT_EQ(client->connections_opened(), 2u);
}

// Each pooled handle keeps its own connections (libcurl does not support one
// connection cache used from several threads at once), and the handle given
// back last is handed out first, so a caller alone keeps one connection.
TEST(HttpClient, ManyCallersAtOnceEachGetTheirOwnReplyOverFewConnections) {
    constexpr int kCallers = 16;
    constexpr int kCallsEach = 25;
    FakeHttpServer fake([](const FakeRequest& r) { return FakeReply{.body = r.target + " " + r.body}; });
    auto client = make_client();

    std::mutex mutex;
    std::condition_variable start_cv;
    bool started = false;
    std::vector<int> wrong(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            {
                std::unique_lock lock(mutex);
                start_cv.wait(lock, [&] { return started; });
            }
            for (int i = 0; i < kCallsEach; ++i) {
                const std::string path = fmt::format("/c{}/{}", c, i);
                auto reply = client->send(post(fake.url(path), std::to_string(i)));
                if (!reply || reply->body != path + " " + std::to_string(i)) ++wrong[static_cast<std::size_t>(c)];
            }
        });
    }
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    start_cv.notify_all();
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kCallers, 0));
    EXPECT_EQ(fake.requests().size(), std::size_t{kCallers * kCallsEach});
    // No more connections than callers at once: every handle reuses its own.
    EXPECT_LE(client->connections_opened(), std::size_t{kCallers});
    EXPECT_EQ(fake.connections_accepted(), client->connections_opened());

    const auto opened = client->connections_opened();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->send(post(fake.url("/alone"))));
    EXPECT_EQ(client->connections_opened(), opened);
}

TEST(HttpClient, WithoutErrorBodiesAReplyOutside2xxEndsAtItsHeader) {
    const std::string gigabytes = std::to_string(std::size_t{10} << 30);
    const FakeReply replies[] = {
        {.status = 503, .body = "stalled body", .drop = Drop::StallMidBody},
        {.status = 503, .headers = {{"content-length", gigabytes}}, .stream = tarvik::testing::repeated_body('x')},
        {.status = 429, .headers = {{"retry-after", "3"}}, .stream = tarvik::testing::repeated_body('x')},
        {.status = 404, .body = "reset body", .drop = Drop::ResetMidBody},
        {.status = 302, .headers = {{"location", "/elsewhere"}}, .body = "cut", .drop = Drop::MidBody},
        {.status = 500, .headers = {{"transfer-encoding", "chunked"}}, .body = "zz\r\n"},
    };
    FakeHttpServer fake;
    auto client = make_client({.timeout = std::chrono::seconds(10), .max_redirects = 0, .read_error_bodies = false});
    for (const auto& r : replies) {
        fake.reply(r);
        auto reply = client->send(post(fake.url("/e")));
        ASSERT_TRUE(reply) << r.status << ": " << reply.error().text_with_cause();
        EXPECT_EQ(reply->status, r.status);
        EXPECT_EQ(reply->body, "");
        EXPECT_EQ(reply->url, fake.url("/e"));
        for (const auto& [name, value] : r.headers) EXPECT_EQ(reply->header(name), value);
    }
    // A 2xx is still read whole; an empty error body keeps its connection.
    fake.reply({.status = 200, .body = "whole"});
    fake.reply({.status = 429});
    fake.reply({.status = 204});
    const std::size_t before = fake.connections_accepted();
    EXPECT_EQ(client->send(post(fake.url("/e")))->body, "whole");
    EXPECT_EQ(client->send(post(fake.url("/e")))->status, 429);
    EXPECT_EQ(client->send(post(fake.url("/e")))->status, 204);
    EXPECT_EQ(fake.connections_accepted(), before + 1);
    for (const auto& r : fake.requests()) EXPECT_EQ(r.target, "/e");
}

TEST(HttpClient, WithoutRedirectsA3xxIsTheReplyAndNothingIsSentAgain) {
    FakeHttpServer fake([](const FakeRequest& r) {
        if (r.target == "/found") return FakeReply{.status = 302, .headers = {{"location", "/target"}}, .body = "x"};
        if (r.target == "/temporary") return FakeReply{.status = 307, .headers = {{"location", "/target"}}};
        return FakeReply{.body = "target"};
    });
    auto client = make_client({.max_redirects = 0});
    for (const auto& [path, status] : {std::pair{"/found", 302}, std::pair{"/temporary", 307}}) {
        auto reply = client->send(post(fake.url(path), "{}"));
        ASSERT_TRUE(reply) << reply.error().text_with_cause();
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->header("location"), "/target");
    }
    ASSERT_EQ(fake.requests().size(), 2u);
    for (const auto& r : fake.requests()) EXPECT_NE(r.target, "/target");
}

TEST(HttpClient, TheReplyBoundIsKeptWhileTheBodyArrives) {
    constexpr std::size_t kBound = std::size_t{1} << 20;
    FakeHttpServer fake;
    auto client = make_client({.decompress = true, .max_reply_body = kBound, .read_error_bodies = false});
    const std::string text = fmt::format("The HTTP message was too big for url ({}): reply body larger than {} bytes",
                                         fake.url("/big"), kBound);
    const FakeReply too_big[] = {
        {.stream = tarvik::testing::repeated_body('x')},
        {.headers = {{"transfer-encoding", "chunked"}}, .body = "200000\r\n", .stream = tarvik::testing::repeated_body('x')},
        {.headers = {{"content-length", std::to_string(kBound + 1)}}, .stream = tarvik::testing::repeated_body('x')},
        {.headers = {{"content-encoding", "br"}}, .body = tarvik::testing::brotli_zeros(std::size_t{64} << 20)},
        {.body = std::string(kBound + 1, ' '), .coding = ContentCoding::Gzip},
    };
    for (const auto& r : too_big) {
        fake.reply(r);
        auto reply = client->send(post(fake.url("/big")));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, FailureKind::ReplyTooLarge);
        EXPECT_EQ(reply.error().text_with_cause(), text);
        EXPECT_EQ(reply.error().status, 200);
    }
    fake.reply({.body = std::string(kBound, ' '), .coding = ContentCoding::Brotli});
    auto exact = client->send(post(fake.url("/big")));
    ASSERT_TRUE(exact) << exact.error().text_with_cause();
    EXPECT_EQ(exact->body.size(), kBound);
}

class HttpTls : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY"}) {
            env.set(name, nullptr);
        }
    }

    EnvGuard env;
    tarvik::testing::TestCertificateAuthority ca;
};

TEST_F(HttpTls, TrustsTheRootsNamedInTheEnvironmentUnlessToldNot) {
    const auto certificate = ca.issue({"127.0.0.1"});
    for (auto version : {TlsVersion::Tls12, TlsVersion::Tls13}) {
        SCOPED_TRACE(version == TlsVersion::Tls12 ? "TLS 1.2" : "TLS 1.3");
        FakeHttpsServer server(certificate, version, [](const FakeRequest& r) { return FakeReply{.body = r.body}; });
        auto send = [&](ClientOptions options = {}) { return make_client(std::move(options))->send(post(server.url("/tls"), "hello")); };

        auto unknown = send();
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().kind, FailureKind::Request);
        EXPECT_EQ(unknown.error().text_with_cause(),
                  fmt::format("error sending request for url ({}): SSL certificate problem: unable to get local "
                              "issuer certificate",
                              server.url("/tls")));

        env.set("SSL_CERT_FILE", ca.ca_file());
        auto trusted = send();
        ASSERT_TRUE(trusted) << trusted.error().text_with_cause();
        EXPECT_EQ(trusted->body, "hello");
        auto own_roots = send({.roots_from_environment = false});
        ASSERT_FALSE(own_roots);
        EXPECT_EQ(own_roots.error().text_with_cause(), unknown.error().text_with_cause());
        env.set("SSL_CERT_FILE", nullptr);

        env.set("SSL_CERT_DIR", ca.ca_dir());
        auto from_dir = send();
        ASSERT_TRUE(from_dir) << from_dir.error().text_with_cause();
        env.set("SSL_CERT_DIR", nullptr);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST_F(HttpTls, RefusesACertificateForAnotherName) {
    FakeHttpsServer server(ca.issue({"other.example"}), TlsVersion::Tls13,
                           [](const FakeRequest&) { return FakeReply{.body = "ok"}; });
    env.set("SSL_CERT_FILE", ca.ca_file());
    auto reply = make_client()->send(post(server.url("/")));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, FailureKind::Request);
    EXPECT_EQ(reply.error().text_with_cause(),
              fmt::format("error sending request for url ({}): SSL: no alternative certificate subject name matches "
                          "target host name '127.0.0.1'",
                          server.url("/")));
    EXPECT_TRUE(server.requests().empty());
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

}  // namespace
}  // namespace tarvik::http
