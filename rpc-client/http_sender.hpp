#pragma once
// JSON-RPC 2.0 over HTTP POST, with waits and retries after HTTP 429.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/http.hpp"
#include "rpc-client/rpc_sender.hpp"

namespace brevane {

// The client library's version, sent in the "brevane-client" header.
struct Version {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;

    std::string to_string() const;
};

inline constexpr Version kClientVersion{2, 1, 6};

// Where the transport's records go, those of reading its replies included.
inline constexpr std::string_view kTransportLogTarget = "brevane_rpc_client::http_sender";

// The pause a "retry-after" value asks for: whole seconds below 120, written
// as plain decimal digits with an optional "+". Nothing for anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

// A duration as the 429 record shows it: "500ms", "3s", "0ns".
std::string debug_duration(std::chrono::nanoseconds duration);

// Feeds the statistics once, when the call that made it ends.
class StatsUpdater {
public:
    StatsUpdater(std::shared_mutex& mutex, RpcTransportStats& stats);
    ~StatsUpdater();
    StatsUpdater(const StatsUpdater&) = delete;
    StatsUpdater& operator=(const StatsUpdater&) = delete;

    void add_rate_limited_duration(std::chrono::nanoseconds pause) { rate_limited_ += pause; }

private:
    std::shared_mutex& mutex_;
    RpcTransportStats& stats_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds rate_limited_{0};
};

class HttpSender final : public RpcSender {
public:
    // The URL is kept as given and checked only when a request is built.
    // `sleep` takes the pauses after HTTP 429. Fails only when the HTTP client
    // cannot be built, with "build rpc client: ...".
    static tarvik::Result<std::unique_ptr<HttpSender>> new_with_timeout(std::string url,
                                                                        std::chrono::milliseconds timeout,
                                                                        tarvik::Sleeper sleep = {});

    // The one "brevane-client" header.
    static tarvik::http::Headers default_headers();

    ClientResult<void> send_reading_body(const RpcRequest& request, json::Value params,
                                         const ReplyBodyReader& read) const override;
    RpcTransportStats get_transport_stats() const override;
    std::string url() const override { return url_; }

private:
    HttpSender(std::string url, std::shared_ptr<tarvik::http::Client> client, tarvik::Sleeper sleep);

    std::string url_;
    std::shared_ptr<tarvik::http::Client> client_;
    mutable std::atomic<uint64_t> request_id_{0};
    mutable std::shared_mutex stats_mutex_;
    mutable RpcTransportStats stats_;
    tarvik::Sleeper sleep_;
};

}  // namespace brevane
