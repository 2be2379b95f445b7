#pragma once
// The body of a 2xx JSON-RPC reply: its "result", or the error that the body
// or its "error" object stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/json_read.hpp"

namespace brevane {

// The data of error code -32005.
struct NodeUnhealthyErrorData {
    std::optional<uint64_t> num_slots_behind;
};

tarvik::Result<NodeUnhealthyErrorData> read_node_unhealthy_error_data(const json::Value& value);

// What the "error" object of a reply becomes: ResponseError when it carries a
// code and a message, RequestFailed when it does not.
RpcError rpc_error_from_object(const json::Value& error);

// The "result" (null when there is none), or the error the body or its
// "error" object stands for; a body that is not one JSON value is an HTTP
// decoding failure.
ClientResult<json::Value> read_reply_body(std::string_view body);

}  // namespace brevane
