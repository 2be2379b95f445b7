#pragma once
// The gas station's gRPC client: one plain HTTP/2 channel opened at start-up,
// the API key on every call, and each call's failure as a gRPC status.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/support/client_interceptor.h>

#include "common/error.hpp"
#include "gasstation.pb.h"
#include "src/gas_station/status.hpp"

namespace tarvik::gas_station {

// Replies larger than this are refused.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kSponsorTransactionPath = "/gasstation.GasStation/SponsorTransaction";
inline constexpr std::string_view kReleaseGasCoinPath = "/gasstation.GasStation/ReleaseGasCoin";

struct ConnectOptions {
    // Bounds the eager connect, so an address that never answers ends start-up.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(60)};
    // Bounds every call, so a gas station that accepts and never answers
    // cannot hold the crank.
    std::chrono::milliseconds call_timeout{std::chrono::seconds(60)};
};

// Puts the API key on every call as the one "x-api-key" metadata value. The
// key is a secret: this type never prints it.
class ApikeyMiddleware final : public grpc::experimental::ClientInterceptorFactoryInterface {
public:
    // `api_key` must already be a valid metadata value.
    explicit ApikeyMiddleware(std::string api_key) : api_key_(std::move(api_key)) {}

    // Replaces any "x-api-key" already in `metadata` with the key.
    void call(std::multimap<std::string, std::string>& metadata) const;

    grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo* info) override;

private:
    std::string api_key_;
};

template <class Reply>
using CallResult = std::expected<Reply, Status>;

// Copies are cheap and share the one channel and key.
class GasStationClient {
public:
    CallResult<gasstation::SponsorResponse> sponsor_transaction(const gasstation::SponsorRequest& request) const;
    CallResult<gasstation::ReleaseResponse> release_gas_coin(const gasstation::ReleaseRequest& request) const;

private:
    friend Result<GasStationClient> connect(std::string_view, std::string_view, const ConnectOptions&);
    GasStationClient(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds call_timeout)
        : channel_(std::move(channel)), call_timeout_(call_timeout) {}

    // The reply as raw bytes, so size and wire form are checked before parsing.
    CallResult<std::string> unary(std::string_view path, const google::protobuf::Message& request) const;
    template <class Reply>
    CallResult<Reply> decode(CallResult<std::string> bytes) const;

    std::shared_ptr<grpc::Channel> channel_;
    std::chrono::milliseconds call_timeout_;
};

// Checks the API key, then the URL, then connects at once; logs "Connected to
// gas station at: {}" on success. Failures: "failed to parse metadata value",
// the URL parser's message, or "transport error" with its cause.
Result<GasStationClient> connect(std::string_view url, std::string_view api_key, const ConnectOptions& options = {});

// Sends gRPC's own records through the logging facility under the "grpc"
// target. connect() does this once; calling it again does nothing.
void route_grpc_logs();

}  // namespace tarvik::gas_station
