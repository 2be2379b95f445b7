// HTTP peers that break a reply in ways a client library may take for a whole
// one, redirect oddly, or are set with a URL that is wrong or carries a key,
// through the tarvik process: the record says what happened, no key shows,
// and the crank goes on.

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/http.hpp"
#include "support/crank_run.hpp"
#include "support/fake_http.hpp"

namespace tarvik::e2e {
namespace {

using testing::FakeReply;
using testing::FakeRequest;

enum class Peer { BrevaneNode, SuiNode, CompletionService };

const std::string kKey = "Kq7vZ2pW9xL4";
const std::string kCreate = "[1/1] Failed to create sweep account: ";
const std::string kReport = "[1/1] Failed to submit to completion service: [CompletionService] ";
const std::string kAccepted = "[1/1] Completion service accepted";
const std::string kCutOff = "connection closed before the end of the reply header";

FakeReply raw(std::string text) { return FakeReply{.raw = std::move(text)}; }

FakeReply located(int status, std::string location) {
    return FakeReply{.status = status, .headers = {{"location", std::move(location)}}};
}

struct PeerCase {
    std::string name;
    Peer peer;
    FakeReply broken;             // played once, for the peer's first request of its step
    std::string path = "/";       // path and query of the peer's URL in the settings
    std::string record;           // "{}" stands for the peer's URL as written there, masked
    std::optional<std::string> setting{};  // the setting's whole value, in place of the peer's URL
    bool fails_every_time = false;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

std::vector<PeerCase> all_cases() {
    const std::string report_path = "/complete/create-sweep-account";
    return {
        // A header block cut off by a close: no reply, so nothing is paused, retried or followed.
        {"BrevaneCut429", Peer::BrevaneNode, raw("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Ty"), "/",
         kFetchFailed + "error sending request for url ({}): " + kCutOff},
        {"SuiCut302", Peer::SuiNode, raw("HTTP/1.1 302 Found\r\nLocation: /\r\nContent-Ty"), "/",
         kCreate + "error sending request for url ({})"},
        {"CompletionCut200", Peer::CompletionService, raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCo"),
         "/", kReport + "HTTP request failed: error sending request for url ({}" + report_path.substr(1) + ")"},
        {"CompletionCut302", Peer::CompletionService, raw("HTTP/1.1 302 Found\r\nLocation: " + report_path + "\r\nX"),
         "/", kReport + "HTTP request failed: error sending request for url ({}" + report_path.substr(1) + ")"},
        // Only 301, 302, 303, 307 and 308 redirect.
        {"Completion304", Peer::CompletionService, located(304, report_path), "/",
         kReport + "Request failed with status 304 Not Modified: "},
        {"Brevane304", Peer::BrevaneNode, located(304, "/"), "/",
         kFetchFailed + "HTTP status server error (304 Not Modified) for url ({})"},
        // A redirect without a usable target.
        {"CompletionToMailto", Peer::CompletionService, located(302, "mailto:a@b"), "/",
         kReport + "HTTP request failed: error following redirect for url ({}" + report_path.substr(1) + ")"},
        // The operator forgot "http://": the host name reads as the scheme.
        {"CompletionWithoutScheme", Peer::CompletionService, FakeReply{}, "/",
         kReport + "HTTP request failed: builder error for url (localhost:8080/complete/create-sweep-account)",
         "localhost:8080", true},
        // A member that is not a field is ignored whatever its value.
        {"CompletionNumberBeyondRange", Peer::CompletionService,
         FakeReply{.body = R"({"id":"c-9","x":1e999,"status":"accepted","proof_hash":"0x01"})"}, "/",
         "[1/1] Completion service accepted: id=c-9, status=accepted, proof_hash=0x01"},
        // A hosted node's key in the query is masked wherever the URL is written.
        {"BrevaneKeyInQuery", Peer::BrevaneNode, raw("HTTP/1.1 200 OK\r\n"), "/v1?api-key=" + kKey,
         kFetchFailed + "error sending request for url ({}): " + kCutOff},
        {"SuiKeyInQuery", Peer::SuiNode, raw("HTTP/1.1 200 OK\r\nContent-Le"), "/v1?api-key=" + kKey,
         kCreate + "error sending request for url ({})"},
        {"CompletionKeyInQuery", Peer::CompletionService, FakeReply{.drop = testing::Drop::BeforeReply},
         "/api?api-key=" + kKey, kReport + "HTTP request failed: error sending request for url ({})"},
    };
}

// Stands in front of the network's peer: plays the broken reply once, for the
// first request of the step, and passes everything else on.
class ScriptedPeer {
public:
    ScriptedPeer(const fakenet::FakeNetwork& net, Peer peer, FakeReply broken)
        : peer_(peer), broken_(std::move(broken)), forward_(forward_for(net, peer)) {}

    std::string url(std::string_view path) const { return http_.url(path); }

private:
    static testing::FakeHttpServer::Handler forward_for(const fakenet::FakeNetwork& net, Peer peer) {
        switch (peer) {
            case Peer::BrevaneNode: return fakenet::HttpFront::forward_to(net.brevane_front.port());
            case Peer::SuiNode: return fakenet::HttpFront::forward_to(net.sui_front.port());
            case Peer::CompletionService: {
                // Whatever the base URL, the network's service takes its own path.
                auto forward = fakenet::HttpFront::forward_to(net.completion_front.port());
                return [forward](const FakeRequest& r) {
                    FakeRequest at_path = r;
                    at_path.target = "/complete/create-sweep-account";
                    return forward(at_path);
                };
            }
        }
        return {};
    }

    bool is_step(const FakeRequest& r) const {
        switch (peer_) {
            case Peer::BrevaneNode: return fakenet::HttpFront::json_rpc_method(r) == "getProgramAccounts";
            case Peer::SuiNode: return fakenet::HttpFront::json_rpc_method(r) == "suix_getReferenceGasPrice";
            case Peer::CompletionService: return true;
        }
        return false;
    }

    FakeReply answer(const FakeRequest& r) {
        {
            std::lock_guard lock(mutex_);
            if (!played_ && is_step(r)) {
                played_ = true;
                return broken_;
            }
        }
        return forward_(r);
    }

    const Peer peer_;
    const FakeReply broken_;
    const testing::FakeHttpServer::Handler forward_;
    std::mutex mutex_;
    bool played_ = false;
    testing::FakeHttpServer http_{[this](const FakeRequest& r) { return answer(r); }};
};

std::string setting_of(Peer peer) {
    switch (peer) {
        case Peer::BrevaneNode: return "BREVANE_READ_RPC_URL";
        case Peer::SuiNode: return "SUI_RPC_URL";
        case Peer::CompletionService: return "COMPLETION_SERVICE_URL";
    }
    return {};
}

class HttpPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(HttpPeers, TheRecordSaysWhatHappenedAndTheCrankGoesOn) {
    const PeerCase& c = GetParam();
    fakenet::FakeNetwork net(network_options(0, 1));
    ScriptedPeer peer(net, c.peer, c.broken);
    const std::string url = peer.url(c.path);
    auto options = crank_options(net);
    set_setting(options, setting_of(c.peer), c.setting.value_or(url));
    TarvikProcess p(options);

    const std::string record = fmt::format(fmt::runtime(c.record), http::mask_url(url));
    const auto hit = p.wait_for([&](std::string_view line) { return line.ends_with(" tarvik: " + record); }, kWait);
    ASSERT_TRUE(hit) << record << "\n" << dump(p);

    // The next iteration runs whole, or fails the same way again.
    const auto next = c.fails_every_time
                          ? p.wait_for([&](std::string_view line) { return line.ends_with(record); }, kWait, *hit + 1)
                          : p.wait_for(kAccepted, kWait, *hit + 1);
    ASSERT_TRUE(next) << dump(p);
    EXPECT_FALSE(p.wait_exit(std::chrono::milliseconds(0)).has_value()) << dump(p);
    p.kill();
    EXPECT_EQ(p.out_text().find(kKey), std::string::npos) << dump(p);
    EXPECT_EQ(p.err_text().find(kKey), std::string::npos) << dump(p);
}

INSTANTIATE_TEST_SUITE_P(ScriptedPeer, HttpPeers, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<PeerCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tarvik::e2e
