#include "rpc-client-api/client_error.hpp"

#include <set>

#include <gtest/gtest.h>

namespace brevane {
namespace {

using client_error::Error;
using client_error::ErrorKind;

RpcSimulateTransactionResult with_logs(std::optional<std::vector<std::string>> logs) {
    RpcSimulateTransactionResult result;
    result.logs = std::move(logs);
    return result;
}

Error response_error(int64_t code, std::string message, ResponseErrorData data) {
    return Error::rpc(RpcError::ResponseError{code, std::move(message), std::move(data)});
}

TEST(ClientError, TextIsTheKindsText) {
    tarvik::http::Failure unavailable;
    unavailable.kind = tarvik::http::FailureKind::Status;
    unavailable.status = 503;
    unavailable.url = "http://127.0.0.1:8899/";

    tarvik::http::Failure timeout;
    timeout.kind = tarvik::http::FailureKind::Request;
    timeout.url = "http://127.0.0.1:8899/";
    timeout.timeout = true;
    timeout.causes = {"operation timed out"};

    tarvik::Error middleware("boom");
    middleware.caused_by("hidden cause");

    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {Error(ErrorKind::IoFailure{std::make_error_code(std::errc::connection_refused)}),
         std::make_error_code(std::errc::connection_refused).message()},
        {Error::http(unavailable), "HTTP status server error (503 Service Unavailable) for url (http://127.0.0.1:8899/)"},
        {Error::http(timeout), "error sending request for url (http://127.0.0.1:8899/): operation timed out"},
        {Error(ErrorKind::MiddlewareFailure{middleware}), "Middleware: boom"},
        {Error::rpc(RpcError::RequestFailed{"bad"}), "RPC request error: bad"},
        {response_error(-32601, "Method not found", {}), "RPC response error -32601: Method not found; "},
        {Error::rpc(RpcError::ParseFailed{"Pubkey"}), "parse error: expected Pubkey"},
        {Error::rpc(RpcError::UserMessage{"just this"}), "just this"},
        {Error::json(tarvik::Error("data did not match any variant of untagged enum OptionalContext")),
         "data did not match any variant of untagged enum OptionalContext"},
        {Error(ErrorKind::SigningFailure{SignerError(SignerError::Custom, "x")}), "custom error: x"},
        {Error(ErrorKind::TransactionFailure{TransactionError(TransactionError::BlockhashNotFound)}),
         "Blockhash not found"},
        {Error(ErrorKind::CustomFailure{"T"}), "Custom: T"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(ClientError, RequestIsKeptButNeverShown) {
    Error error(ErrorKind::RpcFailure{RpcError::ParseFailed{"Pubkey"}}, RpcRequest(RpcRequest::GetProgramAccounts));
    EXPECT_EQ(error.to_string(), "parse error: expected Pubkey");
    ASSERT_TRUE(error.request());
    EXPECT_EQ(error.request()->text(), "getProgramAccounts");

    Error from_transport = Error::rpc(RpcError::RequestFailed{"x"});
    EXPECT_FALSE(from_transport.request());
    from_transport.set_request(RpcRequest::custom_method("myMethod"));
    EXPECT_EQ(from_transport.request()->text(), "myMethod");
}

TEST(ClientError, ResponseDataShowsOnlySimulationLogs) {
    struct Case {
        ResponseErrorData data;
        std::string tail;
    };
    const Case cases[] = {
        {ResponseErrorData::SimulationFailure{with_logs(std::vector<std::string>{"A", "B"})},
         "2 log messages:\n  A\n  B\n"},
        {ResponseErrorData::SimulationFailure{with_logs(std::nullopt)}, ""},
        {ResponseErrorData::SimulationFailure{with_logs(std::vector<std::string>{})}, ""},
        {ResponseErrorData::NodeBehind{42}, ""},
        {ResponseErrorData::NodeBehind{std::nullopt}, ""},
        {ResponseErrorData::NoData{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_error(-32002, "M", c.data).to_string(), "RPC response error -32002: M; " + c.tail);
    }
}

TEST(RpcRequest, MethodTable) {
    struct Case {
        RpcRequest::Kind kind;
        int number;
        std::string_view text;
    };
    const Case cases[] = {
        {RpcRequest::DeregisterNode, 1, "deregisterNode"},
        {RpcRequest::GetBlockTime, 9, "getBlockTime"},
        {RpcRequest::GetProgramAccounts, 28, "getProgramAccounts"},
        {RpcRequest::GetRecentPrioritizationFees, 30, "getRecentPrioritizationFees"},
        {RpcRequest::GetHighestSnapshotSlot, 31, "getHighestSnapshotSlot"},
        {RpcRequest::GetSlotsPerSegment, 39, "getSlotsPerSegment"},
        {RpcRequest::SubmitCrossChainDeposit, 59, "submitCrossChainDeposit"},
        {RpcRequest::GetBlsMerkleRoot, 66, "getBlsMerkleRoot"},
        {RpcRequest::SendInboundRequest, 71, "sendInboundRequest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.kind), c.number);
        EXPECT_EQ(RpcRequest(c.kind).text(), c.text);
        EXPECT_EQ(fmt::format("{}", RpcRequest(c.kind)), c.text);
    }
    EXPECT_EQ(RpcRequest::custom_method("N").text(), "N");
    EXPECT_EQ(RpcRequest::custom_method("N").kind(), RpcRequest::CustomMethod);

    std::set<std::string_view> names;
    for (size_t i = 1; i < RpcRequest::kCount; ++i) {
        auto text = RpcRequest(static_cast<RpcRequest::Kind>(i)).text();
        EXPECT_FALSE(text.empty()) << i;
        names.insert(text);
    }
    EXPECT_EQ(names.size(), RpcRequest::kCount - 1);
}

}  // namespace
}  // namespace brevane
