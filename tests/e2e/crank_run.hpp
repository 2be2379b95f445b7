#pragma once
// Shared pieces of the process-level tests: a network of fakes, the tarvik
// process pointed at it, and readers for what it wrote.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/tarvik_process.hpp"
#include "fakenet/fake_network.hpp"

namespace tarvik::e2e {

// Generous: a loaded machine may be slow, and every wait ends as soon as its line shows up.
inline constexpr std::chrono::seconds kWait{20};

inline fakenet::NetworkOptions network_options(std::size_t available, std::uint64_t min_available,
                                               std::uint64_t poll_interval_secs = 1) {
    fakenet::NetworkOptions o;
    o.fixtures = TARVIK_FIXTURES;
    o.available = available;
    o.min_available = min_available;
    o.poll_interval_secs = poll_interval_secs;
    return o;
}

// tarvik with the network's settings and the given log filter (none: unset).
inline TarvikProcess::Options crank_options(const fakenet::FakeNetwork& net,
                                            std::optional<std::string> log_filter = "info") {
    TarvikProcess::Options o;
    o.binary = TARVIK_BINARY;
    o.env = net.settings();
    if (log_filter) o.env.emplace_back("TARVIK_LOG", *log_filter);
    return o;
}

// Points one setting elsewhere, e.g. a peer at a scripted fake of the test's own.
inline void set_setting(TarvikProcess::Options& o, const std::string& name, const std::string& value) {
    for (auto& [n, v] : o.env) {
        if (n == name) v = value;
    }
}

inline std::vector<Record> records(const std::vector<std::string>& lines, std::size_t from = 0,
                                   std::size_t to = std::string::npos) {
    std::vector<Record> out;
    for (std::size_t i = from; i < lines.size() && i < to; ++i) {
        if (auto r = parse_record(lines[i])) out.push_back(std::move(*r));
    }
    return out;
}

// Both streams, for failure messages.
inline std::string dump(const TarvikProcess& p) {
    return "--- standard output\n" + p.out_text() + "--- standard error\n" + p.err_text();
}

// Records at WARN or ERROR among standard-output lines [from, to).
inline std::vector<std::string> troubles(const TarvikProcess& p, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (const auto& r : records(p.out_lines(), from, to)) {
        if (r.level == "WARN" || r.level == "ERROR") out.push_back(r.target + ": " + r.message);
    }
    return out;
}

// A loopback port that refuses connections: bound, never listening, held for the test.
class RefusedPort {
public:
    RefusedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~RefusedPort() { ::close(fd_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    std::string url(std::string_view userinfo = {}) const {
        return userinfo.empty() ? fmt::format("http://127.0.0.1:{}", port_)
                                : fmt::format("http://{}@127.0.0.1:{}", userinfo, port_);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tarvik::e2e
