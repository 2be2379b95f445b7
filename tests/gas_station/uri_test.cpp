#include <gtest/gtest.h>

#include "src/gas_station/uri.hpp"

namespace tarvik::gas_station {
namespace {

TEST(ParseUri, SplitsWhatTheChannelConnectsTo) {
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:50051", "http", "127.0.0.1", 50051, ""},
        {"HTTPS://Gas.Example:443/x?y#frag", "https", "Gas.Example", 443, "/x?y"},
        {"http://[::1]:8080/", "http", "[::1]", 8080, "/"},
        {"http://[::1]", "http", "[::1]", std::nullopt, ""},
        {"http://user:p%40ss@host:1", "http", "host", 1, ""},
        {"http://host:", "http", "host", std::nullopt, ""},
        {"grpc+h2c://host:0", "grpc+h2c", "host", 0, ""},
        {"localhost:50051", "", "localhost", 50051, ""},
        {"/only/a/path", "", "", std::nullopt, "/only/a/path"},
    };
    for (const auto& c : cases) {
        auto uri = parse_uri(c.text);
        ASSERT_TRUE(uri) << c.text << ": " << uri.error();
        EXPECT_EQ(uri->scheme, c.scheme) << c.text;
        EXPECT_EQ(uri->host, c.host) << c.text;
        EXPECT_EQ(uri->port, c.port) << c.text;
        EXPECT_EQ(uri->path_and_query, c.path) << c.text;
    }
}

}  // namespace
}  // namespace tarvik::gas_station
