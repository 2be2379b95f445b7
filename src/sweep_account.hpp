#pragma once
// Creation of one sweep account on Sui: the liquidity_pool::create_sweep_account
// call, sponsored, signed by the keeper and executed, and what came of it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "src/app_config.hpp"
#include "src/inbox_event.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"
#include "sui/node_client/node_client.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace tarvik {

namespace gas_station {
class GasStationClient;
}

inline constexpr std::string_view kLiquidityPoolModule = "liquidity_pool";
inline constexpr std::string_view kCreateSweepAccountFunction = "create_sweep_account";
// Sui's shared clock object, 0x6.
inline constexpr std::string_view CLOCK_OBJECT_ID = "0x0000000000000000000000000000000000000000000000000000000000000006";
inline constexpr std::uint64_t CREATE_SWEEP_ACCOUNT_GAS_BUDGET = 9'000'000;
// Re-fetches are numbered 0 to this, so at most eleven.
inline constexpr int MAX_OBJECT_CHANGES_RETRIES = 10;
inline constexpr Duration OBJECT_CHANGES_RETRY_PAUSE = std::chrono::milliseconds{100};

struct SweepAccountCreationResult {
    sui::ObjectID object_id;
    std::string tx_digest;  // Base58
    InboxMessageEventData inbox_event;
};

// Has the transaction sponsored, signs it with the keeper key, executes it
// and hands the gas coin back; gives the node's execution response.
using SponsoredExecution =
    std::function<Result<sui::SuiTransactionBlockResponse>(const sui::KeyPair& keeper, sui::TransactionData data)>;

// Creates one sweep account, with the gas station paying for it. Every
// failure carries the message the crank logs; a failure after the execution
// does not undo it.
Result<SweepAccountCreationResult> create_sweep_account(const AppConfig& config, const sui::SuiNodeClient& client,
                                                        gas_station::GasStationClient& gas_station);

// The same with the execution step supplied by the caller; `pause` waits
// between two reads of a transaction whose object changes are missing.
Result<SweepAccountCreationResult> create_sweep_account(const AppConfig& config, const sui::SuiNodeClient& client,
                                                        const SponsoredExecution& execute,
                                                        const Sleeper& pause = {});

}  // namespace tarvik
