#pragma once
// The transport interface of RpcClient and the statistics it keeps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/json_read.hpp"
#include "rpc-client-api/request.hpp"
#include "rpc-client/reply.hpp"

namespace brevane {

struct RpcTransportStats {
    // Calls that have ended; a call counts once however many attempts it made.
    uint64_t request_count = 0;
    std::chrono::nanoseconds elapsed_time{0};
    // Pauses taken after HTTP 429.
    std::chrono::nanoseconds rate_limited_time{0};

    friend bool operator==(const RpcTransportStats&, const RpcTransportStats&) = default;
};

// Reads the body of a 2xx reply, whole and unread, in place of the generic
// reading; what it returns is the call's outcome.
using ReplyBodyReader = std::function<ClientResult<void>(std::string& body)>;

class RpcSender {
public:
    virtual ~RpcSender() = default;

    // One call whose 2xx reply body goes to `read`; every error it returns
    // has its request left empty.
    virtual ClientResult<void> send_reading_body(const RpcRequest& request, json::Value params,
                                                 const ReplyBodyReader& read) const = 0;
    virtual RpcTransportStats get_transport_stats() const = 0;
    virtual std::string url() const = 0;

    // The reply's "result", or an error whose request is left empty.
    ClientResult<json::Value> send(const RpcRequest& request, json::Value params) const {
        json::Value result;
        TARVIK_TRY(send_reading_body(request, std::move(params), [&](std::string& body) -> ClientResult<void> {
            result = TARVIK_TRY(read_reply_body(body));
            return {};
        }));
        return result;
    }
};

}  // namespace brevane
