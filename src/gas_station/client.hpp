#pragma once
// The gas station's gRPC client: one plain HTTP/2 channel opened at start-up,
// the API key on every call, and each call's failure as a gRPC status.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "gasstation.pb.h"
#include "src/gas_station/channel.hpp"
#include "src/gas_station/reply_reader.hpp"
#include "src/gas_station/status.hpp"

namespace tarvik::gas_station {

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
class ApikeyMiddleware {
public:
    // `api_key` must already be a valid metadata value.
    explicit ApikeyMiddleware(std::string api_key) : api_key_(std::move(api_key)) {}

    // Replaces any "x-api-key" already in `metadata` with the key.
    void call(Metadata& metadata) const;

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
    GasStationClient(std::shared_ptr<Channel> channel, std::shared_ptr<const ApikeyMiddleware> middleware)
        : channel_(std::move(channel)), middleware_(std::move(middleware)) {}

    template <class Reply>
    CallResult<Reply> unary(std::string_view path, const google::protobuf::Message& request) const;

    std::shared_ptr<Channel> channel_;
    std::shared_ptr<const ApikeyMiddleware> middleware_;
};

// Checks the API key, then the URL, then connects at once. Failures: "failed
// to parse metadata value", the URL parser's message, or "transport error"
// with its cause.
Result<GasStationClient> connect(std::string_view url, std::string_view api_key, const ConnectOptions& options = {});

}  // namespace tarvik::gas_station
