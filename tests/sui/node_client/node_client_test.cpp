#include "sui/node_client/node_client.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "support/env_guard.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/tls_fixture.hpp"

namespace sui {
namespace {

using Json = nlohmann::ordered_json;
using tarvik::testing::FakeHttpServer;
using tarvik::testing::FakeReply;
using tarvik::testing::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const Json& examples() { return tarvik::testing::load_json_fixture("sui_rpc/rpc_examples.json"); }

Json discover_result() {
    return Json{{"openrpc", "1.2.6"},
                {"info", {{"title", "Sui JSON-RPC"}, {"version", "1.61.2"}}},
                {"methods", Json::array({Json{{"name", "sui_getObject"}}, Json{{"name", 42}}, Json{{"x", 1}}, "odd"})}};
}

std::string reply_body(const Json& id, const Json& result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump();
}

// A Sui node that answers each method with a fixed result and echoes the
// request id; `script` can take over the reply body of any request.
class FakeNode {
public:
    FakeNode() : server_([this](const FakeRequest& r) { return answer(r); }) {
        set_result("rpc.discover", discover_result());
        set_result("suix_getReferenceGasPrice", "1000");
    }

    void set_result(const std::string& method, Json result) {
        std::lock_guard lock(mutex_);
        results_[method] = std::move(result);
    }
    void set_script(std::function<std::optional<FakeReply>(const Json& request)> script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    std::string url(std::string_view path = "/") const { return server_.url(path); }
    std::uint16_t port() const { return server_.port(); }
    std::vector<FakeRequest> requests() const { return server_.requests(); }
    std::string last_body() const { return server_.requests().back().body; }

private:
    FakeReply answer(const FakeRequest& r) {
        std::lock_guard lock(mutex_);
        const Json request = Json::parse(r.body);
        if (script_) {
            if (auto reply = script_(request)) return *reply;
        }
        const auto method = request.at("method").get<std::string>();
        auto it = results_.find(method);
        if (it == results_.end()) return FakeReply{.status = 500, .body = "no result for " + method};
        return FakeReply{.body = reply_body(request.at("id"), it->second)};
    }

    mutable std::mutex mutex_;
    std::map<std::string, Json> results_;
    std::function<std::optional<FakeReply>(const Json&)> script_;
    FakeHttpServer server_;
};

std::vector<std::string> all_texts(const tarvik::Error& e) {
    std::vector<std::string> out{e.message()};
    out.insert(out.end(), e.causes().begin(), e.causes().end());
    return out;
}

TEST(SuiNodeClient, StartUpCheckThenRequestsWithIncreasingIds) {
    FakeNode node;
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();
    EXPECT_EQ(client->server_version(), "1.61.2");
    EXPECT_THAT(client->server_methods(), ElementsAre("sui_getObject"));

    auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_EQ(requests[0].body, R"({"jsonrpc":"2.0","id":0,"method":"rpc.discover"})");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "content-type" || name == "accept" || name.starts_with("client-") || name == "authorization") {
            ours.emplace_back(name, value);
        }
    }
    EXPECT_THAT(ours, ElementsAre(std::pair<std::string, std::string>{"content-type", "application/json"},
                                  std::pair<std::string, std::string>{"accept", "application/json"},
                                  std::pair<std::string, std::string>{"client-target-api-version", "1.61.2"},
                                  std::pair<std::string, std::string>{"client-sdk-version", "1.61.2"},
                                  std::pair<std::string, std::string>{"client-sdk-type", "tarvik"}));

    auto price = client->get_reference_gas_price();
    ASSERT_TRUE(price.has_value()) << price.error().report();
    EXPECT_EQ(*price, 1000u);
    EXPECT_EQ(node.last_body(), R"({"jsonrpc":"2.0","id":1,"method":"suix_getReferenceGasPrice"})");
}

// Each call's body, byte for byte, and the decoding of the node's answer.
TEST(SuiNodeClient, MethodsSendTheirParamsAndDecodeTheirResults) {
    FakeNode node;
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();
    auto expect_body = [&](std::uint64_t id, const std::string& example) {
        const Json& e = examples().at(example);
        Json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", e.at("method")}, {"params", e.at("params")}};
        EXPECT_EQ(node.last_body(), request.dump()) << example;
    };

    const Json& object = examples().at("sui_getObject_shared_bank");
    node.set_result("sui_getObject", object.at("result"));
    auto bank = client->get_object(ObjectID::parse(object.at("params")[0].get<std::string>()).value());
    ASSERT_TRUE(bank.has_value()) << bank.error().report();
    expect_body(1, "sui_getObject_shared_bank");
    EXPECT_TRUE(std::holds_alternative<SharedOwner>(bank->data.value().owner.value()));

    const Json& coins = examples().at("suix_getCoins");
    node.set_result("suix_getCoins", coins.at("result"));
    auto page = client->get_coins(ObjectID::parse(coins.at("params")[0].get<std::string>()).value());
    ASSERT_TRUE(page.has_value()) << page.error().report();
    expect_body(2, "suix_getCoins");
    EXPECT_EQ(page->data.at(0).version, 77u);

    const Json& execute = examples().at("sui_executeTransactionBlock");
    node.set_result("sui_executeTransactionBlock", execute.at("result"));
    const auto tx_bytes = tarvik::base64_decode(execute.at("params")[0].get<std::string>()).value();
    std::vector<std::vector<std::uint8_t>> signatures;
    for (const auto& s : execute.at("params")[1]) signatures.push_back(tarvik::base64_decode(s.get<std::string>()).value());
    auto executed = client->execute_transaction_block(tx_bytes, signatures);
    ASSERT_TRUE(executed.has_value()) << executed.error().report();
    expect_body(3, "sui_executeTransactionBlock");
    EXPECT_EQ(executed->object_changes.value().size(), 4u);

    const Json& fetch = examples().at("sui_getTransactionBlock");
    node.set_result("sui_getTransactionBlock", fetch.at("result"));
    auto fetched = client->get_transaction_block(executed->digest);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().report();
    expect_body(4, "sui_getTransactionBlock");
    EXPECT_EQ(fetched->digest, executed->digest);
}

TEST(SuiNodeClient, UrlCredentialsPathAndFragment) {
    FakeNode node;
    const std::string url = "http://us%20er:p%40ss@127.0.0.1:" + std::to_string(node.port()) + "/rpc/v1?net=main#frag";
    auto client = SuiNodeClient::build(url);
    ASSERT_TRUE(client.has_value()) << client.error().report();
    auto request = node.requests().at(0);
    EXPECT_EQ(request.target, "/rpc/v1?net=main");
    std::vector<std::string> authorization;
    for (const auto& [name, value] : request.headers) {
        if (name == "authorization") authorization.push_back(value);
    }
    // Percent escapes are kept as written.
    EXPECT_THAT(authorization, ElementsAre("Basic " + tarvik::base64_encode(std::string_view("us%20er:p%40ss"))));

    auto user_only = SuiNodeClient::build("http://user@127.0.0.1:" + std::to_string(node.port()) + "/");
    ASSERT_TRUE(user_only.has_value()) << user_only.error().report();
    EXPECT_FALSE(node.requests().back().header("authorization").has_value());
}

TEST(SuiNodeClient, UrlErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"ws://127.0.0.1:1/", "Invalid Url: URL scheme not supported, expects 'http' or 'https'"},
        {"http://", "Invalid Url: Invalid host"},
        {"localhost:9000", "Invalid Url: Invalid host"},
        {"not a url", "Invalid Url: Invalid URL: relative URL without a base"},
        {"http://127.0.0.1:99999/", "Invalid Url: Invalid URL: invalid port number"},
    };
    for (const auto& [url, text] : cases) {
        auto client = SuiNodeClient::build(url);
        ASSERT_FALSE(client.has_value()) << url;
        EXPECT_EQ(client.error().message(), text) << url;
        EXPECT_THAT(client.error().causes(), ElementsAre(text)) << url;
    }
}

TEST(SuiNodeClient, StartUpCheckRefusesUnsuitableServerInformation) {
    const char* version = "Data error: Fail parsing server version from rpc.discover endpoint.";
    const char* info = "Data error: Fail parsing server information from rpc.discover endpoint.";
    Json version_number = discover_result();
    version_number["info"]["version"] = 161;
    Json no_info = discover_result();
    no_info.erase("info");
    Json methods_object = discover_result();
    methods_object["methods"] = Json::object();
    Json no_methods = discover_result();
    no_methods.erase("methods");
    const std::pair<Json, const char*> cases[] = {
        {version_number, version}, {no_info, version}, {Json("hello"), version},
        {methods_object, info},    {no_methods, info},
    };
    for (const auto& [result, text] : cases) {
        FakeNode node;
        node.set_result("rpc.discover", result);
        auto client = SuiNodeClient::build(node.url());
        ASSERT_FALSE(client.has_value()) << result.dump();
        EXPECT_EQ(client.error().message(), text) << result.dump();
        EXPECT_TRUE(client.error().causes().empty());
    }
}

TEST(SuiNodeClient, HttpLevelFailures) {
    {
        FakeNode node;
        node.set_script([](const Json&) { return FakeReply{.status = 503, .body = "busy"}; });
        auto client = SuiNodeClient::build(node.url());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().message(), "Request rejected `503`");
        EXPECT_THAT(client.error().causes(), ElementsAre("Request rejected `503`"));
    }
    {
        FakeNode node;
        node.set_script([](const Json&) { return FakeReply{.body = std::string(10 * 1024 * 1024 + 1, ' ')}; });
        auto client = SuiNodeClient::build(node.url());
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().message(), "The HTTP message was too big");
        EXPECT_THAT(client.error().causes(), ElementsAre("The HTTP message was too big"));
    }
    {
        std::uint16_t port;
        {
            FakeHttpServer closed;
            port = closed.port();
        }
        auto client = SuiNodeClient::build("http://keeper:s3cretpw@127.0.0.1:" + std::to_string(port) + "/");
        ASSERT_FALSE(client.has_value());
        const auto& e = client.error();
        EXPECT_THAT(e.message(), StartsWith("error sending request"));
        // The text again, then the HTTP client's own causes.
        ASSERT_GE(e.causes().size(), 2u);
        EXPECT_EQ(e.causes()[0], e.message());
        for (const auto& text : all_texts(e)) EXPECT_THAT(text, ::testing::Not(HasSubstr("s3cretpw")));
    }
}

// The status decides before the body; a redirect is a rejection, so a
// request (an execution included) is never sent anywhere else.
TEST(SuiNodeClient, ARejectedReplyIsItsStatusWhateverItsBody) {
    FakeHttpServer elsewhere([](const FakeRequest&) { return FakeReply{.body = "{}"}; });
    struct Case {
        FakeReply reply;
        std::string text;
    };
    const Case cases[] = {
        {{.status = 503, .body = std::string(10 * 1024 * 1024 + 1, 'x')}, "Request rejected `503`"},
        {{.status = 503, .stream = tarvik::testing::repeated_body('x')}, "Request rejected `503`"},
        {{.status = 502, .body = "stalls", .drop = tarvik::testing::Drop::StallMidBody}, "Request rejected `502`"},
        {{.status = 302, .headers = {{"location", "/elsewhere"}}, .body = "moved"}, "Request rejected `302`"},
        {{.status = 307, .headers = {{"location", elsewhere.url("/")}}}, "Request rejected `307`"},
        {{.status = 308, .headers = {{"location", elsewhere.url("/")}}}, "Request rejected `308`"},
    };
    FakeNode node;
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();
    for (const auto& c : cases) {
        node.set_script([&](const Json&) -> std::optional<FakeReply> { return c.reply; });
        auto price = client->get_reference_gas_price();
        ASSERT_FALSE(price.has_value()) << c.text;
        EXPECT_EQ(price.error().message(), c.text);
        EXPECT_THAT(price.error().causes(), ElementsAre(c.text));
    }
    for (const auto& r : node.requests()) EXPECT_EQ(r.target, "/");
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A reply cut off in its header is the client's sending error, whatever its
// status line; a key in the URL's query never shows.
TEST(SuiNodeClient, AReplyCutOffInItsHeaderIsASendingError) {
    FakeHttpServer elsewhere([](const FakeRequest&) { return FakeReply{.body = "{}"}; });
    const std::string cut_off[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le",
        "HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url("/") + "\r\nContent-Ty",
        "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 0\r\n",
    };
    FakeNode node;
    const std::string url = node.url("/v1?api-key=K");
    auto client = SuiNodeClient::build(url);
    ASSERT_TRUE(client.has_value()) << client.error().report();
    const std::string text = "error sending request for url (" + node.url("/v1?api-key=***") + ")";
    for (const auto& raw : cut_off) {
        node.set_script([&](const Json&) -> std::optional<FakeReply> { return FakeReply{.raw = raw}; });
        auto price = client->get_reference_gas_price();
        ASSERT_FALSE(price.has_value()) << raw;
        EXPECT_EQ(price.error().message(), text) << raw;
        EXPECT_THAT(price.error().causes(), ElementsAre(text, "connection closed before the end of the reply header"));
    }
    EXPECT_EQ(node.requests().size(), 1u + std::size(cut_off));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(SuiNodeClient, AReplyWithoutAStatusLineIsASendingError) {
    FakeHttpServer garbage([](const FakeRequest&) { return FakeReply{.raw = "SSH-2.0-OpenSSH_9.2\r\n"}; });
    auto client = SuiNodeClient::build(garbage.url("/"));
    ASSERT_FALSE(client.has_value());
    const std::string text = "error sending request for url (" + garbage.url("/") + ")";
    EXPECT_EQ(client.error().message(), text);
    EXPECT_THAT(client.error().causes(), ElementsAre(text, "Received HTTP/0.9 when not allowed"));
}

// The operator's proxy and certificate variables are for the other clients:
// this one goes straight to the node and trusts only the system's roots.
TEST(SuiNodeClient, IgnoresProxiesAndExtraRootsFromTheEnvironment) {
    FakeHttpServer proxy([](const FakeRequest&) { return FakeReply{.status = 502, .body = "proxy"}; });
    tarvik::testing::TestCertificateAuthority ca;
    tarvik::testing::EnvGuard env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, proxy.url(""));
    }
    for (const char* name : {"no_proxy", "NO_PROXY", "REQUEST_METHOD"}) env.set(name, nullptr);
    env.set("SSL_CERT_FILE", ca.ca_file());
    env.set("SSL_CERT_DIR", ca.ca_dir());

    FakeNode node;
    auto plain = SuiNodeClient::build(node.url());
    ASSERT_TRUE(plain.has_value()) << plain.error().report();

    tarvik::testing::FakeHttpsServer tls_node(ca.issue({"127.0.0.1"}), tarvik::testing::TlsVersion::Tls13,
                                              [](const FakeRequest& r) {
                                                  return FakeReply{.body = reply_body(Json::parse(r.body).at("id"),
                                                                                      discover_result())};
                                              });
    auto tls = SuiNodeClient::build(tls_node.url());
    ASSERT_FALSE(tls.has_value());
    const std::string text = "error sending request for url (" + tls_node.url() + ")";
    EXPECT_EQ(tls.error().message(), text);
    EXPECT_THAT(tls.error().causes(),
                ElementsAre(text, "SSL certificate problem: unable to get local issuer certificate"));
    EXPECT_TRUE(tls_node.requests().empty());
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(SuiNodeClient, ReplyFaultsFailTheCallAndLeaveTheClientUsable) {
    FakeNode node;
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();

    using Body = std::function<std::string(std::uint64_t id)>;
    struct Case {
        const char* name;
        Body body;
        const char* message;  // prefix of the error message
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {"price as a number", [](std::uint64_t id) { return reply_body(id, 750); },
         "Parse error: invalid type: integer `750`, expected a u64 as a string of decimal digits at /result",
         {"invalid type: integer `750`, expected a u64 as a string of decimal digits at /result"}},
        {"other id", [](std::uint64_t id) { return reply_body(id + 1, "750"); }, "Invalid request ID: ", {}},
        {"id as a string", [](std::uint64_t id) { return reply_body(std::to_string(id), "750"); },
         "Invalid request ID: \"", {}},
        {"result and error",
         [](std::uint64_t id) {
             return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", "1"}, {"error", {{"code", 1}, {"message", "m"}}}}.dump();
         },
         "Parse error: ", {"a reply carries both `result` and `error`"}},
        {"neither", [](std::uint64_t id) { return Json{{"jsonrpc", "2.0"}, {"id", id}}.dump(); }, "Parse error: ",
         {"a reply carries neither `result` nor `error`"}},
        {"other version", [](std::uint64_t id) { return Json{{"jsonrpc", "1.0"}, {"id", id}, {"result", "1"}}.dump(); },
         "Parse error: invalid value: string \"1.0\", expected \"2.0\" at /jsonrpc", {}},
        {"not JSON", [](std::uint64_t) { return std::string("{\"jsonrpc\":"); }, "Parse error: line 1, column 12: ", {}},
        // The parser alone would stop at the NUL, and skip the mark.
        {"NUL after the reply", [](std::uint64_t id) { return reply_body(id, "750") + "\n" + '\0' + "garbage"; },
         "Parse error: line 2, column 1: unexpected NUL byte", {"line 2, column 1: unexpected NUL byte"}},
        {"byte order mark", [](std::uint64_t id) { return "\xEF\xBB\xBF" + reply_body(id, "750"); },
         "Parse error: line 1, column 1: unexpected byte order mark", {"line 1, column 1: unexpected byte order mark"}},
        {"node error",
         [](std::uint64_t id) {
             return Json{{"jsonrpc", "2.0"}, {"id", id},
                         {"error", {{"code", -32602}, {"message", "Invalid params"}, {"data", {{"why", "x"}}}}}}
                 .dump();
         },
         "Node error -32602: Invalid params (data: {\"why\":\"x\"})", {"Node error -32602: Invalid params (data: {\"why\":\"x\"})"}},
    };
    for (const auto& c : cases) {
        node.set_script([&](const Json& request) -> std::optional<FakeReply> {
            return FakeReply{.body = c.body(request.at("id").get<std::uint64_t>())};
        });
        auto price = client->get_reference_gas_price();
        ASSERT_FALSE(price.has_value()) << c.name;
        EXPECT_THAT(price.error().message(), StartsWith(c.message)) << c.name;
        if (!c.causes.empty()) {
            EXPECT_EQ(price.error().causes(), c.causes) << c.name;
        }
        if (std::string(c.message).starts_with("Invalid request ID")) {
            EXPECT_TRUE(price.error().causes().empty()) << c.name;
        }
    }
    node.set_script(nullptr);
    auto price = client->get_reference_gas_price();
    ASSERT_TRUE(price.has_value()) << price.error().report();
    EXPECT_EQ(*price, 1000u);
}

TEST(SuiNodeClient, ConcurrentCallsTakeDistinctIds) {
    FakeNode node;
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) ok += client->get_reference_gas_price().has_value() ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 20);
    std::set<std::uint64_t> ids;
    for (const auto& r : node.requests()) ids.insert(Json::parse(r.body).at("id").get<std::uint64_t>());
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(*ids.rbegin(), 20u);
}

TEST(SuiNodeClient, CallsAtOnceRunAtOnce) {
    std::mutex mutex;
    std::condition_variable arrived_cv;
    int prices = 0;
    // Each price waits for a second request to arrive: calls taken one at a
    // time would wait out the hold.
    FakeHttpServer node([&](const FakeRequest& r) {
        const Json request = Json::parse(r.body);
        if (request.at("method") == "rpc.discover") return FakeReply{.body = reply_body(request.at("id"), discover_result())};
        std::unique_lock lock(mutex);
        ++prices;
        arrived_cv.notify_all();
        const bool together = arrived_cv.wait_for(lock, std::chrono::seconds(10), [&] { return prices >= 2; });
        return FakeReply{.body = reply_body(request.at("id"), together ? "2" : "1")};
    });
    auto client = SuiNodeClient::build(node.url("/"));
    ASSERT_TRUE(client.has_value()) << client.error().report();
    tarvik::Result<std::uint64_t> first = 0;
    std::thread other([&] { first = client->get_reference_gas_price(); });
    const auto second = client->get_reference_gas_price();
    other.join();
    ASSERT_TRUE(first.has_value()) << first.error().report();
    ASSERT_TRUE(second.has_value()) << second.error().report();
    EXPECT_EQ(*first, 2u);
    EXPECT_EQ(*second, 2u);
}

TEST(SuiNodeClient, TraceRecordsAreCutAndHoldNoCredentials) {
    tarvik::testing::LogCapture capture("sui_node_client=trace");
    FakeNode node;
    Json big = discover_result();
    for (int i = 0; i < 300; ++i) big["methods"].push_back(Json{{"name", "method_" + std::to_string(i)}});
    node.set_result("rpc.discover", big);
    const std::string url = "http://keeper:s3cretpw@127.0.0.1:" + std::to_string(node.port()) + "/";
    auto client = SuiNodeClient::build(url);
    ASSERT_TRUE(client.has_value()) << client.error().report();

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], R"(TRACE sui_node_client: Sending request: {"jsonrpc":"2.0","id":0,"method":"rpc.discover"})");
    const std::string reply_prefix = "TRACE sui_node_client: Received reply: ";
    ASSERT_THAT(records[1], StartsWith(reply_prefix));
    EXPECT_EQ(records[1].size() - reply_prefix.size(), 4096u);
    for (const auto& line : capture.lines()) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cretpw")));
        EXPECT_THAT(line, ::testing::Not(HasSubstr("Basic")));
    }
}

}  // namespace
}  // namespace sui
