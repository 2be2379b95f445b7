// How the process starts and how it ends when it cannot: exit statuses, the
// final report on standard error, which peers it reached, and what the log
// writes with no filter set.

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/crank_run.hpp"
#include "support/loopback.hpp"

namespace tarvik::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

bool mentions(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

TEST(StartUp, HelpExitsZeroAndMissingSettingsExitTwo) {
    {
        TarvikProcess p({.binary = tarvik_binary(), .args = {"--help"}});
        ASSERT_EQ(p.wait_exit(kWait), 0) << dump(p);
        EXPECT_THAT(p.out_text(), HasSubstr("SUI_RPC_URL"));
        EXPECT_EQ(p.err_text(), "");
    }
    {
        TarvikProcess p({.binary = tarvik_binary(), .env = {{"TARVIK_LOG", "info"}}});
        ASSERT_EQ(p.wait_exit(kWait), 2) << dump(p);
        EXPECT_THAT(p.err_text(), HasSubstr("the following required arguments were not provided"));
        EXPECT_FALSE(mentions(p.out_lines(), "Starting tarvik")) << dump(p);
    }
}

TEST(StartUp, AnUnreachableSuiNodeEndsItWithStatusOneBeforeTheGasStationIsContacted) {
    fakenet::FakeNetwork net(network_options(0, 1));
    testing::RefusedPort nobody;
    auto options = crank_options(net);
    set_setting(options, "SUI_RPC_URL", nobody.url() + "/");
    TarvikProcess p(options);

    ASSERT_EQ(p.wait_exit(kWait), 1) << dump(p);
    const auto err = p.err_lines();
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err.front(), StartsWith("Error: ")) << dump(p);
    EXPECT_THAT(err, Contains("Caused by:")) << dump(p);
    EXPECT_TRUE(mentions(p.out_lines(), "Starting tarvik (min_available=1)")) << dump(p);
    EXPECT_FALSE(mentions(p.out_lines(), "Connected to gas station")) << dump(p);
    EXPECT_EQ(net.gas_front.connections_accepted(), 0u);
    EXPECT_THAT(net.gas.calls(), IsEmpty());
    EXPECT_THAT(net.brevane_front.requests(), IsEmpty());
}

TEST(StartUp, AnUnreachableGasStationEndsItWithStatusOneAfterTheSuiNodeWasAsked) {
    fakenet::FakeNetwork net(network_options(0, 1));
    testing::RefusedPort nobody;
    auto options = crank_options(net);
    set_setting(options, "SUI_GAS_STATION_GRPC_URL", nobody.url());
    TarvikProcess p(options);

    ASSERT_EQ(p.wait_exit(kWait), 1) << dump(p);
    EXPECT_THAT(p.err_text(), StartsWith("Error: ")) << dump(p);
    EXPECT_EQ(net.sui.methods(), std::vector<std::string>{"rpc.discover"});
    EXPECT_FALSE(mentions(p.out_lines(), "Connected to gas station")) << dump(p);
    EXPECT_THAT(net.brevane_front.requests(), IsEmpty());
}

TEST(StartUp, WithoutALogFilterOnlyErrorsAreWrittenAndTheCrankGoesOn) {
    fakenet::FakeNetwork net(network_options(0, 1));
    net.brevane_front.faults().arm("getProgramAccounts", fakenet::Fault::Refuse);
    TarvikProcess p(crank_options(net, std::nullopt));

    const auto failed = p.wait_for("Crank iteration failed: Failed to fetch available SUI sweep account PDAs", kWait);
    ASSERT_TRUE(failed) << dump(p);
    // The next iteration succeeds and writes nothing.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (net.reports().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(net.reports().size(), 1u) << dump(p);
    p.kill();

    for (const auto& r : records(p.out_lines())) EXPECT_EQ(r.level, "ERROR") << r.message;
    EXPECT_FALSE(mentions(p.out_lines(), "Starting tarvik"));
    EXPECT_FALSE(mentions(p.out_lines(), "Connected to gas station at:"));
    EXPECT_EQ(p.err_text(), "");
}

}  // namespace
}  // namespace tarvik::e2e
