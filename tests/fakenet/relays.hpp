#pragma once
// Front doors for the fake peers: each sits between tarvik and a fake, counts
// the connections tarvik opens, and fails one step on demand (down, slow,
// garbage, cut mid-reply, refused) so tests can watch the crank recover.
// Header-only, as the demo network and the memory bench build from it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"

namespace tarvik::fakenet {

enum class Fault {
    Down,         // the connection closes unanswered and the peer stops listening until come_back()
    Slow,         // the right answer, late (well within the clients' timeouts)
    Garbage,      // an answer that is not the protocol's
    CutMidReply,  // the peer does the work, then the connection closes halfway through the reply
    Refuse,       // a well-formed error of the peer's protocol
    LostReply,    // the peer does the work, then the connection closes before any reply
};

inline std::string_view fault_name(Fault f) {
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

inline constexpr std::chrono::milliseconds kSlowReply{300};

// Faults armed for a step, each used once: on the step's next request, or
// after letting `skip` of them through.
class FaultPlan {
public:
    void arm(const std::string& step, Fault fault, int skip = 0) {
        std::lock_guard lock(mutex_);
        armed_.emplace(step, Armed{fault, skip});
    }
    std::optional<Fault> take(const std::string& step) {
        std::lock_guard lock(mutex_);
        auto it = armed_.find(step);
        if (it == armed_.end()) return std::nullopt;
        if (it->second.skip > 0) {
            --it->second.skip;
            return std::nullopt;
        }
        const Fault f = it->second.fault;
        armed_.erase(it);
        fired_.push_back(step);
        return f;
    }
    std::vector<std::string> fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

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

    HttpFront(Handler inner, StepOf step_of, RefusalFor refusal)
        : inner_(std::move(inner)), step_of_(std::move(step_of)), refusal_(std::move(refusal)) {
        server_.set_handler([this](const testing::FakeRequest& r) { return handle(r); });
    }
    ~HttpFront() {
        std::thread stopper;
        {
            std::lock_guard lock(mutex_);
            stopper.swap(stopper_);
        }
        if (stopper.joinable()) stopper.join();
        server_.stop();
    }
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    std::uint16_t port() const { return server_.port(); }
    std::string url(std::string_view userinfo = {}) const {
        return userinfo.empty() ? fmt::format("http://127.0.0.1:{}/", port())
                                : fmt::format("http://{}@127.0.0.1:{}/", userinfo, port());
    }
    FaultPlan& faults() { return faults_; }
    std::size_t connections_accepted() const { return server_.connections_accepted(); }
    std::vector<testing::FakeRequest> requests() const { return server_.requests(); }

    // Stops and listens again on the same port, closing every connection.
    void restart() { server_.restart(); }
    // Listens again after a Down fault.
    void come_back() {
        std::thread stopper;
        {
            std::lock_guard lock(mutex_);
            stopper.swap(stopper_);
        }
        if (stopper.joinable()) stopper.join();
        server_.restart();
        std::lock_guard lock(mutex_);
        down_ = false;
    }

    // A JSON-RPC request's method, or "" when the body is not one.
    static std::string json_rpc_method(const testing::FakeRequest& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("method") || !body["method"].is_string()) return {};
        return body["method"].get<std::string>();
    }
    static testing::FakeReply json_rpc_refusal(const testing::FakeRequest& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        nlohmann::json reply{{"jsonrpc", "2.0"},
                             {"error", {{"code", -32000}, {"message", "refused by the test"}}},
                             {"id", body.is_object() ? body.value("id", nlohmann::json()) : nlohmann::json()}};
        return {.status = 200, .headers = {{"content-type", "application/json"}}, .body = reply.dump()};
    }

    // Forwards each request to another HTTP peer over one kept-alive connection.
    static Handler forward_to(std::uint16_t port) {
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
        auto upstream = std::make_shared<Upstream>(port);
        return [upstream](const testing::FakeRequest& r) {
            std::lock_guard lock(upstream->mutex);
            const std::string type = r.header("content-type").value_or("application/json");
            auto res = upstream->client.Post(r.target.c_str(), r.body, type.c_str());
            if (!res) return testing::FakeReply{.status = 502, .body = "upstream fake unreachable"};
            return testing::FakeReply{.status = res->status,
                                      .headers = {{"content-type", res->get_header_value("Content-Type")}},
                                      .body = res->body};
        };
    }

private:
    testing::FakeReply handle(const testing::FakeRequest& request) {
        {
            std::lock_guard lock(mutex_);
            if (down_) return {.drop = testing::Drop::BeforeReply};
        }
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
// them, and stops listening on demand.
class TcpFront {
public:
    explicit TcpFront(std::uint16_t upstream_port) : upstream_port_(upstream_port) { listen_on(0); }
    ~TcpFront() { go_down(); }
    TcpFront(const TcpFront&) = delete;
    TcpFront& operator=(const TcpFront&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view userinfo = {}) const {
        return userinfo.empty() ? fmt::format("http://127.0.0.1:{}", port_)
                                : fmt::format("http://{}@127.0.0.1:{}", userinfo, port_);
    }
    std::size_t connections_accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

    // Cuts every open connection; new ones are still accepted.
    void sever() {
        std::list<std::thread> pumps;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
            pumps.swap(pumps_);
        }
        for (auto& t : pumps) t.join();
    }
    // Cuts every connection and stops listening.
    void go_down() {
        {
            std::lock_guard lock(mutex_);
            if (listen_fd_ < 0) return;
        }
        char byte = 0;
        (void)!::write(wake_fds_[1], &byte, 1);
        acceptor_.join();
        ::close(listen_fd_);
        ::close(wake_fds_[0]);
        ::close(wake_fds_[1]);
        {
            std::lock_guard lock(mutex_);
            listen_fd_ = -1;
        }
        sever();
    }
    void come_back() {
        go_down();
        listen_on(port_);
    }

private:
    void listen_on(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error(fmt::format("tcp front: cannot listen on port {}", port));
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
            ::close(fd);
            throw std::runtime_error("tcp front: pipe failed");
        }
        {
            std::lock_guard lock(mutex_);
            listen_fd_ = fd;
        }
        acceptor_ = std::thread([this, fd] { accept_loop(fd); });
    }

    void accept_loop(int listen_fd) {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(upstream_port_);
            if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                if (upstream >= 0) ::close(upstream);
                continue;
            }
            std::lock_guard lock(mutex_);
            ++accepted_;
            open_fds_.insert(client);
            open_fds_.insert(upstream);
            pumps_.emplace_back([this, client, upstream] { pump(client, upstream); });
        }
    }

    void pump(int a, int b) {
        std::array<char, 16384> buf;
        for (bool open = true; open;) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0) continue;
                const int from = i == 0 ? a : b;
                const int to = i == 0 ? b : a;
                ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                for (ssize_t sent = 0; sent < n;) {
                    ssize_t w = ::send(to, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    sent += w;
                }
            }
        }
        std::lock_guard lock(mutex_);
        open_fds_.erase(a);
        open_fds_.erase(b);
        ::close(a);
        ::close(b);
    }

    const std::uint16_t upstream_port_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::set<int> open_fds_;
    std::list<std::thread> pumps_;
    std::size_t accepted_ = 0;
};

}  // namespace tarvik::fakenet
