// The whole crank as a process: creating a shortfall on one connection per
// peer, settings from a parent's .env, a closed standard output, and peers
// that restart between iterations.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/crank_run.hpp"
#include "src/inbox_event.hpp"

namespace tarvik::e2e {
namespace {

using fakenet::Json;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(Crank, CreatesLogsAndReportsAShortfallOfThreeOnOneConnectionPerPeer) {
    // No accounts available and a minimum of 3, so every iteration has to create three.
    fakenet::FakeNetwork net(network_options(0, 3));
    TarvikProcess p(crank_options(net));

    // Two whole iterations, with a pause between them, on the same connections.
    const auto first = p.wait_for("[3/3] Completion service accepted", kWait);
    ASSERT_TRUE(first) << dump(p);
    // Searching from just after the first match makes this the second iteration's line, not the
    // first one found again.
    const auto second = p.wait_for("[3/3] Completion service accepted", kWait, *first + 1);
    ASSERT_TRUE(second) << dump(p);
    // Stopped before the fakes are read, so their counts can't move during the checks.
    p.kill();

    const auto executions = net.sui.executions();
    // At least six executions: three per iteration, two iterations.
    ASSERT_GE(executions.size(), 6u);
    // The expected tarvik records of the first iteration, in order. They start with startup, the
    // gas-station connection, the count and the shortfall, followed by three records per account.
    std::vector<std::string> expected = {
        "tarvik: Starting tarvik (min_available=3)",
        "tarvik: Connected to gas station at: " + net.gas_front.url(),
        "tarvik: Available SUI sweep accounts: 0 (min: 3)",
        "tarvik: Need to create 3 more SUI sweep accounts",
    };
    for (std::size_t k = 0; k < 3; ++k) {
        const auto account = net.account(k);
        // The record embeds the event's debug_text(), so it is rebuilt from the same JSON the fake
        // used.
        const auto event = InboxMessageEventData::from_json(account.event);
        ASSERT_TRUE(event.has_value());
        expected.push_back(fmt::format("tarvik: [{}/3] Created sweep account: object_id={}, tx_digest={}, inbox_event={}",
                                       k + 1, account.object_id, executions[k].digest, event->debug_text()));
        expected.push_back("tarvik::completion_service: [CompletionService] Sending create-sweep-account request for " +
                           account.object_id);
        // The proof hash is written as 0x and 64 zero-padded hex digits. The id and hash are the
        // values the fake is expected to hand out for report k + 1.
        expected.push_back(fmt::format("tarvik: [{}/3] Completion service accepted: id=completion-{}, status=accepted, "
                                       "proof_hash=0x{:064x}",
                                       k + 1, k + 1, 0xc0ffee00u + k + 1));
    }
    std::vector<std::string> seen;
    // Only records up to and including the first "[3/3]" line, with targets starting "tarvik", are
    // compared.
    for (const auto& r : records(p.out_lines(), 0, *first + 1)) {
        if (!r.target.starts_with("tarvik")) continue;
        seen.push_back(r.target + ": " + r.message);
    }
    EXPECT_THAT(seen, ElementsAreArray(expected)) << dump(p);

    const auto reports = net.reports();
    ASSERT_GE(reports.size(), 6u);
    // The first six reports, across both iterations, follow the network's account order exactly.
    for (std::size_t k = 0; k < 6; ++k) {
        const auto account = net.account(k);
        EXPECT_EQ(reports[k], (Json{{"sui_address", account.object_id},
                                    {"msg_version", account.msg_version},
                                    {"msg_id", account.msg_id},
                                    {"inbox_msg_hash", account.msg_hash_hex}}))
            << "report " << k;
    }
    for (const auto& e : executions) EXPECT_TRUE(e.signatures_valid);
    // An empty reserved list means every gas reservation was released by the end.
    EXPECT_THAT(net.sponsor.reserved(), IsEmpty());

    // One accepted connection per peer over both iterations shows that each client kept its
    // connection open through the pause.
    EXPECT_EQ(net.sui_front.connections_accepted(), 1u);
    EXPECT_EQ(net.brevane_front.connections_accepted(), 1u);
    EXPECT_EQ(net.completion_front.connections_accepted(), 1u);
    EXPECT_EQ(net.gas_front.connections_accepted(), 1u);
}

TEST(Crank, TakesEverySettingFromADotEnvInTheParentDirectory) {
    // NO_COLOR there too: set turns colour off, set to the empty text leaves it on.
    for (const std::string no_color : {"1", ""}) {
        SCOPED_TRACE("NO_COLOR=" + no_color);
        fakenet::FakeNetwork net(network_options(0, 1));
        // All settings come from the parent directory's .env text, with no environment set by the
        // harness.
        TarvikProcess p({.binary = tarvik_binary(),
                         .no_color = false,
                         .parent_dotenv = net.env_text() + "TARVIK_LOG=info\nNO_COLOR=" + no_color + "\n"});
        ASSERT_TRUE(p.wait_for("[1/1] Completion service accepted", kWait)) << dump(p);
        // "\x1b[" begins an ANSI escape, so its presence means colour was written.
        EXPECT_EQ(p.out_text().find("\x1b[") != std::string::npos, no_color.empty()) << dump(p);
    }
}

TEST(Crank, KeepsCrankingWhenItsStandardOutputIsClosed) {
    // A poll interval of 0 lets three iterations, and so three reports, arrive quickly.
    fakenet::FakeNetwork net(network_options(0, 1, 0));
    auto options = crank_options(net);
    options.stdout_closed = true;
    TarvikProcess p(options);

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls every 10 ms until three reports arrive or kWait passes.
    while (net.reports().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(net.reports().size(), 3u) << dump(p);
    // A zero wait only checks that the process is still running.
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    // Each record it could not write is noted on standard error instead.
    EXPECT_FALSE(p.err_lines().empty());
}

// The order must match names in peer_name, which indexes it by the enumerator's value.
enum class Peer { SuiNode, GasStation, BrevaneNode, CompletionService };

std::string peer_name(const ::testing::TestParamInfo<Peer>& info) {
    constexpr const char* names[] = {"SuiNode", "GasStation", "BrevaneNode", "CompletionService"};
    return names[static_cast<int>(info.param)];
}

class PeerRestart : public ::testing::TestWithParam<Peer> {};

// After the first iteration one peer restarts. The next iteration must succeed with no WARN or
// ERROR record and with exactly one new connection to that peer.
TEST_P(PeerRestart, BetweenIterationsTheNextIterationSucceedsOnANewConnection) {
    fakenet::FakeNetwork net(network_options(0, 1));
    TarvikProcess p(crank_options(net));
    const auto first = p.wait_for("[1/1] Completion service accepted", kWait);
    ASSERT_TRUE(first) << dump(p);

    // The iteration is over: its last record is out. The pause gives a second.
    std::function<std::size_t()> connections;
    switch (GetParam()) {
        case Peer::SuiNode:
            net.sui_front.restart();
            connections = [&] { return net.sui_front.connections_accepted(); };
            break;
        case Peer::GasStation:
            // The gas station uses come_back() where the other peers use restart().
            net.gas_front.come_back();
            connections = [&] { return net.gas_front.connections_accepted(); };
            break;
        case Peer::BrevaneNode:
            net.brevane_front.restart();
            connections = [&] { return net.brevane_front.connections_accepted(); };
            break;
        case Peer::CompletionService:
            net.completion_front.restart();
            connections = [&] { return net.completion_front.connections_accepted(); };
            break;
    }

    // Searching from after the first match finds the next iteration's success line.
    const auto next = p.wait_for("[1/1] Completion service accepted", kWait, *first + 1);
    ASSERT_TRUE(next) << dump(p);
    EXPECT_THAT(troubles(p, *first + 1, *next + 1), IsEmpty()) << dump(p);
    // Two connections: the one from the first iteration and one made after the restart.
    EXPECT_EQ(connections(), 2u);
    EXPECT_THAT(net.sponsor.reserved(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachPeer, PeerRestart,
                         ::testing::Values(Peer::SuiNode, Peer::GasStation, Peer::BrevaneNode,
                                           Peer::CompletionService),
                         peer_name);

}  // namespace
}  // namespace tarvik::e2e
