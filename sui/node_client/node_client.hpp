#pragma once
// JSON-RPC client of a Sui full node: a fixed set of requests over HTTP POST.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace sui {

// What a transaction reply should carry; written with all seven keys.
struct TransactionBlockResponseOptions {
    bool show_input = true;
    bool show_raw_input = true;
    bool show_effects = true;
    bool show_events = true;
    bool show_object_changes = true;
    bool show_balance_changes = true;
    bool show_raw_effects = true;
};

class SuiNodeClient {
public:
    // Parses the endpoint URL and asks the node for its server information
    // (rpc.discover), so it fails when the node is unreachable or unsuitable.
    static tarvik::Result<SuiNodeClient> build(std::string_view url);

    SuiNodeClient(SuiNodeClient&&) noexcept;
    SuiNodeClient& operator=(SuiNodeClient&&) noexcept;
    ~SuiNodeClient();

    // suix_getReferenceGasPrice
    tarvik::Result<std::uint64_t> get_reference_gas_price() const;

    // sui_getObject with type, owner, previous transaction, BCS and storage
    // rebate requested (no display, no content).
    tarvik::Result<SuiObjectResponse> get_object(const ObjectID& object_id) const;

    // suix_getCoins; a null coin type means SUI, a null cursor the first page.
    tarvik::Result<CoinPage> get_coins(const ObjectID& owner,
                                       const std::optional<std::string>& coin_type = std::nullopt,
                                       const std::optional<std::string>& cursor = std::nullopt,
                                       std::optional<std::uint64_t> limit = 1) const;

    // sui_executeTransactionBlock: BCS transaction data and serialized
    // signatures, sent in Base64 in the given order.
    tarvik::Result<SuiTransactionBlockResponse> execute_transaction_block(
        std::span<const std::uint8_t> tx_bytes,
        const std::vector<std::vector<std::uint8_t>>& signatures,
        const TransactionBlockResponseOptions& options = {}) const;

    // sui_getTransactionBlock
    tarvik::Result<SuiTransactionBlockResponse> get_transaction_block(
        const TransactionDigest& digest, const TransactionBlockResponseOptions& options = {}) const;

    // What rpc.discover reported at construction.
    const std::string& server_version() const;
    const std::vector<std::string>& server_methods() const;

    struct Impl;

private:
    explicit SuiNodeClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sui
