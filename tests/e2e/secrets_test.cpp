// A whole crank at TRACE level with secrets in every setting that can hold
// one: none of them may reach standard output or standard error, in any of
// the forms a client library would print them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/bech32.hpp"
#include "common/hex.hpp"
#include "e2e/crank_run.hpp"

namespace tarvik::e2e {
namespace {

TEST(Secrets, NoneAppearsInTheOutputOfATraceLevelCrank) {
    const std::string user = "crank-operator";
    const std::string password = "pw-Zq8vLr3xT1";
    const std::string api_key = "gs-key-5Kd93hQpW7";
    auto options = network_options(0, 1);
    options.userinfo = user + ":" + password;
    options.api_key = api_key;
    fakenet::FakeNetwork net(options);
    TarvikProcess p(crank_options(net, "trace"));

    const auto done = p.wait_for("[1/1] Completion service accepted", kWait);
    ASSERT_TRUE(done) << dump(p);
    p.kill();

    const std::string key_text = net.keeper_key_text();
    const auto words = bech32_decode(key_text).value().data;
    const auto key_bytes = convert_bits(words, 5, 8, false).value();  // scheme flag, then the secret
    const std::vector<uint8_t> secret(key_bytes.begin() + 1, key_bytes.end());
    const std::string userinfo = user + ":" + password;
    const std::vector<uint8_t> userinfo_bytes(userinfo.begin(), userinfo.end());

    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"keeper key text", key_text},
        {"keeper secret as hex", hex_encode(secret)},
        {"keeper secret as Base64", base64_encode(secret)},
        {"gas station API key", api_key},
        {"URL password", password},
        {"basic credentials", base64_encode(userinfo_bytes)},
    };
    const std::string out = p.out_text();
    const std::string err = p.err_text();
    // The run must have been talkative for the check to mean anything.
    EXPECT_GT(p.out_lines().size(), 20u);
    for (const auto& [what, text] : secrets) {
        EXPECT_EQ(out.find(text), std::string::npos) << what << " on standard output";
        EXPECT_EQ(err.find(text), std::string::npos) << what << " on standard error";
    }
}

}  // namespace
}  // namespace tarvik::e2e
