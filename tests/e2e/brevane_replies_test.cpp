// getProgramAccounts replies that a broken or hostile node could send within
// the transport's bound, through the tarvik process: each count ends in
// bounded time and memory, says what went wrong, and the next one goes on.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "common/base64.hpp"
#include "support/crank_run.hpp"
#include "support/fake_brevane_node.hpp"
#include "support/fake_http.hpp"

namespace tarvik::e2e {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;

// Where keeping every decoded account would end the process.
constexpr const char* kAddressSpaceLimit = "--as=3221225472";
constexpr const char* kPrlimit = "/usr/bin/prlimit";

std::string entry(std::size_t i, const std::string& data_json) {
    const auto g = testing::generated_account(i);
    return fmt::format(
        R"({{"pubkey":"{}","account":{{"lamports":1,"data":{},"owner":"{}","executable":false,"rentEpoch":0,"space":0}}}})",
        g.pubkey, data_json, g.owner);
}

// `count` entries of the same data, in a reply whose id is `id`: "0.5" is
// a number the fast reader leaves to the generic one.
std::string reply_of(std::size_t count, const std::string& data_json, std::string_view id) {
    std::string body = R"({"jsonrpc":"2.0","result":[)";
    for (std::size_t i = 0; i < count; ++i) body += (i > 0 ? "," : "") + entry(i, data_json);
    return body + R"(],"id":)" + std::string(id) + "}";
}

// A frame of 10 MiB of zeros: a few hundred bytes on the wire.
std::string bomb_data() {
    const std::string zeros(10 * kMiB, '\0');
    std::string frame(ZSTD_compressBound(zeros.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), zeros.data(), zeros.size(), 19));
    return "[\"" + base64_encode(frame) + "\",\"base64+zstd\"]";
}

// Generated accounts as a node writes them, about `bytes` long in all.
std::string large_reply(std::size_t bytes, std::string_view id) {
    std::string body = R"({"jsonrpc":"2.0","result":[)";
    for (std::size_t i = 0; body.size() < bytes; ++i) {
        if (i > 0) body += ',';
        body += testing::keyed_account_json(testing::generated_account(i));
    }
    return body + R"(],"id":)" + std::string(id) + "}";
}

std::size_t entries_in(const std::string& body) {
    std::size_t n = 0;
    for (auto at = body.find("\"pubkey\""); at != std::string::npos; at = body.find("\"pubkey\"", at + 1)) ++n;
    return n;
}

TEST(BrevaneReplyBounds, EveryReplyIsReadInBoundedTimeAndMemory) {
    fakenet::FakeNetwork net(network_options(0, 1));
    const std::string good = testing::program_accounts_reply(2);
    FakeHttpServer node([&](const FakeRequest&) { return FakeReply{.body = good}; });

    const std::string bomb = bomb_data();
    const std::string fifty_mb = large_reply(50'000'000, "0.5");
    const std::string base58_text = "\"" + std::string(1'000'000, '2') + "\"";
    node.reply({.body = reply_of(400, bomb, "0.5")});
    node.reply({.body = reply_of(400, bomb, "0")});
    node.reply({.body = reply_of(1, base58_text, "0")});
    node.reply({.body = fifty_mb});

    auto options = crank_options(net);
    set_setting(options, "BREVANE_READ_RPC_URL", node.url("/"));
    if (kMeasuresMemory && ::access(kPrlimit, X_OK) == 0) {
        options.args.insert(options.args.begin(), {kAddressSpaceLimit, "--", options.binary});
        options.binary = kPrlimit;
    }
    TarvikProcess p(options);

    const auto last = p.wait_for("Available SUI sweep accounts: 2 (min: 1)", kWait * 2);
    ASSERT_TRUE(last) << dump(p);
    std::vector<std::string> outcomes;
    for (const auto& r : records(p.out_lines(), 0, *last + 1)) {
        if (r.target == "tarvik" && (r.message.starts_with("Crank iteration failed") ||
                                     r.message.starts_with("Available SUI"))) {
            outcomes.push_back(r.message);
        }
    }
    const std::string decoded_bound =
        kFetchFailed + "error decoding response body: decoded account data larger than 536870912 bytes";
    EXPECT_THAT(outcomes, ElementsAreArray({
                              decoded_bound,
                              decoded_bound,
                              kFetchFailed + "error decoding response body: Base58 account data longer than 512 "
                                             "characters",
                              fmt::format("Available SUI sweep accounts: {} (min: 1)", entries_in(fifty_mb)),
                              std::string("Available SUI sweep accounts: 2 (min: 1)"),
                          }))
        << dump(p);

    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    if (kMeasuresMemory) {
        // Twice the largest reply and 64 MiB, the process's own memory included.
        const auto peak = p.peak_resident_kb();
        ASSERT_TRUE(peak.has_value());
        EXPECT_LT(*peak * 1024, static_cast<long>(2 * fifty_mb.size() + 64 * kMiB))
            << "peak resident memory " << *peak / 1024 << " MiB";
    }
}

}  // namespace
}  // namespace tarvik::e2e
