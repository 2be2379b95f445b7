// The gas station as the running process meets it through a raw HTTP/2 peer:
// replies no gRPC server would send, a reply announcing 400,000,000 bytes,
// API keys with a tab and with bytes above 127, a host that goes silent
// mid-run, and what an idle crank holds and does between iterations.

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/gas_station/client.hpp"
#include "support/crank_run.hpp"
#include "support/fake_h2_server.hpp"
#include "support/relays.hpp"

namespace tarvik::e2e {
namespace {

using testing::FakeH2Server;
using testing::GasStationCall;
using testing::GasStationReply;
using testing::H2Call;
using testing::H2Reply;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const testing::H2Fields kGrpc = {{"content-type", "application/grpc"}};

// Under AddressSanitizer the process also holds its shadow memory and
// quarantine (about 35 MB here); the figures are the production build's.
constexpr long kSanitizerKib = kSanitized ? 48 * 1024 : 0;

GasStationCall gas_station_call(const H2Call& call) {
    GasStationCall out;
    out.method = call.path;
    for (const auto& [name, value] : call.headers) {
        if (!name.starts_with(':')) out.metadata.emplace(name, value);
    }
    out.request = call.message();
    return out;
}

H2Reply h2_reply(const GasStationReply& reply) {
    switch (reply.kind) {
        case GasStationReply::Kind::Bytes: return H2Reply::grpc(reply.bytes);
        case GasStationReply::Kind::Status: return H2Reply::grpc_status(static_cast<int>(reply.code), reply.message);
        case GasStationReply::Kind::NoMessage: return H2Reply().headers(200, kGrpc).trailers({{"grpc-status", "0"}});
        case GasStationReply::Kind::Hang: return H2Reply();
    }
    return H2Reply();
}

// The network's gas station behind a raw HTTP/2 front that can reshape any
// reply, or answer a call itself before the station sees it.
class RawFront {
public:
    using Reshape = std::function<std::optional<H2Reply>(const H2Call&, const GasStationReply&)>;
    using Intercept = std::function<std::optional<H2Reply>(const H2Call&)>;

    explicit RawFront(fakenet::FakeNetwork& net, Reshape reshape = {}, Intercept intercept = {}) {
        station.set_handler([&net, reshape = std::move(reshape), intercept = std::move(intercept)](const H2Call& call) {
            if (intercept) {
                if (auto answered = intercept(call)) return std::move(*answered);
            }
            const auto reply = net.gas.answer(gas_station_call(call));
            if (reshape) {
                if (auto shaped = reshape(call, reply)) return std::move(*shaped);
            }
            return h2_reply(reply);
        });
    }

    TarvikProcess::Options options(const fakenet::FakeNetwork& net) const {
        auto o = crank_options(net);
        for (auto& [name, value] : o.env) {
            if (name == "SUI_GAS_STATION_GRPC_URL") value = station.url();
        }
        return o;
    }

    FakeH2Server station;
};

bool is_release(const H2Call& call) { return call.path == gas_station::kReleaseGasCoinPath; }
bool is_sponsor(const H2Call& call) { return call.path == gas_station::kSponsorTransactionPath; }

// Answers the n-th SponsorTransaction (from 1) with `reply`, unseen by the station.
RawFront::Intercept on_sponsor_call(int n, std::function<H2Reply()> reply) {
    return [n, reply = std::move(reply), seen = std::make_shared<int>(0)](const H2Call& call) -> std::optional<H2Reply> {
        if (!is_sponsor(call) || ++*seen != n) return std::nullopt;
        return reply();
    };
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(GasStationReplies, OddRepliesToOneSponsorshipDecideOnlyThatAccountAndTheCrankGoesOn) {
    // The first account of the first iteration is created as usual, so the
    // second sponsorship runs on a connection that already carried calls.
    const struct {
        const char* name;
        RawFront::Intercept intercept;
        RawFront::Reshape reshape;
        std::string second;  // the second account's record
        std::size_t connections;
    } cases[] = {
        {"an error field with a padded key and length",
         on_sponsor_call(2,
                         [] {
                             return H2Reply::grpc(bytes({0x2a, 0x85, 0x80, 0x80, 0x80, 0x80, 0x00}) + "hello");
                         }),
         {},
         "[2/2] Failed to create sweep account: Gas station failed to sponsor transaction: hello",
         1},
        {"a padded length beyond the data",
         on_sponsor_call(2,
                         [] { return H2Reply::grpc(bytes({0x2a, 0x86, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}) + "hello"); }),
         {},
         "[2/2] Failed to create sweep account: code: 'Internal error', message: \"failed to decode Protobuf "
         "message: SponsorResponse.error: buffer underflow\"",
         1},
        {"HTTP 503 without grpc-status, the message and OK trailers",
         {},
         [seen = std::make_shared<int>(0)](const H2Call& call, const GasStationReply& reply) -> std::optional<H2Reply> {
             if (!is_sponsor(call) || ++*seen != 2) return std::nullopt;
             return H2Reply().headers(503, kGrpc).data(H2Reply::frame(reply.bytes)).trailers({{"grpc-status", "0"}});
         },
         "[2/2] Created sweep account: object_id=",
         1},
        {"a graceful GOAWAY that leaves the call out",
         on_sponsor_call(2, [] { return H2Reply().goaway(/* NO_ERROR */ 0, H2Reply::kStreamBeforeThisCall); }),
         {},
         "[2/2] Failed to create sweep account: code: 'The service is currently unavailable', message: "
         "\"connection closed by peer with GOAWAY: NO_ERROR\"",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakenet::FakeNetwork net(network_options(0, 2));
        RawFront front(net, c.reshape, c.intercept);
        TarvikProcess p(front.options(net));

        const auto second = p.wait_for("[2/2] ", kWait);
        ASSERT_TRUE(second) << dump(p);
        EXPECT_THAT(p.out_lines()[*second], HasSubstr(c.second)) << dump(p);
        // The next iteration creates both accounts.
        const auto next = p.wait_for("Available SUI sweep accounts", kWait, *second + 1);
        ASSERT_TRUE(next) << dump(p);
        const auto done = p.wait_for("[2/2] Completion service accepted", kWait, *next);
        ASSERT_TRUE(done) << dump(p);
        EXPECT_THAT(troubles(p, *next, *done + 1), IsEmpty()) << dump(p);
        EXPECT_EQ(front.station.connections_accepted(), c.connections);
        EXPECT_THAT(net.sponsor.reserved(), IsEmpty());
        EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0))) << dump(p);
    }
}

TEST(GasStationSilence, AfterTheOneCallThatRunsOutItsBoundTheNextCallConnectsAgain) {
    // Waits out the real 60-second bound once.
    fakenet::FakeNetwork net(network_options(0, 2));
    std::promise<void> held;
    RawFront front(net, {}, on_sponsor_call(2, [&] {
                       held.set_value();
                       return H2Reply();
                   }));
    fakenet::TcpFront host(front.station.port());
    auto options = front.options(net);
    set_setting(options, "SUI_GAS_STATION_GRPC_URL", host.url());
    TarvikProcess p(options);

    // The second sponsorship is on its way when the host vanishes without
    // closing the connection; then it is reachable again, for new connections.
    ASSERT_EQ(held.get_future().wait_for(kWait), std::future_status::ready) << dump(p);
    host.go_silent();
    host.speak_again();
    const auto failed = p.wait_for("[2/2] Failed to create sweep account", std::chrono::seconds(60) + kWait);
    ASSERT_TRUE(failed) << dump(p);
    EXPECT_THAT(p.out_lines()[*failed],
                HasSubstr("code: 'Deadline expired before operation could complete', message: \"Deadline Exceeded\""));

    // Well within another bound: a call on the silent connection would wait it out again.
    const auto created = p.wait_for("[1/2] Created sweep account", kWait, *failed + 1);
    ASSERT_TRUE(created) << dump(p);
    ASSERT_TRUE(p.wait_for("[2/2] Completion service accepted", kWait, *created + 1)) << dump(p);
    EXPECT_EQ(host.connections_accepted(), 2u);
    EXPECT_THAT(net.sponsor.reserved(), IsEmpty());
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0))) << dump(p);
}

TEST(GasStationReplies, AReleaseWithoutGrpcStatusStillEndsInALoggedAndReportedAccount) {
    const struct {
        const char* name;
        std::function<H2Reply(const std::string&)> shape;
    } shapes[] = {
        {"trailers without grpc-status",
         [](const std::string& bytes) {
             return H2Reply().headers(200, kGrpc).data(H2Reply::frame(bytes)).trailers({{"x-served-by", "proxy"}});
         }},
        {"no trailers at all",
         [](const std::string& bytes) { return H2Reply().headers(200, kGrpc).data(H2Reply::frame(bytes), true); }},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        fakenet::FakeNetwork net(network_options(0, 2));
        RawFront front(net, [&](const H2Call& call, const GasStationReply& reply) -> std::optional<H2Reply> {
            if (!is_release(call) || reply.kind != GasStationReply::Kind::Bytes) return std::nullopt;
            return s.shape(reply.bytes);
        });
        TarvikProcess p(front.options(net));

        const auto done = p.wait_for("[2/2] Completion service accepted", kWait);
        ASSERT_TRUE(done) << dump(p);
        const auto out = p.out_text();
        EXPECT_THAT(out, HasSubstr("[1/2] Created sweep account: object_id=" + net.account(0).object_id));
        EXPECT_THAT(out, HasSubstr("[2/2] Created sweep account: object_id=" + net.account(1).object_id));
        EXPECT_THAT(troubles(p, 0, *done + 1), IsEmpty()) << dump(p);
        EXPECT_EQ(net.reports().size(), 2u);
        // The releases reached the station, and its replies were taken as successes.
        EXPECT_EQ(net.sponsor.releases().size(), 2u);
        EXPECT_THAT(net.sponsor.reserved(), IsEmpty());
    }
}

TEST(GasStationReplies, ALengthPrefixOf400MillionBytesIsRefusedWithoutHoldingIt) {
    fakenet::FakeNetwork net(network_options(0, 1));
    bool first = true;
    RawFront front(net, [&](const H2Call& call, const GasStationReply&) -> std::optional<H2Reply> {
        if (!is_sponsor(call) || !std::exchange(first, false)) return std::nullopt;
        return H2Reply().headers(200, kGrpc).endless(std::string("\x00\x17\xd7\x84\x00", 5));
    });
    TarvikProcess p(front.options(net));

    const auto failed = p.wait_for("[1/1] Failed to create sweep account", kWait);
    ASSERT_TRUE(failed) << dump(p);
    EXPECT_THAT(p.out_lines()[*failed],
                HasSubstr("Failed to create sweep account: code: 'Operation was attempted past the valid range', "
                          "message: \"Error, decoded message length too large: found 400000000 bytes, the limit is: "
                          "4194304 bytes\""));
    const long peak_kib = proc_status_kib(p.pid(), "VmHWM");
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 64 * 1024 + kSanitizerKib) << "peak resident memory";

    // The crank goes on: the next iteration creates the account.
    ASSERT_TRUE(p.wait_for("[1/1] Completion service accepted", kWait, *failed + 1)) << dump(p);
}

TEST(GasStationKeys, KeysWithATabOrBytesAbove127ReachTheStationAsTheirBytesOncePerCall) {
    for (const std::string key : {"tab\tkey", "caf\xc3\xa9-cl\xc3\xa9"}) {
        SCOPED_TRACE(key);
        auto options = network_options(0, 1);
        options.api_key = key;
        fakenet::FakeNetwork net(options);
        RawFront front(net);
        TarvikProcess p(front.options(net));

        ASSERT_TRUE(p.wait_for("[1/1] Completion service accepted", kWait)) << dump(p);
        const auto calls = front.station.calls();
        ASSERT_GE(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.count("x-api-key"), 1u) << call.path;
            EXPECT_EQ(call.header("x-api-key"), key) << call.path;
        }
        // The station's own check (exact bytes) let every call through.
        EXPECT_THAT(net.sponsor.reserved(), IsEmpty());
        EXPECT_EQ(net.sponsor.releases().size(), 1u);
    }
}

TEST(IdleCrank, HoldsTwoThreadsAtMostAndLittleMemoryAndNeverReconnectsOnItsOwn) {
    // The pool is full: start-up connects, the count finds nothing to do, and
    // the crank sleeps for an hour.
    fakenet::FakeNetwork net(network_options(1, 1, 3600));
    RawFront front(net);
    TarvikProcess p(front.options(net));
    ASSERT_TRUE(p.wait_for("Available SUI sweep accounts: 1 (min: 1)", kWait)) << dump(p);
    EXPECT_TRUE(front.station.wait_for_connections(1, kWait));

    // The station restarts, closing tarvik's connection: nothing happens
    // until a call needs it. gRPC's library reconnected within a second.
    front.station.stop();
    front.station.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(front.station.connections_accepted(), 1u);

    EXPECT_LE(thread_count(p.pid()), 2u);
    EXPECT_LE(proc_status_kib(p.pid(), "VmRSS"), 18 * 1024 + kSanitizerKib) << "resident memory";
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0))) << dump(p);
}

TEST(IdleCrank, MakesNoConnectionAttemptsAfterCallsFailedOnAStationThatWasDown) {
    fakenet::FakeNetwork net(network_options(0, 2, 3600));
    std::promise<void> sponsor_seen;
    bool first = true;
    RawFront front(net, [&](const H2Call& call, const GasStationReply&) -> std::optional<H2Reply> {
        if (!is_sponsor(call) || !std::exchange(first, false)) return std::nullopt;
        sponsor_seen.set_value();
        return H2Reply();  // no answer: the station goes down under this call
    });
    TarvikProcess p(front.options(net));

    // The first creation loses its connection mid-call, the second finds the station refusing.
    ASSERT_EQ(sponsor_seen.get_future().wait_for(kWait), std::future_status::ready) << dump(p);
    front.station.stop();
    const auto second = p.wait_for("[2/2] Failed to create sweep account", kWait);
    ASSERT_TRUE(second) << dump(p);
    EXPECT_THAT(p.out_text(), HasSubstr("[1/2] Failed to create sweep account: code: 'The service is currently "
                                        "unavailable', message: \"connection closed before the reply ended\""));
    EXPECT_THAT(p.out_lines()[*second],
                HasSubstr("code: 'The service is currently unavailable', message: \"transport error\", source: tcp "
                          "connect error: Connection refused"));

    // Back, and listening: a client that retried in the background would connect now.
    front.station.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(front.station.connections_accepted(), 1u);
}

}  // namespace
}  // namespace tarvik::e2e
