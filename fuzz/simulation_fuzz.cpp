// The data of a -32002 error reply (a failed transaction simulation), read
// the way every reply body is read.

#include <string>

#include "fuzz/check.hpp"
#include "rpc-client-api/simulation.hpp"
#include "rpc-client/reply.hpp"

using brevane::ResponseErrorData;
using brevane::RpcError;
namespace client_error = brevane::client_error;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = tarvik::fuzz::as_text(data, size);
    const std::string body = R"({"jsonrpc":"2.0","error":{"code":-32002,"message":"Transaction simulation failed","data":)" +
                             std::string(input) + R"(},"id":1})";
    auto reply = brevane::read_reply_body(body);
    if (reply) return 0;
    const std::string text = reply.error().to_string();
    FUZZ_CHECK(!text.empty());

    const auto* rpc = std::get_if<client_error::ErrorKind::RpcFailure>(&reply.error().kind().value);
    if (rpc == nullptr) return 0;
    const auto* response = std::get_if<RpcError::ResponseError>(&rpc->error.value);
    if (response == nullptr || response->code != -32002) return 0;

    // When the input alone is the data, the reply's reading of it must be the
    // direct reading.
    auto value = brevane::json::parse(input);
    if (!value) return 0;
    auto direct = brevane::json::from_value<brevane::RpcSimulateTransactionResult>(*value);
    if (!direct) FUZZ_CHECK(!direct.error().message().empty());
    const auto* failure = std::get_if<ResponseErrorData::SimulationFailure>(&response->data.value);
    FUZZ_CHECK(direct.has_value() == (failure != nullptr));
    if (failure != nullptr) {
        FUZZ_CHECK(failure->result == *direct);
        if (failure->result.logs && !failure->result.logs->empty()) FUZZ_CHECK(text.find("log messages:") != std::string::npos);
    }
    return 0;
}
