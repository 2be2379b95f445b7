#pragma once
// Sockets on 127.0.0.1 for the fake peers: listening on a given or ephemeral
// port, a port that refuses, and a listener that serves each connection on a
// thread of its own and can cut them all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace tarvik::testing {

struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;  // the one it got, when asked for 0
};

// A TCP socket bound to 127.0.0.1:`port` (0: an ephemeral one). Throws when
// the port cannot be had.
LoopbackSocket bind_loopback(std::uint16_t port);
// The same, listening and with SO_REUSEADDR; `flags` join SOCK_CLOEXEC in its
// type (SOCK_NONBLOCK).
LoopbackSocket listen_loopback(std::uint16_t port, int flags = 0);
// A socket connected to 127.0.0.1:`port`, or -1.
int connect_loopback(std::uint16_t port);

// "http://127.0.0.1:PORT", with "USERINFO@" before the host when given.
std::string loopback_url(std::uint16_t port, std::string_view userinfo = {});

// A loopback port that refuses connections: bound, never listening, held while it lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    std::string url(std::string_view userinfo = {}) const;

private:
    LoopbackSocket socket_;
};

// Accepts connections on 127.0.0.1 and runs `serve` for each on a thread of
// its own; the socket is closed once `serve` returns.
class ConnectionListener {
public:
    using Serve = std::function<void(int fd)>;

    explicit ConnectionListener(Serve serve);
    ~ConnectionListener();
    ConnectionListener(const ConnectionListener&) = delete;
    ConnectionListener& operator=(const ConnectionListener&) = delete;

    // Listens on `port` (0: an ephemeral one); throws when it cannot.
    void start(std::uint16_t port = 0);
    // Cuts every open connection and waits for their threads; still listens.
    void sever();
    // Stops listening, then severs. Nothing happens when it does not listen.
    void stop();

    // The port it listens or last listened on.
    std::uint16_t port() const { return port_; }
    std::size_t connections_accepted() const;

private:
    void accept_loop(int listen_fd, int wake_fd);

    const Serve serve_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_fds_;
    std::list<std::thread> workers_;
    std::size_t accepted_ = 0;
};

}  // namespace tarvik::testing
