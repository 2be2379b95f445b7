#pragma once
// The transport interface of RpcClient and the statistics it keeps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/json_read.hpp"
#include "rpc-client-api/request.hpp"

namespace brevane {

struct RpcTransportStats {
    // Calls that have ended; a call counts once however many attempts it made.
    uint64_t request_count = 0;
    std::chrono::nanoseconds elapsed_time{0};
    // Pauses taken after HTTP 429.
    std::chrono::nanoseconds rate_limited_time{0};

    friend bool operator==(const RpcTransportStats&, const RpcTransportStats&) = default;
};

// Offered the raw body of a 2xx reply before any generic reading. Returning
// true means it has read the reply in full and what it produced stands for
// the result; the body must then not be read again. Returning false leaves
// the body unchanged for the generic reading.
using ReplyBodyReader = std::function<bool(std::string& body)>;

class RpcSender {
public:
    virtual ~RpcSender() = default;

    // The reply's "result", or an error whose request is left empty.
    virtual ClientResult<json::Value> send(const RpcRequest& request, json::Value params) const = 0;
    virtual RpcTransportStats get_transport_stats() const = 0;
    virtual std::string url() const = 0;

    // As send; a sender that can hand out raw bodies offers them to `reader`
    // first, and returns null when the reader took the body.
    virtual ClientResult<json::Value> send_offering_body(const RpcRequest& request, json::Value params,
                                                         const ReplyBodyReader& reader) const {
        (void)reader;
        return send(request, std::move(params));
    }
};

}  // namespace brevane
