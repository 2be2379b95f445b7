/*
 * Tests the completion-service client in three layers: the JSON request body it writes, the
 * response parser it reads replies with, and whole calls against local fake HTTP and HTTPS
 * servers. The call tests cover base-URL trimming, how each kind of reply becomes a response or a
 * single error message, a 1 MiB reply bound, proxies and non-ASCII hosts, TLS roots taken from
 * SSL_CERT_FILE, connection reuse, redirects and timeouts. Every call goes through make_client.
 * Every failure is compared as one message through failure_of, which also requires that the error
 * carries no nested causes.
 */
#include "src/completion_service/completion_service_client.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/fake_http.hpp"
#include "support/log_capture.hpp"
#include "support/tls_fixture.hpp"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Drop;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::LogCapture;

constexpr const char* kAddress = "0x00000000000000000000000000000000000000000000000000000000000000ff";
// kOk is the parsed form of this body; both are reused as the normal successful reply.
constexpr const char* kOkBody = R"({"id":"a","status":"done","proof_hash":"h"})";
const CompletionResponse kOk{"a", "done", "h"};

// The five-second default leaves the timeout out of the way except in the test that sets it to 200
// ms.
CompletionServiceClient make_client(const std::string& base_url, std::chrono::milliseconds timeout = 5s) {
    auto client = CompletionServiceClient::create(base_url, timeout);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// Returning "<success>" lets an unexpected success show up as a plain string mismatch. The causes
// check makes sure the whole failure text is in message(), which is all that the tests compare.
std::string failure_of(const Result<CompletionResponse>& result) {
    if (result) return "<success>";
    EXPECT_TRUE(result.error().causes().empty()) << result.error().message();
    return result.error().message();
}

// The body has no whitespace, and its keys are always in the order sui_address, msg_version,
// msg_id, inbox_msg_hash.
TEST(CompletionRequestBody, CompactWithKeysInOrder) {
    struct Case {
        CreateSweepAccountRequest request;
        std::string body;
    };
    const Case cases[] = {
        {{"0xabc", 1, 7, "00ab0f"}, R"({"sui_address":"0xabc","msg_version":1,"msg_id":7,"inbox_msg_hash":"00ab0f"})"},
        {{"0x1", 255, 18446744073709551615ull, "ff"},
         R"({"sui_address":"0x1","msg_version":255,"msg_id":18446744073709551615,"inbox_msg_hash":"ff"})"},
        {{"0x1", 0, 0, ""}, R"({"sui_address":"0x1","msg_version":0,"msg_id":0,"inbox_msg_hash":""})"},
        {{"a\"b\\c\n\x01\x7f\xc3\xa9", 2, 3, "\t"},
         "{\"sui_address\":\"a\\\"b\\\\c\\n\\u0001\x7f\xc3\xa9\",\"msg_version\":2,\"msg_id\":3,"
         "\"inbox_msg_hash\":\"\\t\"}"},
    };
    // The whole string is compared, so any reordering or added space fails.
    for (const auto& c : cases) EXPECT_EQ(completion_request_body(c.request), c.body);
}

// An object must hold id, status and proof_hash exactly once each, as strings. An array must hold
// exactly three strings. The text must be the JSON value alone, apart from surrounding whitespace.
TEST(ReadCompletionResponse, AcceptsObjectOrThreeStringArray) {
    struct Case {
        std::string body;
        std::optional<CompletionResponse> expected;
    };
    // The rejections include a key spelled with an escape that names id again, which counts as a
    // duplicate. They also include a byte-order mark, any trailing text or NUL, invalid UTF-8, a
    // lone surrogate and a trailing comma. An out-of-range number is rejected where it stands for
    // a wanted field, fills the array or is the whole text. Malformed numbers are rejected even in
    // ignored members.
    const Case cases[] = {
        {kOkBody, kOk},
        {R"({"id":"a","status":"done","proof_hash":"h","extra":[1,{"id":2}]})", kOk},
        {R"({"extra":null,"extra":1,"proof_hash":"h","status":"done","id":"a"})", kOk},
        {" \t\r\n[\"a\",\"done\",\"h\"] \n", kOk},
        {R"({"id":"\u00e9\n","status":"","proof_hash":"h"})", CompletionResponse{"\xc3\xa9\n", "", "h"}},
        // Other members are ignored whatever their value, one out of a double's range included.
        {R"({"id":"a","status":"done","proof_hash":"h","x":1e999})", kOk},
        {R"({"x":[-1E+400,{"y":123456789e999}],"id":"a","status":"done","proof_hash":"h","z":1e-999})", kOk},
        // Rejected.
        {R"({"id":"a","status":"done"})", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h","id":"a"})", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h","\u0069d":"b"})", std::nullopt},
        {R"({"id":1,"status":"done","proof_hash":"h"})", std::nullopt},
        {R"({"id":"a","status":null,"proof_hash":"h"})", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":["h"]})", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":{}})", std::nullopt},
        {R"({"id":"a","status":true,"proof_hash":"h"})", std::nullopt},
        {R"(["a","done"])", std::nullopt},
        {R"(["a","done","h","x"])", std::nullopt},
        {R"(["a","done",3])", std::nullopt},
        {R"(["a","done",["h"]])", std::nullopt},
        {R"("a")", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h"} x)", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h"}{})", std::nullopt},
        {"\xEF\xBB\xBF[\"a\",\"done\",\"h\"]", std::nullopt},
        // The parser would stop at a NUL as if the text ended there.
        {std::string(kOkBody) + '\0', std::nullopt},
        {std::string(kOkBody) + '\0' + "garbage", std::nullopt},
        {"[\"a\",\"done\",\"h\xff\"]", std::nullopt},
        {R"(["a","done","\ud800"])", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h",})", std::nullopt},
        {R"({"id":1e999,"status":"done","proof_hash":"h"})", std::nullopt},
        {R"(["a","done","h",1e999])", std::nullopt},
        {"1e999", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h","x":01e999})", std::nullopt},
        {R"({"id":"a","status":"done","proof_hash":"h","x":1e999.5})", std::nullopt},
    };
    // Compared as optionals, so a rejection must give nullopt, not a partial response.
    for (const auto& c : cases) EXPECT_EQ(read_completion_response(c.body), c.expected) << c.body;
}

TEST(CompletionServiceClient, PostsTheRequestAsJsonAndLogsIt) {
    FakeHttpServer server;
    // Queued replies are served one per request, in order.
    server.reply({.status = 200, .headers = {{"content-type", "application/json"}}, .body = kOkBody});
    // Captures records at info level and above for the records() check below.
    LogCapture cap("info");
    auto client = make_client(server.url(""));

    auto result = client.create_sweep_account({kAddress, 1, 7, "00ab0f"});

    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, kOk);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/complete/create-sweep-account");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_EQ(requests[0].body, std::string(R"({"sui_address":")") + kAddress +
                                    R"(","msg_version":1,"msg_id":7,"inbox_msg_hash":"00ab0f"})");
    // Records read "LEVEL target: message"; exactly one is expected, naming the address.
    EXPECT_EQ(cap.records(), std::vector<std::string>{std::string("INFO tarvik::completion_service: "
                                                                  "[CompletionService] Sending create-sweep-account "
                                                                  "request for ") +
                                                      kAddress});
}

// The request path is appended after every trailing slash on the base URL is removed.
TEST(CompletionServiceClient, TrailingSlashesAreDropped) {
    struct Case {
        const char* suffix;
        const char* base_path;
        const char* target;
    };
    // For each case, base_path is what base_url() must report and target is the path the server
    // sees.
    const Case cases[] = {
        {"/", "", "/complete/create-sweep-account"},
        {"/api//", "/api", "/api/complete/create-sweep-account"},
        {"/api///", "/api", "/api/complete/create-sweep-account"},
        {"/api", "/api", "/api/complete/create-sweep-account"},
    };
    for (const auto& c : cases) {
        // A fresh server per case, so requests() holds only this case's one request.
        FakeHttpServer server;
        server.reply({.body = kOkBody});
        auto client = make_client(server.url(c.suffix));
        EXPECT_EQ(client.base_url(), server.url(c.base_path));
        ASSERT_TRUE(client.create_sweep_account({kAddress, 1, 7, "00"}).has_value()) << c.suffix;
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target) << c.suffix;
    }
    // A base of nothing but slashes trims to the empty string.
    EXPECT_EQ(make_client("///").base_url(), "");
}

// The cases show these rules. Any 2xx reply with a parsable body succeeds, including 201 and the
// array form. A 2xx reply whose body can't be parsed, such as 204 or an empty 200, fails to parse.
// Any other status fails with its code, its reason phrase and its body as text.
TEST(CompletionServiceClient, RepliesBecomeResponsesOrOneMessage) {
    // A reply that arrives whole but doesn't parse yields this message, unchanged across cases.
    const std::string parse_failure = "[CompletionService] Failed to parse response: error decoding response body";
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;  // empty: kOk expected
    };
    // Non-2xx bodies are turned into UTF-8 from the charset they declare, and a UTF-16 byte-order
    // mark wins over a declared utf-8. A status with no known reason phrase shows "<unknown status
    // code>". A 2xx body cut short is a body error. A non-2xx body cut short leaves the text after
    // the colon empty.
    const Case cases[] = {
        {"extra key", {.body = R"({"id":"a","status":"done","proof_hash":"h","extra":[1,2]})"}, ""},
        {"extra key out of range", {.body = R"({"id":"a","status":"done","proof_hash":"h","x":1e999})"}, ""},
        {"array form", {.status = 201, .body = R"(["a","done","h"])"}, ""},
        {"missing proof_hash", {.body = R"({"id":"a","status":"done"})"}, parse_failure},
        {"duplicate id", {.body = R"({"id":"a","id":"b","status":"done","proof_hash":"h"})"}, parse_failure},
        {"number id", {.body = R"({"id":5,"status":"done","proof_hash":"h"})"}, parse_failure},
        {"204", {.status = 204}, parse_failure},
        {"200 empty", {.status = 200}, parse_failure},
        {"500 empty", {.status = 500}, "[CompletionService] Request failed with status 500 Internal Server Error: "},
        {"404 text", {.status = 404, .body = "two words"}, "[CompletionService] Request failed with status 404 Not Found: two words"},
        {"503 multi-line json",
         {.status = 503, .headers = {{"content-type", "application/json"}}, .body = "{\"error\":\n \"busy\"}\n"},
         "[CompletionService] Request failed with status 503 Service Unavailable: {\"error\":\n \"busy\"}\n"},
        {"unknown status", {.status = 599, .body = "x"}, "[CompletionService] Request failed with status 599 <unknown status code>: x"},
        {"windows-1251 body",
         {.status = 400, .headers = {{"content-type", "text/plain; charset=windows-1251"}}, .body = "\xce\xf8\xe8\xe1\xea\xe0"},
         "[CompletionService] Request failed with status 400 Bad Request: \xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0"},
        {"latin-1 body",
         {.status = 400, .headers = {{"content-type", "text/plain; charset=iso-8859-1"}}, .body = "d\xe9j\xe0 vu"},
         "[CompletionService] Request failed with status 400 Bad Request: d\xc3\xa9j\xc3\xa0 vu"},
        {"utf-16 bom body",
         {.status = 502, .headers = {{"content-type", "text/plain; charset=utf-8"}}, .body = std::string("\xff\xfeo\0k\0", 6)},
         "[CompletionService] Request failed with status 502 Bad Gateway: ok"},
        {"body cut short", {.body = kOkBody, .drop = Drop::MidBody},
         "[CompletionService] Failed to parse response: request or response body error"},
        {"500 body cut short", {.status = 500, .body = "internal details", .drop = Drop::MidBody},
         "[CompletionService] Request failed with status 500 Internal Server Error: "},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.reply(c.reply);
        // url("/") exercises the trailing-slash trim on every case.
        auto client = make_client(server.url("/"));
        auto result = client.create_sweep_account({kAddress, 1, 7, "00ab0f"});
        if (c.message.empty()) {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
            EXPECT_EQ(*result, kOk) << c.name;
        } else {
            EXPECT_EQ(failure_of(result), c.message) << c.name;
        }
    }
}

// The bound applies while the body streams in, so endless bodies end with an error instead of
// memory growth. It applies to non-2xx bodies too, where the error replaces the body text in the
// message.
TEST(CompletionServiceClient, RepliesAreBoundedTo1MiBWhileTheyArrive) {
    // 1 << 20 = 1048576, the number quoted in too_large.
    constexpr std::size_t kBound = std::size_t{1} << 20;
    const std::string too_large = "request or response body error: reply body larger than 1048576 bytes";
    const std::string parse_failure = "[CompletionService] Failed to parse response: " + too_large;
    const std::string status_failure = "[CompletionService] Request failed with status 500 Internal Server Error: " + too_large;
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    const Case cases[] = {
        {"endless 200", {.stream = testing::repeated_body(' ')}, parse_failure},
        {"200 announcing more", {.headers = {{"content-length", std::to_string(kBound + 1)}}, .stream = testing::repeated_body(' ')},
         parse_failure},
        {"500 of 2 MiB", {.status = 500, .body = std::string(2 * kBound, 'e')}, status_failure},
        {"endless 500", {.status = 500, .stream = testing::repeated_body('e')}, status_failure},
        {"200 at the bound", {.body = kOkBody + std::string(kBound - std::string_view(kOkBody).size(), ' ')}, ""},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.reply(c.reply);
        // The client is a temporary; the result is checked after it is gone.
        auto result = make_client(server.url("/")).create_sweep_account({kAddress, 1, 7, "00"});
        if (c.message.empty()) {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
        } else {
            EXPECT_EQ(failure_of(result), c.message) << c.name;
        }
    }
}

TEST(CompletionServiceClient, ANonAsciiHostIsConvertedInTheCLocale) {
    FakeHttpServer proxy([](const testing::FakeRequest&) { return FakeReply{.body = kOkBody}; });
    // EnvGuard lets the test change proxy variables; the other proxy settings are unset so that
    // only http_proxy decides the route.
    testing::EnvGuard env;
    for (const char* name : {"HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) env.set(name, nullptr);
    env.set("http_proxy", proxy.url(""));
    // The literal is split so that the \xbc escape ends before "cher". A hex escape would
    // otherwise swallow the following "c". The .invalid domain leaves the proxy as the only way
    // the request can succeed.
    auto result = make_client("http://completion.b\xc3\xbc" "cher.invalid/api/").create_sweep_account({kAddress, 1, 7, "00"});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(proxy.requests().size(), 1u);
    // Through a proxy the target is the absolute URL, which shows the host after its conversion to
    // the ASCII xn-- form.
    EXPECT_EQ(proxy.requests()[0].target, "http://completion.xn--bcher-kva.invalid/api/complete/create-sweep-account");
}

// The same client fails and then succeeds once SSL_CERT_FILE is set, so the trusted roots are read
// at request time, not in create().
TEST(CompletionServiceClient, TrustsTheRootsNamedBySslCertFile) {
    testing::EnvGuard env;
    // Unsets variables that could add roots or route through a proxy, so the first call sees no
    // trust for the test CA.
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, nullptr);
    }
    testing::TestCertificateAuthority ca;
    testing::FakeHttpsServer server(ca.issue({"127.0.0.1"}), testing::TlsVersion::Tls12,
                                    [](const testing::FakeRequest&) { return FakeReply{.body = kOkBody}; });
    auto client = make_client(server.url("/"));
    // An untrusted certificate surfaces only as a failure to send, with the URL.
    EXPECT_EQ(failure_of(client.create_sweep_account({kAddress, 1, 7, "00"})),
              "[CompletionService] HTTP request failed: error sending request for url (" +
                  server.url("/complete/create-sweep-account") + ")");
    env.set("SSL_CERT_FILE", ca.ca_file());
    auto result = client.create_sweep_account({kAddress, 1, 7, "00"});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, kOk);
}

// A 500 reply and a non-JSON reply both fail the call, but the one accepted connection still
// serves the following request.
TEST(CompletionServiceClient, OneConnectionPoolServesEveryCall) {
    FakeHttpServer server;
    server.reply({.body = kOkBody});
    server.reply({.status = 500, .body = "x"});
    server.reply({.body = "not json"});
    server.reply({.body = kOkBody});
    auto client = make_client(server.url("/"));
    CreateSweepAccountRequest request{kAddress, 1, 7, "00"};
    EXPECT_TRUE(client.create_sweep_account(request).has_value());
    EXPECT_FALSE(client.create_sweep_account(request).has_value());
    EXPECT_FALSE(client.create_sweep_account(request).has_value());
    EXPECT_TRUE(client.create_sweep_account(request).has_value());
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(CompletionServiceClient, RequestsThatGetNoReply) {
    FakeHttpServer stopped;
    // The URL is taken before stop(), so it names a port where nothing answers any more.
    const std::string unreachable = stopped.url("");
    stopped.stop();
    struct Case {
        std::string base_url;
        std::string message;
    };
    // The cases show that a base with no scheme or host, or a host that can't be converted, fails
    // as a builder error with no URL. Only a parsable URL is echoed, with any api-key value
    // replaced by ***.
    const Case cases[] = {
        {"/", "[CompletionService] HTTP request failed: builder error"},
        {"", "[CompletionService] HTTP request failed: builder error"},
        {unreachable + "/", "[CompletionService] HTTP request failed: error sending request for url (" + unreachable +
                                "/complete/create-sweep-account)"},
        {"http://b\xc3\xbc" "cher\xe2\x80\x8f.invalid/", "[CompletionService] HTTP request failed: builder error"},
        // A forgotten "http://": the host name reads as the scheme.
        {"localhost:8080",
         "[CompletionService] HTTP request failed: builder error for url (localhost:8080/complete/create-sweep-account)"},
        // A key in the query never reaches a record.
        {unreachable + "/v1?api-key=K",
         "[CompletionService] HTTP request failed: error sending request for url (" + unreachable + "/v1?api-key=***)"},
    };
    for (const auto& c : cases) {
        // A failing URL doesn't stop create(); the failure comes from the call.
        auto client = make_client(c.base_url);
        EXPECT_EQ(failure_of(client.create_sweep_account({kAddress, 1, 7, "00"})), c.message) << c.base_url;
    }

    // A peer that answers without a status line did get the request.
    FakeHttpServer garbage;
    // raw is written to the socket as it stands, with no status line or headers added.
    garbage.reply({.raw = "not HTTP at all\r\n\r\n"});
    EXPECT_EQ(failure_of(make_client(garbage.url("")).create_sweep_account({kAddress, 1, 7, "00"})),
              "[CompletionService] HTTP request failed: error sending request for url (" +
                  garbage.url("/complete/create-sweep-account") + ")");
}

// A reply cut off in its header is no reply; only 301, 302, 303, 307 and 308
// redirect, and only to an http or https URL.
TEST(CompletionServiceClient, BrokenHeadersAndOddRedirects) {
    const std::string no_reply = "[CompletionService] HTTP request failed: error sending request for url (";
    const std::string bad_redirect = "[CompletionService] HTTP request failed: error following redirect for url (";
    // Builds a reply that carries a Location header, with an optional body.
    auto located = [](int status, std::string location, std::string body = "") {
        return FakeReply{.status = status, .headers = {{"location", std::move(location)}}, .body = std::move(body)};
    };
    struct Case {
        FakeReply reply;
        std::string message;  // before the request URL and ")" where it ends in "(", else whole; empty: kOk
        bool followed = false;
    };
    // A header cut off mid-name is treated as no reply, whatever status line came before. Among
    // 3xx codes only 308 here is followed. 300, 304, 305 and 399 are reported as status failures,
    // and a redirect to a scheme other than http or https fails as a redirect error.
    const Case cases[] = {
        {{.raw = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Ty"}, no_reply},
        {{.raw = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Ty"}, no_reply},
        {{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le"}, no_reply},
        {located(304, "/elsewhere"), "[CompletionService] Request failed with status 304 Not Modified: "},
        {located(300, "/elsewhere", "pick one"), "[CompletionService] Request failed with status 300 Multiple Choices: pick one"},
        {located(305, "/elsewhere"), "[CompletionService] Request failed with status 305 Use Proxy: "},
        {located(399, "/elsewhere", "x"), "[CompletionService] Request failed with status 399 <unknown status code>: x"},
        {located(302, "mailto:a@b"), bad_redirect},
        {located(301, "data:text/plain,hello"), bad_redirect},
        {located(307, "javascript:alert(1)"), bad_redirect},
        {located(308, "/elsewhere"), "", true},
    };
    for (const auto& c : cases) {
        // The fallback handler answers any request beyond the queued one, which is the followed
        // redirect, with kOkBody.
        FakeHttpServer server([](const testing::FakeRequest&) { return FakeReply{.body = kOkBody}; });
        server.reply(c.reply);
        const std::string url = server.url("/complete/create-sweep-account");
        auto result = make_client(server.url("/")).create_sweep_account({kAddress, 1, 7, "00"});
        const std::string expected = c.message.ends_with("(") ? c.message + url + ")" : c.message;
        if (expected.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, kOk);
        } else {
            EXPECT_EQ(failure_of(result), expected);
        }
        const auto requests = server.requests();
        // Exactly one request unless the redirect was followed.
        ASSERT_EQ(requests.size(), c.followed ? 2u : 1u) << expected;
        if (c.followed) {
            // A 308 is re-sent with the same body, so the POST content survives the redirect.
            EXPECT_EQ(requests[1].body, requests[0].body);
        }
    }
}

TEST(CompletionServiceClient, ServiceThatNeverAnswersHitsTheTimeBound) {
    FakeHttpServer server;
    // The 30 s delay far exceeds the 200 ms client timeout, so the timeout must end the call. The
    // result is an ordinary send failure with no separate timeout text.
    server.reply({.body = kOkBody, .delay = 30s});
    auto client = make_client(server.url("/"), 200ms);
    EXPECT_EQ(failure_of(client.create_sweep_account({kAddress, 1, 7, "00"})),
              "[CompletionService] HTTP request failed: error sending request for url (" +
                  server.url("/complete/create-sweep-account") + ")");
}

}  // namespace
}  // namespace tarvik
