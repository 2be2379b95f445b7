#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace tarvik::testing {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

[[noreturn]] void give_up(int fd, std::string_view what, std::uint16_t port) {
    // errno is saved first because close() may overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(fmt::format("cannot {} 127.0.0.1:{}: {}", what, port, std::strerror(error)));
}

LoopbackSocket bound(std::uint16_t port, int flags, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) give_up(fd, "bind", port);
    if (reuse) {
        // A restarted peer gets its port back while the old connections linger.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr = loopback_address(port);
    socklen_t len = sizeof addr;
    // getsockname reads back the bound port, which is the kernel's ephemeral choice when 0 was
    // asked for.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        give_up(fd, "bind", port);
    }
    return {fd, ntohs(addr.sin_port)};
}

}  // namespace

LoopbackSocket bind_loopback(std::uint16_t port) { return bound(port, 0, false); }

LoopbackSocket listen_loopback(std::uint16_t port, int flags) {
    const LoopbackSocket s = bound(port, flags, true);
    if (::listen(s.fd, 64) != 0) give_up(s.fd, "listen on", port);
    return s;
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failure is returned as -1 rather than thrown, so a relay treats an unreachable upstream like
    // a closed connection.
    if (fd < 0) return -1;
    const sockaddr_in addr = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string loopback_url(std::uint16_t port, std::string_view userinfo) {
    return userinfo.empty() ? fmt::format("http://127.0.0.1:{}", port)
                            : fmt::format("http://{}@127.0.0.1:{}", userinfo, port);
}

// The socket stays bound but never listens, so connecting to its ephemeral port is refused for as
// long as this object lives.
RefusedPort::RefusedPort() : socket_(bind_loopback(0)) {}

RefusedPort::~RefusedPort() { ::close(socket_.fd); }

std::string RefusedPort::url(std::string_view userinfo) const { return loopback_url(socket_.port, userinfo); }

ConnectionListener::ConnectionListener(Serve serve) : serve_(std::move(serve)) {}

ConnectionListener::~ConnectionListener() { stop(); }

void ConnectionListener::start(std::uint16_t port) {
    const LoopbackSocket s = listen_loopback(port);
    // The pipe lets stop() interrupt the acceptor's poll, which has no timeout.
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
        ::close(s.fd);
        throw std::runtime_error("pipe failed");
    }
    port_ = s.port;
    {
        std::lock_guard lock(mutex_);
        listen_fd_ = s.fd;
        stopping_ = false;
    }
    // The thread receives the descriptors by value, so it never reads listen_fd_ or wake_fds_
    // while stop() resets them.
    acceptor_ = std::thread([this, fd = s.fd, wake = wake_fds_[0]] { accept_loop(fd, wake); });
}

void ConnectionListener::accept_loop(int listen_fd, int wake_fd) {
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Once stop() has written the wake byte, a connection still pending is left unaccepted.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, for instance from a client that already gave up, is skipped.
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Rechecking under the lock ensures that no worker starts after stop() has begun.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++accepted_;
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd] {
            serve_(fd);
            // The worker removes its descriptor under the lock before closing it, so sever() never
            // shuts down a number that was already closed and possibly reused.
            std::lock_guard closing(mutex_);
            open_fds_.erase(fd);
            ::close(fd);
        });
    }
}

void ConnectionListener::sever() {
    // Workers are moved out and joined without the lock, because each worker takes that lock
    // before it finishes.
    std::list<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Unblocks the workers' reads and writes; each closes its own socket.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

void ConnectionListener::stop() {
    {
        std::lock_guard lock(mutex_);
        // listen_fd_ is -1 before start() and after a previous stop(), which makes a repeated call
        // do nothing.
        if (listen_fd_ < 0) return;
        stopping_ = true;
    }
    const char byte = 0;
    (void)!::write(wake_fds_[1], &byte, 1);
    acceptor_.join();
    ::close(wake_fds_[0]);
    ::close(wake_fds_[1]);
    wake_fds_[0] = wake_fds_[1] = -1;
    {
        std::lock_guard lock(mutex_);
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // The acceptor has exited by now, so no new worker can appear while this joins them.
    sever();
}

std::size_t ConnectionListener::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

}  // namespace tarvik::testing
