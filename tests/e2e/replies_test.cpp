// Peers whose replies misbehave, through the tarvik process: what it
// concludes, what it writes, how much memory it takes, and that it goes on.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crank_run.hpp"
#include "support/fake_brevane_node.hpp"
#include "support/fake_http.hpp"

namespace tarvik::e2e {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Drop;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::repeated_body;

// Liveness is checked with a zero wait, so an empty optional means the process has not exited. The
// memory bound is given in MiB and compared as KiB (64 → 65536). Without kMeasuresMemory, only
// liveness is checked.
void expect_running_within(TarvikProcess& p, long mib) {
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    if (!kMeasuresMemory) return;
    const auto peak = p.peak_resident_kb();
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, mib * 1024) << "peak resident memory " << *peak / 1024 << " MiB";
}

// Messages of the crank's own records up to line `to`, from those that tell
// how a count or a report went.
std::vector<std::string> outcomes(const TarvikProcess& p, std::size_t to) {
    std::vector<std::string> out;
    // The end bound is `to + 1` so that the record `wait_for` matched is among those kept.
    for (const auto& r : records(p.out_lines(), 0, to + 1)) {
        // Records from other targets, such as client libraries, are skipped, so only the crank's
        // own conclusions are compared.
        if (r.target != "tarvik") continue;
        if (r.message.starts_with("Crank iteration failed") || r.message.starts_with("Available SUI") ||
            r.message.starts_with("[1/1] Failed to submit") || r.message.starts_with("[1/1] Completion service")) {
            out.push_back(r.message);
        }
    }
    return out;
}

// A brevane node that answers with two available accounts unless a scripted
// reply is queued.
struct BrevaneNode {
    // `good` is declared before `http`, so it exists before the server can serve; the handler
    // reads it through `this` on each request that has no queued reply.
    const std::string good = testing::program_accounts_reply(2);
    FakeHttpServer http{[this](const FakeRequest&) { return FakeReply{.body = good}; }};
};

// These are the usual crank options with only the brevane read URL pointed at this node.
TarvikProcess::Options with_brevane_node(const fakenet::FakeNetwork& net, const BrevaneNode& node) {
    auto options = crank_options(net);
    set_setting(options, "BREVANE_READ_RPC_URL", node.http.url("/"));
    return options;
}

// Queued replies are served in order before the default. The first is a valid value followed by a
// NUL byte and a second document, so the NUL sits at column `good.size() + 1` (a 40-byte value
// puts it at 41). The second has a UTF-8 byte order mark at column 1. The default reply then gives
// the count of 2.
TEST(BrevaneReplies, OnlyBlanksMayFollowTheValueAndNoByteOrderMarkMayLeadIt) {
    fakenet::FakeNetwork net(network_options(0, 1));
    BrevaneNode node;
    node.http.reply({.body = node.good + std::string(1, '\0') + R"({"result":[]})"});
    node.http.reply({.body = "\xEF\xBB\xBF" + node.good});
    TarvikProcess p(with_brevane_node(net, node));

    const auto counted = p.wait_for("Available SUI sweep accounts: 2 (min: 1)", kWait);
    ASSERT_TRUE(counted) << dump(p);
    EXPECT_THAT(outcomes(p, *counted),
                ElementsAreArray({
                    kFetchFailed + fmt::format("error decoding response body: parse error at line 1, column {}: "
                                               "unexpected NUL byte",
                                               node.good.size() + 1),
                    kFetchFailed + "error decoding response body: parse error at line 1, column 1: unexpected byte "
                                   "order mark",
                    std::string("Available SUI sweep accounts: 2 (min: 1)"),
                }))
        << dump(p);
}

// The 503 reply streams 200 MiB, yet the record names only the status and memory stays under 64
// MiB, so its body is not read. None of the three 429 replies, whether stalled, cut or endless,
// leaves a record: each is retried until the default reply is counted.
TEST(BrevaneReplies, AnErrorStatusEndsTheCountBeforeItsBodyAndA429IsRetriedWhateverItsBody) {
    fakenet::FakeNetwork net(network_options(0, 1));
    BrevaneNode node;
    node.http.reply({.status = 503, .stream = repeated_body('x', 200 * kMiB)});
    node.http.reply({.status = 429, .body = "a body that stalls", .drop = Drop::StallMidBody});
    node.http.reply({.status = 429, .body = "a body cut short", .drop = Drop::MidBody});
    node.http.reply({.status = 429, .stream = repeated_body('x')});
    TarvikProcess p(with_brevane_node(net, node));

    const auto counted = p.wait_for("Available SUI sweep accounts: 2 (min: 1)", kWait);
    ASSERT_TRUE(counted) << dump(p);
    EXPECT_THAT(outcomes(p, *counted),
                ElementsAreArray({
                    kFetchFailed + "HTTP status server error (503 Service Unavailable) for url (" + node.http.url("/") +
                        ")",
                    std::string("Available SUI sweep accounts: 2 (min: 1)"),
                }))
        << dump(p);
    // 64 MiB is far below the 200 MiB the 503 body would take if it were held.
    expect_running_within(p, 64);
}

TEST(BrevaneReplies, ABombOrAnEndlessBodyStopsAtTheBound) {
    // The brotli input expands to 2 GiB of zeros (2 << 30 bytes), yet compresses to under 16 KiB;
    // the assertion makes sure the bomb really is small on the wire.
    const std::string bomb = testing::brotli_zeros(std::size_t{2} << 30);
    ASSERT_LT(bomb.size(), 16 * 1024u);
    fakenet::FakeNetwork net(network_options(0, 1));
    BrevaneNode node;
    node.http.reply({.headers = {{"content-encoding", "br"}}, .body = bomb});
    // An endless run of blanks never ends the value, so only the size bound can stop it.
    node.http.reply({.stream = repeated_body(' ')});
    TarvikProcess p(with_brevane_node(net, node));

    const auto counted = p.wait_for("Available SUI sweep accounts: 2 (min: 1)", kWait);
    ASSERT_TRUE(counted) << dump(p);
    // Both replies end at the same bound of 134217728 bytes (128 MiB), whether the body is
    // decompressed or streamed.
    const std::string bounded = kFetchFailed + "error decoding response body: reply body larger than 134217728 bytes";
    EXPECT_THAT(outcomes(p, *counted),
                ElementsAreArray({bounded, bounded, std::string("Available SUI sweep accounts: 2 (min: 1)")}))
        << dump(p);
    // 400 MiB leaves room above the 128 MiB bound but stays far below the 2 GiB expansion.
    expect_running_within(p, 400);
}

// The completion bound is 1048576 bytes (1 MiB). It applies both to a success body that never ends
// and to a 50 MiB error body. Each failed report is followed by another count, and the third
// attempt gets the default accepted reply.
TEST(CompletionReplies, AnEndlessBodyOrAHugeErrorBodyStopsAtTheBound) {
    fakenet::FakeNetwork net(network_options(0, 1));
    FakeHttpServer completion([](const FakeRequest&) {
        return FakeReply{.body = R"({"id":"c-1","status":"accepted","proof_hash":"0xab"})"};
    });
    completion.reply({.stream = repeated_body(' ')});
    completion.reply({.status = 500, .stream = repeated_body('e', 50 * kMiB)});
    auto options = crank_options(net);
    set_setting(options, "COMPLETION_SERVICE_URL", completion.url("/"));
    TarvikProcess p(options);

    const auto accepted = p.wait_for("[1/1] Completion service accepted", kWait);
    ASSERT_TRUE(accepted) << dump(p);
    const std::string failed = "[1/1] Failed to submit to completion service: [CompletionService] ";
    const std::string too_large = "request or response body error: reply body larger than 1048576 bytes";
    EXPECT_THAT(outcomes(p, *accepted),
                ElementsAreArray({
                    std::string("Available SUI sweep accounts: 0 (min: 1)"),
                    failed + "Failed to parse response: " + too_large,
                    std::string("Available SUI sweep accounts: 0 (min: 1)"),
                    failed + "Request failed with status 500 Internal Server Error: " + too_large,
                    std::string("Available SUI sweep accounts: 0 (min: 1)"),
                    std::string("[1/1] Completion service accepted: id=c-1, status=accepted, proof_hash=0xab"),
                }))
        << dump(p);
    // No output line reaches 4096 bytes, so neither oversized body is echoed into a record.
    for (const auto& line : p.out_lines()) EXPECT_LT(line.size(), 4096u);
    expect_running_within(p, 64);
}

// A start-up check that is redirected, or answered without a status line,
// ends start-up with what happened, not with a complaint about the URL.
TEST(SuiNodeReplies, ARedirectOrAReplyWithoutAStatusLineEndsStartUp) {
    fakenet::FakeNetwork net(network_options(0, 1));
    FakeHttpServer node;
    // The redirect points at the real Sui front. If tarvik followed it, `net.sui` would record
    // methods, which the check at the end rules out.
    const FakeReply redirect{.status = 307, .headers = {{"location", net.sui_front.url()}}};
    // These bytes never form an HTTP status line.
    const FakeReply garbage{.raw = "220 smtp.example ESMTP ready\r\n"};
    const std::pair<FakeReply, std::string> cases[] = {
        {redirect, "Error: Request rejected `307`"},
        {garbage, "Error: error sending request for url (" + node.url("/") + ")"},
    };
    // Each case queues one reply on the same node and starts a fresh process, which must exit with
    // status 1 and name the failure on its first error line.
    for (const auto& [reply, first_line] : cases) {
        node.reply(reply);
        auto options = crank_options(net);
        set_setting(options, "SUI_RPC_URL", node.url("/"));
        TarvikProcess p(options);
        ASSERT_EQ(p.wait_exit(kWait), 1) << dump(p);
        const auto err = p.err_lines();
        ASSERT_FALSE(err.empty()) << dump(p);
        EXPECT_EQ(err.front(), first_line) << dump(p);
    }
    // Across both runs the real Sui node saw no method, so the 307 was not followed.
    EXPECT_THAT(net.sui.methods(), IsEmpty());
}

}  // namespace
}  // namespace tarvik::e2e
