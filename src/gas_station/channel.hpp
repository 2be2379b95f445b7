#pragma once
// The gas station's channel: one HTTP/2 connection over plain TCP (prior
// knowledge, no TLS), driven on the calling thread with poll(2). Nothing runs
// between calls: a connection the peer closed or broke is found by the next
// call, which opens a new one at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "src/gas_station/status.hpp"

namespace tarvik::gas_station {

// Call metadata, sent as HTTP/2 headers.
using Metadata = std::multimap<std::string, std::string>;

inline constexpr std::string_view kUserAgent = "tarvik-grpc/1.0";

struct Endpoint {
    std::string host;  // an IPv6 literal keeps its brackets
    std::uint16_t port = 80;
    std::string authority;  // host and port as the URL gave them, never its user-info
    bool https = false;     // asked for TLS, which this channel does not speak
};

class Connection;

class Channel {
public:
    Channel(Endpoint endpoint, std::chrono::milliseconds call_timeout);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Opens the connection now; on failure the transport error's cause, such
    // as "tcp connect error: Connection refused".
    std::expected<void, std::string> connect(Clock::time_point deadline);

    // One unary call to `path` with `message` (protobuf bytes, framed here):
    // the reply's first message, or the status the call failed with.
    std::expected<std::string, Status> unary(std::string_view path, const Metadata& metadata, std::string_view message);

private:
    Endpoint endpoint_;
    std::chrono::milliseconds call_timeout_;
    std::unique_ptr<Connection> connection_;  // null while idle
};

}  // namespace tarvik::gas_station
