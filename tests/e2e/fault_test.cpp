// Peers failing at each step of an iteration, as seen by the running process:
// down (then back), slow, garbage, cut mid-reply and refusing. After each
// fault the next iteration must succeed whole, and no gas coin may stay
// reserved that the crank could have handed back.

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/crank_run.hpp"

namespace tarvik::e2e {
namespace {

using fakenet::Fault;
using ::testing::Contains;
using ::testing::IsEmpty;

enum class Peer { BrevaneNode, SuiNode, GasStation, CompletionService };

struct FaultCase {
    Peer peer;
    std::string step;  // JSON-RPC method, gRPC method name, or "report"
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.step << " " << fakenet::fault_name(c.fault); }

std::vector<FaultCase> all_cases() {
    const std::vector<std::pair<Peer, std::string>> steps = {
        {Peer::BrevaneNode, "getProgramAccounts"},
        {Peer::SuiNode, "suix_getReferenceGasPrice"},
        {Peer::SuiNode, "sui_getObject"},
        {Peer::SuiNode, "suix_getCoins"},
        {Peer::GasStation, "SponsorTransaction"},
        {Peer::SuiNode, "sui_executeTransactionBlock"},
        {Peer::GasStation, "ReleaseGasCoin"},
        {Peer::SuiNode, "sui_getTransactionBlock"},
        {Peer::CompletionService, "report"},
    };
    std::vector<FaultCase> cases;
    for (const auto& [peer, step] : steps) {
        for (Fault f : {Fault::Down, Fault::Slow, Fault::Garbage, Fault::CutMidReply, Fault::Refuse}) {
            cases.push_back({peer, step, f});
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string step = info.param.step;
    std::erase(step, '_');
    return fmt::format("{}_{}", step, fakenet::fault_name(info.param.fault));
}

// The record that shows the fault reached the crank.
std::string evidence(const FaultCase& c) {
    switch (c.peer) {
        case Peer::BrevaneNode: return "Crank iteration failed: Failed to fetch available SUI sweep account PDAs: ";
        case Peer::CompletionService: return "[1/1] Failed to submit to completion service: ";
        case Peer::GasStation:
            if (c.step == "ReleaseGasCoin") return "Failed to release gas coin ";
            break;
        case Peer::SuiNode: break;
    }
    return "[1/1] Failed to create sweep account: ";
}

class PeerFault : public ::testing::TestWithParam<FaultCase> {
protected:
    fakenet::FaultPlan& plan(fakenet::FakeNetwork& net) const {
        switch (GetParam().peer) {
            case Peer::BrevaneNode: return net.brevane_front.faults();
            case Peer::SuiNode: return net.sui_front.faults();
            case Peer::GasStation: return net.gas_faults();
            case Peer::CompletionService: return net.completion_front.faults();
        }
        return net.sui_front.faults();
    }
    void come_back(fakenet::FakeNetwork& net) const {
        switch (GetParam().peer) {
            case Peer::BrevaneNode: net.brevane_front.come_back(); break;
            case Peer::SuiNode: net.sui_front.come_back(); break;
            case Peer::GasStation: net.gas_front.come_back(); break;
            case Peer::CompletionService: net.completion_front.come_back(); break;
        }
    }
};

TEST_P(PeerFault, TheNextIterationSucceedsAndNoGasCoinStaysReserved) {
    const FaultCase& c = GetParam();
    auto options = network_options(0, 1);
    // The execution comes back without object changes, so every creation reads the transaction too.
    options.omit_object_changes = true;
    fakenet::FakeNetwork net(options);
    plan(net).arm(c.step, c.fault);
    TarvikProcess p(crank_options(net));

    std::size_t after_fault = 0;
    if (c.fault != Fault::Slow) {
        const auto hit = p.wait_for(evidence(c), kWait);
        ASSERT_TRUE(hit) << dump(p);
        if (c.fault == Fault::Down) come_back(net);
        after_fault = *hit + 1;
    }
    // The first iteration to start from here on succeeds whole (a slow peer's one included).
    const auto start = p.wait_for("Available SUI sweep accounts: 0 (min: 1)", kWait, after_fault);
    ASSERT_TRUE(start) << dump(p);
    const auto done = p.wait_for("[1/1] Completion service accepted", kWait, *start);
    ASSERT_TRUE(done) << dump(p);
    EXPECT_THAT(troubles(p, *start, *done + 1), IsEmpty()) << dump(p);
    EXPECT_THAT(plan(net).fired(), Contains(c.step));

    // A release that never reached the station leaves its coin reserved; nothing else may.
    const bool release_lost = c.step == "ReleaseGasCoin" && c.fault != Fault::Slow;
    EXPECT_EQ(net.sponsor.reserved().size(), release_lost ? 1u : 0u) << dump(p);
    EXPECT_GE(net.reports().size(), 1u);
}

// A reused connection that closes without a reply fails the report; it is
// never sent again, since the service may already have acted on it.
TEST(LostReply, AReportIsNeverSentTwice) {
    fakenet::FakeNetwork net(network_options(0, 2));
    // The second report, on the connection the first one opened.
    net.completion_front.faults().arm("report", Fault::LostReply, 1);
    TarvikProcess p(crank_options(net));

    const auto reported = p.wait_for(
        [](std::string_view line) {
            return line.find("[2/2] Completion service accepted") != line.npos ||
                   line.find("[2/2] Failed to submit to completion service") != line.npos;
        },
        kWait);
    ASSERT_TRUE(reported) << dump(p);
    const auto reports = net.reports();
    ASSERT_EQ(reports.size(), 2u) << dump(p);
    EXPECT_NE(reports[0], reports[1]) << dump(p);
    EXPECT_NE(p.out_lines()[*reported].find("Failed to submit"), std::string::npos) << dump(p);
}

INSTANTIATE_TEST_SUITE_P(EachStep, PeerFault, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace tarvik::e2e
