// How the process starts and how it ends when it cannot: exit statuses, the
// final report on standard error, which peers it reached, what the log
// writes with no filter set, a runaway .env and closed standard descriptors.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Waits until the completion service has accepted `n` reports, or tarvik has ended.
bool reports_reach(const fakenet::FakeNetwork& net, TarvikProcess& p, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (net.reports().size() < n && std::chrono::steady_clock::now() < deadline &&
           !p.wait_exit(std::chrono::milliseconds(10))) {
    }
    return net.reports().size() >= n;
}

std::string descriptor_target(pid_t pid, int fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", pid, fd), ec);
    return ec ? "(" + ec.message() + ")" : target.string();
}

struct RunawayDotEnv {
    const char* what;
    bool settings_in_file;  // before the trouble; else in the environment
    std::string trouble;
    std::uintmax_t file_size;  // a hole up to this size, costing no disk
    std::vector<std::pair<std::string, std::string>> env;
};

void run_with(const RunawayDotEnv& c) {
    fakenet::FakeNetwork net(network_options(0, 1));
    const std::string text = (c.settings_in_file ? net.env_text() : "") + c.trouble + "TARVIK_LOG=info\n";
    TarvikProcess::Options options = crank_options(net, std::nullopt);
    if (c.settings_in_file) options.env.clear();
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.prepare = [&](const std::filesystem::path& work) {
        std::ofstream(work / ".env", std::ios::binary | std::ios::trunc) << text;
        if (c.file_size > 0) std::filesystem::resize_file(work / ".env", c.file_size);
    };
    // Far below what holding either file would take; the sanitizer needs its own reservations.
    if (!kSanitized) options.address_space_mib = 1024;
    TarvikProcess p(options);

    ASSERT_TRUE(reports_reach(net, p, 1)) << dump(p);
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    const auto peak = p.peak_resident_kb();
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, 256 * 1024) << "KiB";
    p.kill();
    EXPECT_EQ(p.out_text(), "") << dump(p);
    EXPECT_EQ(p.err_text(), "") << dump(p);
}

// Loading stops at a malformed line or at the bound on what one file sets,
// without holding the file or the expansion in memory; the rest of the file is
// ignored (its TARVIK_LOG=info line never applies) and the crank runs.
TEST(StartUp, ARunawayDotEnvStopsLoadingWithoutTakingTheMemory) {
    std::string expansion = "BOMB=";
    for (int i = 0; i < 4096; ++i) expansion += "$B";
    const RunawayDotEnv cases[] = {
        {"a 2 GiB file whose first line is malformed", false, "this is not an assignment\n", std::uintmax_t{2} << 30,
         {}},
        {"4,096 substitutions of a 64 KiB variable", true, expansion + "\n", 0, {{"B", std::string(64 << 10, 'b')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_with(c);
    }
}

// Whatever the process opens first must not take a closed standard
// descriptor: log records would go into it.
class ClosedStandardDescriptors : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(ClosedStandardDescriptors, AreOpenedOnDevNullAndTheCrankRunsAsUsual) {
    const auto& closed = GetParam();
    const auto is_closed = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
    fakenet::FakeNetwork net(network_options(0, 1, 0));
    auto options = crank_options(net);
    options.closed_descriptors = closed;
    TarvikProcess p(options);

    // Several iterations: every client has its connections and descriptors by then.
    ASSERT_TRUE(reports_reach(net, p, 3)) << dump(p);
    for (int fd = 0; fd <= 2; ++fd) {
        const std::string target = descriptor_target(p.pid(), fd);
        if (is_closed(fd) || fd == 0) {
            EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
        } else {
            EXPECT_THAT(target, StartsWith("pipe:")) << "descriptor " << fd;
        }
    }
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    p.kill();

    // Writing records to /dev/null succeeds: no note that one was dropped.
    EXPECT_EQ(p.err_text(), "") << dump(p);
    if (!is_closed(1)) {
        EXPECT_TRUE(mentions(p.out_lines(), "Starting tarvik (min_available=1)")) << dump(p);
        EXPECT_TRUE(mentions(p.out_lines(), "[1/1] Completion service accepted")) << dump(p);
    }
}

INSTANTIATE_TEST_SUITE_P(StartUp, ClosedStandardDescriptors,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1}, std::vector<int>{2},
                                           std::vector<int>{0, 1, 2}),
                         [](const ::testing::TestParamInfo<std::vector<int>>& param) {
                             std::string name = "Closed";
                             for (const int fd : param.param) name += std::to_string(fd);
                             return name;
                         });

}  // namespace
}  // namespace tarvik::e2e
