// A reply nested deeper than the client reads must fail the call, not
// exhaust the stack while the value is copied or printed.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sui/node_client/node_client.hpp"
#include "support/fake_http.hpp"

namespace sui {
namespace {

using Json = nlohmann::ordered_json;
using tarvik::testing::FakeHttpServer;
using tarvik::testing::FakeReply;
using tarvik::testing::FakeRequest;

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SuiNodeClient, RepliesNestedTooDeeplyAreRefused) {
    std::string result;
    FakeHttpServer node([&](const FakeRequest& r) {
        const Json request = Json::parse(r.body);
        if (request.at("method") == "rpc.discover") {
            return FakeReply{.body = Json{{"jsonrpc", "2.0"},
                                          {"id", request.at("id")},
                                          {"result",
                                           {{"openrpc", "1.2.6"},
                                            {"info", {{"title", "Sui JSON-RPC"}, {"version", "1.61.2"}}},
                                            {"methods", Json::array()}}}}
                                         .dump()};
        }
        return FakeReply{.body = R"({"jsonrpc":"2.0","id":)" + request.at("id").dump() + R"(,"result":)" + result + "}"};
    });
    auto client = SuiNodeClient::build(node.url());
    ASSERT_TRUE(client.has_value()) << client.error().report();

    const ObjectID id = *ObjectID::parse("0x6");
    // The reply object is the first level, so "result" may hold 127 more.
    const struct {
        size_t depth;
        bool too_deep;
    } cases[] = {{127, false}, {128, true}, {200'000, true}};
    for (const auto& c : cases) {
        result = nested(c.depth);
        auto object = client->get_object(id);
        ASSERT_FALSE(object.has_value()) << c.depth;
        EXPECT_EQ(object.error().message() == "Parse error: JSON nested deeper than 128 levels", c.too_deep)
            << c.depth << ": " << object.error().message();
    }
}

}  // namespace
}  // namespace sui
