#pragma once
// One transaction executed with gas paid by the gas station: sponsor, sign
// with the keeper key, execute on the Sui node, hand the gas coin back.

#include "common/error.hpp"
#include "src/gas_station/client.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/transaction.hpp"
#include "sui/node_client/node_client.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace tarvik::gas_station {

// Returns the node's answer to the execution as it came; whether the
// transaction itself succeeded is in its effects. Once the gas station has
// reserved a coin, the coin is released whatever happens next; a failed
// release is only logged.
Result<sui::SuiTransactionBlockResponse> sponsor_sign_and_execute(const sui::SuiNodeClient& sui_client,
                                                                  GasStationClient& gas_station,
                                                                  const sui::KeyPair& keeper,
                                                                  sui::TransactionData transaction);

}  // namespace tarvik::gas_station
