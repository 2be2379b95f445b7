/*
 * Fault-injecting fronts for the fake peers. For each request, HttpFront asks its FaultPlan about
 * the step that step_of names. It then either passes the request to the inner handler or returns a
 * reply shaped by the armed fault. A Down fault marks the front down and stops its server from a
 * separate thread, which come_back() or the destructor joins. TcpFront copies bytes both ways
 * between each client and a fresh upstream connection. go_silent() wakes every relay through its
 * pipe so that it stops forwarding and holds the client open.
 */
#include "support/relays.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tarvik::fakenet {

std::string_view fault_name(Fault f) {
    switch (f) {
        case Fault::Down: return "Down";
        case Fault::Slow: return "Slow";
        case Fault::Garbage: return "Garbage";
        case Fault::CutMidReply: return "CutMidReply";
        case Fault::Refuse: return "Refuse";
        case Fault::LostReply: return "LostReply";
    }
    return "?";
}

void FaultPlan::arm(const std::string& step, Fault fault, int skip) {
    std::lock_guard lock(mutex_);
    // The multimap lets several faults wait on one step, and each is taken once.
    armed_.emplace(step, Armed{fault, skip});
}

std::optional<Fault> FaultPlan::take(const std::string& step) {
    std::lock_guard lock(mutex_);
    auto it = armed_.find(step);
    if (it == armed_.end()) return std::nullopt;
    // Example: arm("x", Slow, 2) lets two requests for "x" pass, and the third gets Slow.
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    const Fault f = it->second.fault;
    armed_.erase(it);
    // fired_ records step names, not faults, in the order they fired.
    fired_.push_back(step);
    return f;
}

std::vector<std::string> FaultPlan::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

HttpFront::HttpFront(Handler inner, StepOf step_of, RefusalFor refusal)
    : inner_(std::move(inner)), step_of_(std::move(step_of)), refusal_(std::move(refusal)) {
    server_.set_handler([this](const testing::FakeRequest& r) { return handle(r); });
}

HttpFront::~HttpFront() {
    // The Down stopper is joined first, so no thread is still stopping the server while it is
    // destroyed.
    join_stopper();
    server_.stop();
}

std::string HttpFront::url(std::string_view userinfo) const { return testing::loopback_url(port(), userinfo) + "/"; }

void HttpFront::come_back() {
    join_stopper();
    // Joining first guarantees the pending stop has finished before the server listens again.
    server_.restart();
    std::lock_guard lock(mutex_);
    down_ = false;
}

void HttpFront::join_stopper() {
    std::thread stopper;
    {
        std::lock_guard lock(mutex_);
        stopper.swap(stopper_);
    }
    if (stopper.joinable()) stopper.join();
}

std::string HttpFront::json_rpc_method(const testing::FakeRequest& r) {
    // With exceptions off, bad JSON parses to a discarded value, which fails is_object.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("method") || !body["method"].is_string()) return {};
    return body["method"].get<std::string>();
}

testing::FakeReply HttpFront::json_rpc_refusal(const testing::FakeRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    nlohmann::json reply{{"jsonrpc", "2.0"},
                         {"error", {{"code", -32000}, {"message", "refused by the test"}}},
                         {"id", body.is_object() ? body.value("id", nlohmann::json()) : nlohmann::json()}};
    return {.status = 200, .headers = {{"content-type", "application/json"}}, .body = reply.dump()};
}

HttpFront::Handler HttpFront::forward_to(std::uint16_t port) {
    struct Upstream {
        std::mutex mutex;
        httplib::Client client;
        explicit Upstream(std::uint16_t p) : client("127.0.0.1", p) {
            client.set_keep_alive(true);
            // It writes a request's head and body apart: without this
            // each call would wait out a delayed ACK.
            client.set_tcp_nodelay(true);
        }
    };
    // Every copy of the handler shares this one client and its lock, so requests go upstream one
    // at a time over the same kept-alive connection.
    auto upstream = std::make_shared<Upstream>(port);
    return [upstream](const testing::FakeRequest& r) {
        std::lock_guard lock(upstream->mutex);
        const std::string type = r.header("content-type").value_or("application/json");
        auto res = upstream->client.Post(r.target.c_str(), r.body, type.c_str());
        // An unreachable upstream becomes a 502 reply instead of an exception.
        if (!res) return testing::FakeReply{.status = 502, .body = "upstream fake unreachable"};
        return testing::FakeReply{.status = res->status,
                                  .headers = {{"content-type", res->get_header_value("Content-Type")}},
                                  .body = res->body};
    };
}

testing::FakeReply HttpFront::handle(const testing::FakeRequest& request) {
    {
        std::lock_guard lock(mutex_);
        // While down, requests are dropped unanswered and no armed fault is consumed.
        if (down_) return {.drop = testing::Drop::BeforeReply};
    }
    // take() consumes either one skip or the fault itself.
    const auto fault = faults_.take(step_of_(request));
    if (!fault) return inner_(request);
    switch (*fault) {
        case Fault::Down: {
            std::lock_guard lock(mutex_);
            down_ = true;
            // Stopping joins this very worker, so another thread does it;
            // while down, no fault fires, so no earlier stopper is left.
            stopper_ = std::thread([this] { server_.stop(); });
            return {.drop = testing::Drop::BeforeReply};
        }
        case Fault::Slow: {
            auto reply = inner_(request);
            reply.delay = kSlowReply;
            return reply;
        }
        case Fault::Garbage:
            return {.status = 200,
                    .headers = {{"content-type", "application/json"}},
                    .body = "<html><body>502 upstream garbage {\"jsonrpc\":"};
        case Fault::CutMidReply: {
            auto reply = inner_(request);
            reply.drop = testing::Drop::MidBody;
            return reply;
        }
        case Fault::Refuse: return refusal_(request);
        case Fault::LostReply: {
            (void)inner_(request);
            return {.drop = testing::Drop::BeforeReply};
        }
    }
    return inner_(request);
}

TcpFront::TcpFront(std::uint16_t upstream_port)
    : upstream_port_(upstream_port), listener_([this](int client) { relay(client); }) {
    listener_.start();
}

std::string TcpFront::url(std::string_view userinfo) const { return testing::loopback_url(port(), userinfo); }

void TcpFront::come_back() {
    // stop() keeps the old port, so start() rebinds the same one; SO_REUSEADDR allows this while
    // old connections linger.
    listener_.stop();
    listener_.start(listener_.port());
}

void TcpFront::go_silent() {
    std::lock_guard lock(mutex_);
    silent_ = true;
    const char byte = 0;
    // Each byte wakes one forwarding relay; relays already holding are not affected.
    for (int wake : wakes_) (void)!::write(wake, &byte, 1);
}

void TcpFront::speak_again() {
    std::lock_guard lock(mutex_);
    silent_ = false;
}

void TcpFront::hold(int client) {
    // No events asked for: only the cut (POLLHUP) ends it, whatever the peer sends.
    for (;;) {
        pollfd p{client, 0, 0};
        // EINTR retries the wait, and any other poll failure ends the hold.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    }
}

void TcpFront::relay(int client) {
    int wake[2];
    {
        std::unique_lock lock(mutex_);
        // A connection made while silent is held and never reaches upstream.
        if (silent_) {
            lock.unlock();
            hold(client);
            return;
        }
        // Without a wake pipe the relay returns at once, and the listener then closes the client.
        if (::pipe2(wake, O_CLOEXEC) != 0) return;
        wakes_.insert(wake[1]);
    }
    const int upstream = testing::connect_loopback(upstream_port_);
    bool silenced = false;
    std::array<char, 16384> buf;
    // If the upstream connect failed, the loop never runs.
    for (bool open = upstream >= 0; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) {
            silenced = true;
            break;
        }
        // Bytes read from one side are all sent to the other before the next poll; a zero or
        // failed read or send on either side ends the relay.
        for (int i = 0; i < 2 && open; ++i) {
            if (fds[i].revents == 0) continue;
            const int from = i == 0 ? client : upstream;
            const int to = i == 0 ? upstream : client;
            const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
            if (n <= 0) {
                open = false;
                break;
            }
            for (ssize_t sent = 0; sent < n;) {
                // MSG_NOSIGNAL turns writing to a closed peer into an error instead of a SIGPIPE.
                const ssize_t w = ::send(to, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                if (w <= 0) {
                    open = false;
                    break;
                }
                sent += w;
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The pipe leaves the set under the lock before it is closed, so go_silent() never writes
        // to a closed descriptor.
        wakes_.erase(wake[1]);
    }
    ::close(wake[0]);
    ::close(wake[1]);
    // The station keeps its end open too: neither side learns anything.
    if (silenced) hold(client);
    if (upstream >= 0) ::close(upstream);
}

}  // namespace tarvik::fakenet
