#pragma once
// Front doors for the fake peers: each sits between tarvik and a fake, counts
// the connections tarvik opens, and fails one step on demand (down, slow,
// garbage, cut mid-reply, refused) so tests can watch the crank recover.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fake_http.hpp"
#include "support/loopback.hpp"

namespace tarvik::fakenet {

enum class Fault {
    Down,         // the connection closes unanswered and the peer stops listening until come_back()
    Slow,         // the right answer, late (well within the clients' timeouts)
    Garbage,      // an answer that is not the protocol's
    CutMidReply,  // the peer does the work, then the connection closes halfway through the reply
    Refuse,       // a well-formed error of the peer's protocol
    LostReply,    // the peer does the work, then the connection closes before any reply
};

std::string_view fault_name(Fault f);

inline constexpr std::chrono::milliseconds kSlowReply{300};

// Faults armed for a step, each used once: on the step's next request, or
// after letting `skip` of them through.
class FaultPlan {
public:
    void arm(const std::string& step, Fault fault, int skip = 0);
    std::optional<Fault> take(const std::string& step);
    std::vector<std::string> fired() const;

private:
    struct Armed {
        Fault fault;
        int skip = 0;
    };
    mutable std::mutex mutex_;
    std::multimap<std::string, Armed> armed_;
    std::vector<std::string> fired_;
};

// An HTTP/1.1 front: answers through `inner` unless a fault is armed for the
// request's step.
class HttpFront {
public:
    using Handler = testing::FakeHttpServer::Handler;
    using StepOf = std::function<std::string(const testing::FakeRequest&)>;
    using RefusalFor = std::function<testing::FakeReply(const testing::FakeRequest&)>;

    HttpFront(Handler inner, StepOf step_of, RefusalFor refusal);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    std::uint16_t port() const { return server_.port(); }
    std::string url(std::string_view userinfo = {}) const;
    FaultPlan& faults() { return faults_; }
    std::size_t connections_accepted() const { return server_.connections_accepted(); }
    std::vector<testing::FakeRequest> requests() const { return server_.requests(); }

    // Stops and listens again on the same port, closing every connection.
    void restart() { server_.restart(); }
    // Listens again after a Down fault.
    void come_back();

    // A JSON-RPC request's method, or "" when the body is not one.
    static std::string json_rpc_method(const testing::FakeRequest& r);
    static testing::FakeReply json_rpc_refusal(const testing::FakeRequest& r);
    // Forwards each request to another HTTP peer over one kept-alive connection.
    static Handler forward_to(std::uint16_t port);

private:
    testing::FakeReply handle(const testing::FakeRequest& request);
    void join_stopper();

    Handler inner_;
    StepOf step_of_;
    RefusalFor refusal_;
    FaultPlan faults_;
    std::mutex mutex_;
    bool down_ = false;
    std::thread stopper_;
    testing::FakeHttpServer server_;  // last: its workers call handle()
};

// A TCP byte relay, for the gas station's HTTP/2: counts connections, cuts
// them, black-holes them, and stops listening on demand.
class TcpFront {
public:
    explicit TcpFront(std::uint16_t upstream_port);
    TcpFront(const TcpFront&) = delete;
    TcpFront& operator=(const TcpFront&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    std::string url(std::string_view userinfo = {}) const;
    std::size_t connections_accepted() const { return listener_.connections_accepted(); }

    // Cuts every open connection; new ones are still accepted.
    void sever() { listener_.sever(); }
    // Cuts every connection and stops listening.
    void go_down() { listener_.stop(); }
    void come_back();
    // Every open connection stops forwarding in both directions and is held
    // open, as behind a host that vanished; so is every connection made
    // until speak_again(). Held connections stay silent until cut.
    void go_silent();
    // New connections are forwarded again.
    void speak_again();

private:
    void relay(int client);
    // Holds `client` unanswered until it is cut.
    static void hold(int client);

    const std::uint16_t upstream_port_;
    std::mutex mutex_;
    bool silent_ = false;
    std::set<int> wakes_;  // writing ends of the forwarding relays' wake pipes
    testing::ConnectionListener listener_;  // last: its workers call relay()
};

}  // namespace tarvik::fakenet
