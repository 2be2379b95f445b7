// Secrets in every setting that can hold one, at TRACE level: none of them may
// reach standard output or standard error, in any form a client library would
// print them, on the happy path, in failure records, or in the start-up report.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/bech32.hpp"
#include "common/hex.hpp"
#include "support/crank_run.hpp"
#include "support/loopback.hpp"

namespace tarvik::e2e {
namespace {

using fakenet::Fault;

const std::string kUser = "crank-operator";
const std::string kPassword = "pw-Zq8vLr3xT1";
const std::string kApiKey = "gs-key-5Kd93hQpW7";

fakenet::NetworkOptions secret_network() {
    auto options = network_options(0, 1);
    options.userinfo = kUser + ":" + kPassword;
    options.api_key = kApiKey;
    return options;
}

void expect_no_secret(const TarvikProcess& p, const fakenet::FakeNetwork& net) {
    const std::string key_text = net.keeper_key_text();
    const auto words = bech32_decode(key_text).value().data;
    const auto key_bytes = convert_bits(words, 5, 8, false).value();  // scheme flag, then the secret
    const std::vector<uint8_t> secret(key_bytes.begin() + 1, key_bytes.end());
    const std::string userinfo = kUser + ":" + kPassword;

    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"keeper key text", key_text},
        {"keeper secret as hex", hex_encode(secret)},
        {"keeper secret as Base64", base64_encode(secret)},
        {"gas station API key", kApiKey},
        {"URL password", kPassword},
        {"basic credentials", base64_encode(std::string_view(userinfo))},
    };
    const std::string out = p.out_text();
    const std::string err = p.err_text();
    for (const auto& [what, text] : secrets) {
        EXPECT_EQ(out.find(text), std::string::npos) << what << " on standard output";
        EXPECT_EQ(err.find(text), std::string::npos) << what << " on standard error";
    }
}

TEST(Secrets, NoneAppearsWhileTheCrankWorksOrItsPeersFail) {
    fakenet::FakeNetwork net(secret_network());
    // Connection failures name the URL: one per HTTP peer, each in its own iteration.
    net.brevane_front.faults().arm("getProgramAccounts", Fault::Down);
    net.sui_front.faults().arm("suix_getCoins", Fault::Down);
    net.completion_front.faults().arm("report", Fault::Down);
    TarvikProcess p(crank_options(net, "trace"));

    auto at = p.wait_for("Crank iteration failed: ", kWait);
    ASSERT_TRUE(at) << dump(p);
    net.brevane_front.come_back();
    at = p.wait_for("[1/1] Failed to create sweep account: ", kWait, *at);
    ASSERT_TRUE(at) << dump(p);
    net.sui_front.come_back();
    at = p.wait_for("[1/1] Failed to submit to completion service: ", kWait, *at);
    ASSERT_TRUE(at) << dump(p);
    net.completion_front.come_back();
    ASSERT_TRUE(p.wait_for("[1/1] Completion service accepted", kWait, *at)) << dump(p);
    p.kill();

    // The run must have been talkative, and its peers must have been given the credentials.
    EXPECT_GT(p.out_lines().size(), 50u);
    EXPECT_TRUE(net.completion_front.requests().back().header("authorization").has_value());
    expect_no_secret(p, net);
}

TEST(Secrets, NoneAppearsInTheStartUpReport) {
    for (const char* unreachable : {"SUI_RPC_URL", "SUI_GAS_STATION_GRPC_URL"}) {
        SCOPED_TRACE(unreachable);
        fakenet::FakeNetwork net(secret_network());
        testing::RefusedPort nobody;
        auto options = crank_options(net, "trace");
        for (auto& [name, value] : options.env) {
            if (name == unreachable) value = nobody.url(kUser + ":" + kPassword);
        }
        TarvikProcess p(options);
        ASSERT_EQ(p.wait_exit(kWait), 1) << dump(p);
        EXPECT_TRUE(p.err_text().starts_with("Error: ")) << dump(p);
        expect_no_secret(p, net);
    }
}

}  // namespace
}  // namespace tarvik::e2e
