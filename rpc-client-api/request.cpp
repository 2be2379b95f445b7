/*
 * Maps a request kind to its JSON-RPC method name and wraps a call in the JSON-RPC envelope.
 * Built-in kinds look up their name in a table indexed by kind. A custom method carries its own
 * name. build_request_json uses that name as "method", next to "jsonrpc" "2.0", the caller's id
 * and the params.
 */
#include "rpc-client-api/request.hpp"

#include <array>

namespace brevane {
namespace {

// Indexed by the request's kind value, so the order must match RpcRequest's kind numbering. The
// array has kCount slots: a shorter list still compiles, leaving the trailing kinds with empty
// names.
constexpr std::array<std::string_view, RpcRequest::kCount> kMethods = {
    "",
    "deregisterNode",
    "getAccountInfo",
    "getBalance",
    "getBlock",
    "getBlockHeight",
    "getBlockProduction",
    "getBlocks",
    "getBlocksWithLimit",
    "getBlockTime",
    "getClusterNodes",
    "getEpochInfo",
    "getEpochSchedule",
    "getFeeForMessage",
    "getFirstAvailableBlock",
    "getGenesisHash",
    "getHealth",
    "getIdentity",
    "getInflationGovernor",
    "getInflationRate",
    "getInflationReward",
    "getLargestAccounts",
    "getLatestBlockhash",
    "getLeaderSchedule",
    "getMaxRetransmitSlot",
    "getMaxShredInsertSlot",
    "getMinimumBalanceForRentExemption",
    "getMultipleAccounts",
    "getProgramAccounts",
    "getRecentPerformanceSamples",
    "getRecentPrioritizationFees",
    "getHighestSnapshotSlot",
    "getSignaturesForAddress",
    "getSignatureStatuses",
    "getSlot",
    "getSlotLeader",
    "getSlotLeaders",
    "getStorageTurn",
    "getStorageTurnRate",
    "getSlotsPerSegment",
    "getStakeMinimumDelegation",
    "getStoragePubkeysForSlot",
    "getSupply",
    "getTokenAccountBalance",
    "getTokenAccountsByDelegate",
    "getTokenAccountsByOwner",
    "getTokenLargestAccounts",
    "getTokenSupply",
    "getTransaction",
    "getTransactionCount",
    "getVersion",
    "getVoteAccounts",
    "isBlockhashValid",
    "minimumLedgerSlot",
    "registerNode",
    "requestAirdrop",
    "sendTransaction",
    "simulateTransaction",
    "signVote",
    "submitCrossChainDeposit",
    "submitCrossChainCompleteSwap",
    "submitCrossChainCompleteWithdrawal",
    "submitCrossChainClaim",
    "submitCrossChainMessage",
    "getCrossChainMessageSignatures",
    "getBlsMerkleRootSignatures",
    "getBlsMerkleRoot",
    "getBlsMerkleProof",
    "getCrossChainInfo",
    "getCrossChainSignatures",
    "getEpochValidators",
    "sendInboundRequest",
};

}  // namespace

// Only this factory sets kind CustomMethod, and the name is kept as given, unchecked.
RpcRequest RpcRequest::custom_method(std::string method) {
    RpcRequest r;
    r.kind_ = CustomMethod;
    r.custom_ = std::move(method);
    return r;
}

// For a custom method the view points into this request's string and is valid only while the
// request lives.
std::string_view RpcRequest::text() const {
    if (kind_ == CustomMethod) return custom_;
    return kMethods[kind_];
}

// For id 7, kind getSlot and params [], the members are jsonrpc "2.0", id 7, method "getSlot" and
// params []. The params are moved in whole, whatever their JSON shape.
json::Value RpcRequest::build_request_json(uint64_t id, json::Value params) const {
    json::Value envelope = json::Value::object();
    envelope["jsonrpc"] = "2.0";
    envelope["id"] = id;
    envelope["method"] = text();
    envelope["params"] = std::move(params);
    return envelope;
}

}  // namespace brevane
