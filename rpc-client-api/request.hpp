/*
 * Names each JSON-RPC call the client can make as an RpcRequest. A Kind value picks one of the
 * listed methods, and a CustomMethod request also carries its own method name in custom_. text()
 * gives the name sent on the wire, and build_request_json wraps the params in a request envelope
 * under a caller-chosen id. The fmt formatter below prints a request through text(), so logs and
 * messages show the method name.
 */
#pragma once
// The JSON-RPC methods of the brevane chain, with their fixed numbering.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/text_formatter.hpp"
#include "rpc-client-api/json_read.hpp"

namespace brevane {

class RpcRequest {
public:
    // Enumerators are numbered from 0 (CustomMethod) to 71 (SendInboundRequest) in the order
    // written and stored in a uint8_t. Inserting a member anywhere but the end renumbers every
    // later one, and kCount must then be raised.
    enum Kind : uint8_t {
        CustomMethod,
        DeregisterNode,
        GetAccountInfo,
        GetBalance,
        GetBlock,
        GetBlockHeight,
        GetBlockProduction,
        GetBlocks,
        GetBlocksWithLimit,
        GetBlockTime,
        GetClusterNodes,
        GetEpochInfo,
        GetEpochSchedule,
        GetFeeForMessage,
        GetFirstAvailableBlock,
        GetGenesisHash,
        GetHealth,
        GetIdentity,
        GetInflationGovernor,
        GetInflationRate,
        GetInflationReward,
        GetLargestAccounts,
        GetLatestBlockhash,
        GetLeaderSchedule,
        GetMaxRetransmitSlot,
        GetMaxShredInsertSlot,
        GetMinimumBalanceForRentExemption,
        GetMultipleAccounts,
        GetProgramAccounts,
        GetRecentPerformanceSamples,
        GetRecentPrioritizationFees,
        GetHighestSnapshotSlot,
        GetSignaturesForAddress,
        GetSignatureStatuses,
        GetSlot,
        GetSlotLeader,
        GetSlotLeaders,
        GetStorageTurn,
        GetStorageTurnRate,
        GetSlotsPerSegment,
        GetStakeMinimumDelegation,
        GetStoragePubkeysForSlot,
        GetSupply,
        GetTokenAccountBalance,
        GetTokenAccountsByDelegate,
        GetTokenAccountsByOwner,
        GetTokenLargestAccounts,
        GetTokenSupply,
        GetTransaction,
        GetTransactionCount,
        GetVersion,
        GetVoteAccounts,
        IsBlockhashValid,
        MinimumLedgerSlot,
        RegisterNode,
        RequestAirdrop,
        SendTransaction,
        SimulateTransaction,
        SignVote,
        SubmitCrossChainDeposit,
        SubmitCrossChainCompleteSwap,
        SubmitCrossChainCompleteWithdrawal,
        SubmitCrossChainClaim,
        SubmitCrossChainMessage,
        GetCrossChainMessageSignatures,
        GetBlsMerkleRootSignatures,
        GetBlsMerkleRoot,
        GetBlsMerkleProof,
        GetCrossChainInfo,
        GetCrossChainSignatures,
        GetEpochValidators,
        SendInboundRequest,
    };
    // Equals the number of Kind enumerators (72), so the last one, SendInboundRequest, has the
    // value kCount - 1. It is kept in step with the enum by hand.
    static constexpr size_t kCount = 72;

    // CustomMethod made this way has an empty name; custom_method() gives it one.
    RpcRequest(Kind kind) : kind_(kind) {}
    static RpcRequest custom_method(std::string method);

    Kind kind() const { return kind_; }
    // The JSON-RPC method name.
    std::string_view text() const;
    // An owning copy of text(), for callers that need a std::string rather than a view.
    std::string to_string() const { return std::string(text()); }

    // The request envelope: "jsonrpc", "id", "method", "params", in this order.
    json::Value build_request_json(uint64_t id, json::Value params) const;

    // The defaulted equality compares both kind_ and custom_, so two CustomMethod requests are
    // equal only when their names match.
    friend bool operator==(const RpcRequest&, const RpcRequest&) = default;

private:
    // Private, so code outside the class cannot make a request without naming a Kind; kind_ then
    // holds GetProgramAccounts until it is set.
    RpcRequest() = default;
    Kind kind_ = GetProgramAccounts;
    // The method name of a CustomMethod request; it stays empty when the public constructor is
    // used.
    std::string custom_;
};

}  // namespace brevane

// Lets fmt print a request as its method name by calling text(), as in fmt::format("{}", request).
template <>
struct fmt::formatter<brevane::RpcRequest> : tarvik::TextFormatter<brevane::RpcRequest, &brevane::RpcRequest::text> {};
