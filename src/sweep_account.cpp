/*
 * Creates a sweep account in these steps: parse the configured object ids, decode the keeper key,
 * build a create_sweep_account Move call paid with one of the keeper's coins, and pass it to a
 * SponsoredExecution. The execution response is read into a Findings record. When that response
 * carries no object changes, the same transaction is fetched again until it does, and each fetched
 * response is read into the same record. The overload that takes a gas station client wires the
 * execution step to the gas station's sponsor-sign-execute call and uses the default pause.
 */
#include "src/sweep_account.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "src/gas_station/sponsored_execution.hpp"
#include "sui/move_call/move_call.hpp"

static constexpr std::string_view kLogTarget = "tarvik";

namespace tarvik {
namespace {

// The Move call's objects, parsed before anything is asked of the node.
struct CallObjects {
    sui::ObjectID package;
    sui::ObjectID bank;
    sui::ObjectID inbox_bridge;
};

// What the responses have told so far.
struct Findings {
    // Set from the first response that carries a matching event; later responses never replace it.
    std::optional<InboxMessageEventData> inbox_event;
    // Overwritten by every response that carries object changes; once set, it ends the re-fetch
    // loop.
    std::optional<sui::ObjectID> object_id;
};

Result<CallObjects> parse_call_objects(const AppConfig& config) {
    const auto package = TARVIK_TRY(sui::ObjectID::parse(config.sui_liquidity_pool_package_id));
    const auto bank = TARVIK_TRY(sui::ObjectID::parse(config.sui_bank));
    const auto inbox_bridge = TARVIK_TRY(sui::ObjectID::parse(config.sui_inbox_bridge));
    return CallObjects{package, bank, inbox_bridge};
}

// The unsigned transaction: the Move call, paid for with the keeper's first coin.
Result<sui::TransactionData> build_transaction(const AppConfig& config, const sui::SuiNodeClient& client,
                                               const CallObjects& objects, const sui::SuiAddress& keeper_address) {
    // The gas price is fetched first, so a node failure here stops the build before any other
    // request.
    const auto gas_price = TARVIK_TRY(client.get_reference_gas_price());

    // The type argument is the package's one-time-witness type. For example, package 0xab and
    // witness LIQUIDITY_POOL give "0xab::liquidity_pool::LIQUIDITY_POOL".
    const std::string type_argument =
        fmt::format("{}::{}::{}", objects.package.to_string(), kLiquidityPoolModule, config.sui_one_time_witness);
    // The parse cannot fail: the constant is a well-formed 64-hex-digit id, so value() always has
    // a value to return.
    const sui::ObjectID clock = sui::ObjectID::parse(CLOCK_OBJECT_ID).value();
    // The arguments are passed as id strings in the order bank, inbox bridge, clock.
    const std::vector<sui::MoveCallArgument> arguments{objects.bank.to_string(), objects.inbox_bridge.to_string(),
                                                       clock.to_string()};
    auto kind = sui::build_move_call(client, objects.package, kLiquidityPoolModule, kCreateSweepAccountFunction,
                                     {type_argument}, arguments);
    if (!kind) return failf("Failed to build create_sweep_account tx: {}", kind.error().message());

    // The last argument limits the reply to a single coin, and that coin alone is the gas payment.
    const auto coins = TARVIK_TRY(client.get_coins(keeper_address, std::nullopt, std::nullopt, 1));
    if (coins.data.empty()) return failf("No gas coins found for keeper address {}", keeper_address);

    sui::TransactionData data;
    data.kind = std::move(*kind);
    data.sender = keeper_address;
    data.gas_data.payment = {coins.data.front().object_ref()};
    data.gas_data.owner = keeper_address;
    data.gas_data.price = gas_price;
    data.gas_data.budget = CREATE_SWEEP_ACCOUNT_GAS_BUDGET;
    return data;
}

// The event first, unless an earlier response gave one, then the account if
// the response carries object changes; fails only when those changes lack it.
Result<void> read_response(const AppConfig& config, sui::SuiTransactionBlockResponse& response, Findings& found) {
    // Only whether an event came back matters; a missing one is reported last.
    if (!found.inbox_event) {
        if (auto event = extract_inbox_event(config.sui_inbox_bridge_package_id, response.events)) {
            found.inbox_event = std::move(*event);
        }
    }
    if (!response.object_changes) return {};
    // The changes are moved out of the response. If changes are present but hold no SweepAccount,
    // the whole creation fails here rather than being fetched again.
    found.object_id = TARVIK_TRY(
        extract_sweep_account_object_id(config.sui_liquidity_pool_package_id, std::move(*response.object_changes)));
    return {};
}

// The node may answer the execution before it has indexed the object changes.
Result<void> fetch_until_object_changes(const AppConfig& config, const sui::SuiNodeClient& client,
                                        const sui::TransactionDigest& digest, const Sleeper& pause,
                                        Findings& found) {
    const std::string tx_digest = digest.to_string();
    // retry runs from 0 to MAX_OBJECT_CHANGES_RETRIES inclusive, so 10 gives eleven fetches, each
    // followed by a pause when the id is still missing. A fetch or read error ends the loop at
    // once.
    for (int retry = 0; retry <= MAX_OBJECT_CHANGES_RETRIES; ++retry) {
        auto fetched = TARVIK_TRY(client.get_transaction_block(digest));
        TARVIK_TRY(read_response(config, fetched, found));
        if (found.object_id) return {};
        log::warn(kLogTarget, "No object changes in tx: {} (retry {})", tx_digest, retry);
        pause(OBJECT_CHANGES_RETRY_PAUSE);
    }
    return failf("Failed to retrieve object changes from tx: {} after max retries", tx_digest);
}

}  // namespace

Result<SweepAccountCreationResult> create_sweep_account(const AppConfig& config, const sui::SuiNodeClient& client,
                                                        const SponsoredExecution& execute, const Sleeper& pause) {
    const auto objects = TARVIK_TRY(parse_call_objects(config));
    const auto keeper = TARVIK_TRY(sui::decode_keeper_key(config.sui_keeper_keypair));
    auto data = TARVIK_TRY(build_transaction(config, client, objects, sui::derive_sui_address(keeper)));

    auto response = TARVIK_TRY(execute(keeper, std::move(data)));
    const std::string tx_digest = response.digest.to_string();
    // A response with no effects counts as a failed transaction, the same as a status not marked
    // successful.
    if (!response.effects || !response.effects->status.success) {
        return failf("Transaction failed at digest: {}", tx_digest);
    }

    Findings found;
    // Errors from here on happen after the transaction has executed on chain.
    TARVIK_TRY(read_response(config, response, found));
    // The id can be missing here only when the execution response carried no object changes at
    // all.
    if (!found.object_id) {
        TARVIK_TRY(fetch_until_object_changes(config, client, response.digest, pause, found));
    }
    // This check comes after all fetches, because any fetched response may supply the event that
    // the first response lacked.
    if (!found.inbox_event) {
        return failf("InboxMessageEvent not found in tx: {} despite successful sweep account creation", tx_digest);
    }
    // object_id is always set here: each path above either filled it in or returned a failure.
    return SweepAccountCreationResult{*found.object_id, tx_digest, std::move(*found.inbox_event)};
}

Result<SweepAccountCreationResult> create_sweep_account(const AppConfig& config, const sui::SuiNodeClient& client,
                                                        gas_station::GasStationClient& gas_station) {
    // The lambda captures client and gas_station by reference, and it is used only during the call
    // below.
    const SponsoredExecution execute = [&](const sui::KeyPair& keeper, sui::TransactionData data) {
        return gas_station::sponsor_sign_and_execute(client, gas_station, keeper, std::move(data));
    };
    return create_sweep_account(config, client, execute);
}

}  // namespace tarvik
