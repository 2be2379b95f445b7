#include "src/gas_station/sponsored_execution.hpp"

#include <uuid/uuid.h>

#include <string>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"

static constexpr std::string_view kLogTarget = "tarvik::gas_station";

namespace tarvik::gas_station {
namespace {

std::string new_request_id() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// Everything between the reservation and the release: any failure here must
// still let the caller hand the coin back.
Result<sui::SuiTransactionBlockResponse> sign_and_execute(const sui::SuiNodeClient& sui_client,
                                                          const sui::KeyPair& keeper,
                                                          const sui::TransactionData& sent,
                                                          const gasstation::SponsorResponse& reply) {
    const std::string& signed_bytes = reply.signed_transaction();
    const auto sponsored = TARVIK_TRY(sui::decode_transaction_data(
        std::span(reinterpret_cast<const uint8_t*>(signed_bytes.data()), signed_bytes.size())));

    // The sponsor may only fill in the gas; anything else it changed would
    // have the keeper sign a transaction it never built.
    if (sponsored.kind != sent.kind || sponsored.sender != sent.sender) {
        return fail("Sponsored transaction does not match the transaction sent");
    }

    const auto keeper_signature = TARVIK_TRY(sui::sign_transaction_data(sponsored, keeper));

    const auto sponsor_bytes = TARVIK_TRY(base64_decode(reply.sponsor_signature()));
    const auto sponsor_signature = TARVIK_TRY(sui::parse_serialized_signature(sponsor_bytes));

    // Re-encoded rather than passed through, so the bytes sent are exactly
    // the ones the keeper signed.
    const auto tx_bytes = TARVIK_TRY(sui::encode_transaction_data(sponsored));

    const std::vector<std::vector<uint8_t>> signatures = {keeper_signature.bytes(), sponsor_signature.bytes()};
    return sui_client.execute_transaction_block(tx_bytes, signatures);
}

}  // namespace

Result<sui::SuiTransactionBlockResponse> sponsor_sign_and_execute(const sui::SuiNodeClient& sui_client,
                                                                  GasStationClient& gas_station,
                                                                  const sui::KeyPair& keeper,
                                                                  sui::TransactionData transaction) {
    const std::string request_id = new_request_id();

    const auto tx_bytes = TARVIK_TRY(sui::encode_transaction_data(transaction));

    gasstation::SponsorRequest sponsor_request;
    sponsor_request.set_transaction_data(tx_bytes.data(), tx_bytes.size());
    sponsor_request.set_request_id(request_id);
    // Each call runs on a fresh copy of the lent client, so no call can leave
    // state behind in it for the next; a copy shares the one channel and key,
    // so it costs no new connection.
    auto reply = GasStationClient(gas_station).sponsor_transaction(sponsor_request);
    if (!reply) return std::unexpected(reply.error().to_error());
    if (!reply->error().empty()) return failf("Gas station failed to sponsor transaction: {}", reply->error());

    const std::string gas_coin = reply->gas_coin_used();
    log::debug(kLogTarget, "Transaction sponsored. Gas coin: {}, Sponsor: {}", gas_coin,
               reply->sponsor_address());

    auto result = sign_and_execute(sui_client, keeper, transaction, *reply);

    // Released on every path from here: a coin left reserved stays out of the
    // gas station's pool.
    gasstation::ReleaseRequest release_request;
    release_request.set_gas_coin(gas_coin);
    release_request.set_request_id(request_id);
    // A fresh copy again, for the same reason.
    auto released = GasStationClient(gas_station).release_gas_coin(release_request);
    if (!released) {
        log::warn(kLogTarget, "Failed to release gas coin {}: {}", gas_coin, released.error().text());
    }
    return result;
}

}  // namespace tarvik::gas_station
