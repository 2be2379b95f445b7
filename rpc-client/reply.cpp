/*
 * Turns the body of a 2xx JSON-RPC reply into its "result" or an error. read_reply_body parses the
 * text and hands an object-valued "error" to rpc_error_from_object. That function reads the code
 * and message through a record shape, and error_data picks the typed data for that code.
 */
#include "rpc-client/reply.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "rpc-client-api/simulation.hpp"
#include "rpc-client/http_sender.hpp"

namespace brevane {
namespace {

using json::Value;
using enum json::Presence;

// Codes that error_data checks to decide how the error's "data" is read; any other code gives
// NoData.
constexpr int64_t kSimulationFailedCode = -32002;
constexpr int64_t kNodeUnhealthyCode = -32005;

// The "error" object as far as it is read; other members are skipped.
struct RpcErrorObject {
    int64_t code = 0;
    std::string message;
};

constexpr json::Field<RpcErrorObject> kErrorObjectFields[] = {
    {"code", Required, json::into<&RpcErrorObject::code, json::read_i64>},
    {"message", Required, json::into<&RpcErrorObject::message, json::read_string>},
};
constexpr json::RecordShape<RpcErrorObject> kErrorObjectShape{
    "struct RpcErrorObject", "struct RpcErrorObject with 2 elements", kErrorObjectFields};

// Optional, so data without numSlotsBehind reads as an empty count rather than a failure.
constexpr json::Field<NodeUnhealthyErrorData> kNodeUnhealthyFields[] = {
    {"numSlotsBehind", Optional,
     json::into<&NodeUnhealthyErrorData::num_slots_behind, json::optional_of<json::read_u64>>},
};
constexpr json::RecordShape<NodeUnhealthyErrorData> kNodeUnhealthyShape{
    "struct NodeUnhealthyErrorData", "struct NodeUnhealthyErrorData with 1 element", kNodeUnhealthyFields};

// Data that does not decode under the simulation-failure code is logged at debug level and gives
// NoData, as does unreadable data under the unhealthy code; for example, code -32005 with data
// {"numSlotsBehind": 42} gives NodeBehind{42}.
ResponseErrorData error_data(int64_t code, const Value& data) {
    if (code == kSimulationFailedCode) {
        auto result = json::from_value<RpcSimulateTransactionResult>(data);
        if (result) return ResponseErrorData::SimulationFailure{std::move(*result)};
        tarvik::log::debug(kTransportLogTarget, "Failed to deserialize RpcSimulateTransactionResult: {}",
                           fmt::format("JsonError {{ message: {:?} }}", result.error().message()));
        return ResponseErrorData::NoData{};
    }
    if (code == kNodeUnhealthyCode) {
        auto unhealthy = read_node_unhealthy_error_data(data);
        if (unhealthy) return ResponseErrorData::NodeBehind{unhealthy->num_slots_behind};
    }
    return ResponseErrorData::NoData{};
}

}  // namespace

tarvik::Result<NodeUnhealthyErrorData> read_node_unhealthy_error_data(const Value& value) {
    return json::read_record(value, kNodeUnhealthyShape, json::ExtraElements::ElementsInSequence);
}

RpcError rpc_error_from_object(const Value& error) {
    auto object = json::read_record(error, kErrorObjectShape, json::ExtraElements::ElementsInSequence);
    // Without both code and message, the error becomes RequestFailed, carrying the object's
    // compact dump (with invalid UTF-8 replaced) and the reader's message.
    if (!object) {
        return RpcError::RequestFailed{
            fmt::format("Failed to deserialize RPC error response: {} [{}]",
                        error.dump(-1, ' ', false, Value::error_handler_t::replace), object.error().message())};
    }
    const auto data = error.find("data");
    // An absent "data" is read as null.
    const Value null_data;
    return RpcError::ResponseError{object->code, std::move(object->message),
                                   error_data(object->code, data != error.end() ? *data : null_data)};
}

ClientResult<Value> read_reply_body(std::string_view body) {
    auto reply = json::parse(body);
    if (!reply) return std::unexpected(body_decoding_error(reply.error().message()));
    // A body that is valid JSON but not an object, such as an array, gives a null result, not an
    // error.
    if (!reply->is_object()) return Value();
    // "error" counts only when it is an object; any other value falls through to "result".
    if (auto error = reply->find("error"); error != reply->end() && error->is_object()) {
        return std::unexpected<client_error::Error>(std::in_place,
                                                    client_error::ErrorKind::RpcFailure{rpc_error_from_object(*error)});
    }
    if (auto result = reply->find("result"); result != reply->end()) return std::move(*result);
    return Value();
}

}  // namespace brevane
