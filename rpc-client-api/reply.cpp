/*
 * Reads a JSON-RPC reply body. read_reply_body parses it, returns an RpcFailure when an "error"
 * object is present, and otherwise returns the "result" member. rpc_error_from_object reads code
 * and message through read_record. error_data then chooses how to read the error's data from the
 * code: simulation failures and node-unhealthy errors each have a reader, and every other code
 * gives NoData.
 */
#include "rpc-client-api/reply.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "rpc-client-api/simulation.hpp"

// The transport's module path: these records belong to the reading of its replies.
static constexpr std::string_view kLogTarget = "brevane_rpc_client::http_sender";

namespace brevane {
namespace {

using json::Value;

constexpr int64_t kSimulationFailedCode = -32002;
constexpr int64_t kNodeUnhealthyCode = -32005;

constexpr json::Field kErrorObjectFields[] = {{"code", true}, {"message", true}};
constexpr json::RecordShape kErrorObjectShape{"struct RpcErrorObject", "struct RpcErrorObject with 2 elements",
                                              kErrorObjectFields};

constexpr json::Field kNodeUnhealthyFields[] = {{"numSlotsBehind", false}};
constexpr json::RecordShape kNodeUnhealthyShape{"struct NodeUnhealthyErrorData",
                                                "struct NodeUnhealthyErrorData with 1 element", kNodeUnhealthyFields};

// A simulation failure whose data cannot be read is logged at debug level and gives NoData, not an
// error. An unreadable node-unhealthy payload silently gives NoData. Data with any other code is
// ignored.
ResponseErrorData error_data(int64_t code, const Value& data) {
    if (code == kSimulationFailedCode) {
        auto result = json::from_value<RpcSimulateTransactionResult>(data);
        if (result) return ResponseErrorData::SimulationFailure{std::move(*result)};
        // {:?} quotes and escapes the message inside the "JsonError { message: ... }" text.
        tarvik::log::debug(kLogTarget, "Failed to deserialize RpcSimulateTransactionResult: {}",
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
    NodeUnhealthyErrorData out;
    TARVIK_TRY(json::read_record(value, kNodeUnhealthyShape, json::ExtraElements::ElementsInSequence,
                                 [&](size_t, const Value& v) {
                                     // numSlotsBehind may be null, in which case it stays unset; a
                                     // present value must fit u64.
                                     return json::read_into(out.num_slots_behind, v, [](const Value& x) {
                                         return json::read_optional<uint64_t>(x, json::read_u64);
                                     });
                                 }));
    return out;
}

RpcError rpc_error_from_object(const Value& error) {
    int64_t code = 0;
    std::string message;
    auto r = json::read_record(error, kErrorObjectShape, json::ExtraElements::ElementsInSequence,
                               [&](size_t i, const Value& v) {
                                   // The index follows the order of kErrorObjectFields: 0 is code,
                                   // 1 is message.
                                   if (i == 0) return json::read_into(code, v, json::read_i64);
                                   return json::read_into(message, v, json::read_string);
                               });
    // A malformed error object becomes RequestFailed, holding the object's dump and the reading
    // error, rather than a ResponseError.
    if (!r) {
        return RpcError::RequestFailed{
            fmt::format("Failed to deserialize RPC error response: {} [{}]",
                        error.dump(-1, ' ', false, Value::error_handler_t::replace), r.error().message())};
    }
    const auto data = error.find("data");
    // Absent data is read as a default (null) value. For the simulation code that null fails to
    // read, so it is logged and gives NoData.
    const Value null_data;
    return RpcError::ResponseError{code, std::move(message), error_data(code, data != error.end() ? *data : null_data)};
}

client_error::Error body_decoding_error(std::string message) {
    tarvik::http::Failure failure;
    failure.kind = tarvik::http::FailureKind::Decode;
    failure.causes.push_back(std::move(message));
    return client_error::Error::http(std::move(failure));
}

ClientResult<Value> read_reply_body(std::string_view body) {
    auto reply = json::parse(body);
    if (!reply) return std::unexpected(body_decoding_error(reply.error().message()));
    // A body that parses to a non-object, such as an array, gives a null result, not an error.
    if (!reply->is_object()) return Value();
    // An "error" member that is not an object is ignored, and "result" is used if present.
    if (auto error = reply->find("error"); error != reply->end() && error->is_object()) {
        // The request is left empty here, to be set later by the caller.
        return std::unexpected<client_error::Error>(std::in_place,
                                                    client_error::ErrorKind::RpcFailure{rpc_error_from_object(*error)});
    }
    if (auto result = reply->find("result"); result != reply->end()) return std::move(*result);
    return Value();
}

}  // namespace brevane
