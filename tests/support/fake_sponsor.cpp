/*
 * Plays the gas station's part in sponsorship for tests. handler() routes SponsorTransaction and
 * ReleaseGasCoin calls to sponsor() and release(). sponsor() decodes the client's transaction,
 * picks the first coin that no reservation holds, makes this key the gas owner, signs, and
 * reserves the coin under the request id; release() frees a reservation only when both coin and
 * request id match. All state, hooks included, sits behind one mutex, and the accessors return
 * copies taken under it.
 */
#include "support/fake_sponsor.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "common/base64.hpp"
#include "src/gas_station/client.hpp"

namespace tarvik::testing {
namespace {

// A view over the string's bytes without copying; it is valid only while s lives.
std::span<const uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A refusal travels in the SponsorResponse body with its error field set, not as a gRPC status, so
// the client must read that field.
GasStationReply refusal(const std::string& request_id, std::string error) {
    gasstation::SponsorResponse reply;
    reply.set_error(std::move(error));
    reply.set_request_id(request_id);
    return GasStationReply::of(reply);
}

}  // namespace

FakeSponsor::FakeSponsor(sui::KeyPair key, std::vector<sui::ObjectRef> coins)
    : key_(std::move(key)), coins_(std::move(coins)) {}

// Captures this; a method other than the two known paths answers UNIMPLEMENTED with the path as
// message.
FakeGasStation::Handler FakeSponsor::handler() {
    return [this](const GasStationCall& call) {
        if (call.method == gas_station::kSponsorTransactionPath) return sponsor(call.request);
        if (call.method == gas_station::kReleaseGasCoinPath) return release(call.request);
        return GasStationReply::status(grpc::StatusCode::UNIMPLEMENTED, call.method);
    };
}

sui::SuiAddress FakeSponsor::address() const { return sui::derive_sui_address(key_); }

void FakeSponsor::set_transaction_hook(std::function<void(sui::TransactionData&)> hook) {
    std::lock_guard lock(mutex_);
    transaction_hook_ = std::move(hook);
}

void FakeSponsor::set_reply_hook(std::function<void(gasstation::SponsorResponse&)> hook) {
    std::lock_guard lock(mutex_);
    reply_hook_ = std::move(hook);
}

void FakeSponsor::fail_releases(grpc::StatusCode code, std::string message) {
    std::lock_guard lock(mutex_);
    fail_releases_ = true;
    release_code_ = code;
    release_message_ = std::move(message);
}

std::vector<FakeSponsor::Sponsorship> FakeSponsor::sponsorships() const {
    std::lock_guard lock(mutex_);
    return sponsorships_;
}

std::vector<FakeSponsor::Release> FakeSponsor::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

std::vector<std::string> FakeSponsor::reserved() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> coins;
    for (const auto& r : reserved_) coins.push_back(r.gas_coin);
    return coins;
}

GasStationReply FakeSponsor::sponsor(const std::string& request_bytes) {
    gasstation::SponsorRequest request;
    if (!request.ParseFromString(request_bytes)) {
        return GasStationReply::status(grpc::StatusCode::INVALID_ARGUMENT, "undecodable SponsorRequest");
    }
    std::lock_guard lock(mutex_);
    // Recorded before decoding, so refused requests also appear in sponsorships() with an empty
    // gas_coin; the reference stays usable because the lock is held until return.
    Sponsorship& record = sponsorships_.emplace_back(Sponsorship{request.request_id(), {}, request.transaction_data()});

    auto data = sui::decode_transaction_data(as_bytes(request.transaction_data()));
    if (!data) return refusal(request.request_id(), "Invalid transaction data: " + data.error().message());

    // A coin is free when no reservation's text equals its object id; with three coins and the
    // first two reserved, the third is chosen.
    auto free_coin = std::find_if(coins_.begin(), coins_.end(), [&](const sui::ObjectRef& coin) {
        return std::none_of(reserved_.begin(), reserved_.end(),
                            [&](const Reservation& r) { return r.gas_coin == coin_text(coin); });
    });
    if (free_coin == coins_.end()) return refusal(request.request_id(), "No gas coin available");

    // Whatever gas owner and payment the client sent are replaced; the transaction hook runs
    // afterwards and can change these too.
    data->gas_data.owner = address();
    data->gas_data.payment = {*free_coin};
    if (transaction_hook_) transaction_hook_(*data);
    auto bytes = sui::encode_transaction_data(*data);
    auto signature = sui::sign_transaction_data(*data, key_);
    // A failed encode or sign returns before anything is reserved.
    if (!bytes || !signature) return refusal(request.request_id(), "Could not sign the transaction");

    // The coin is reserved only once signing has succeeded.
    record.gas_coin = coin_text(*free_coin);
    reserved_.push_back({record.gas_coin, request.request_id()});

    gasstation::SponsorResponse reply;
    reply.set_signed_transaction(bytes->data(), bytes->size());
    reply.set_gas_coin_used(record.gas_coin);
    reply.set_sponsor_address(address().to_string());
    reply.set_sponsor_signature(signature->to_base64());
    reply.set_request_id(request.request_id());
    // Runs after the reservation, so the coin stays reserved under its real id even if the hook
    // rewrites gas_coin_used.
    if (reply_hook_) reply_hook_(reply);
    return GasStationReply::of(reply);
}

GasStationReply FakeSponsor::release(const std::string& request_bytes) {
    gasstation::ReleaseRequest request;
    if (!request.ParseFromString(request_bytes)) {
        return GasStationReply::status(grpc::StatusCode::INVALID_ARGUMENT, "undecodable ReleaseRequest");
    }
    std::lock_guard lock(mutex_);
    // Every decodable release is recorded, including ones that then fail or match nothing.
    releases_.push_back({request.gas_coin(), request.request_id()});
    if (fail_releases_) return GasStationReply::status(release_code_, release_message_);

    // Only the sponsorship that reserved a coin may free it.
    auto it = std::find_if(reserved_.begin(), reserved_.end(), [&](const Reservation& r) {
        return r.gas_coin == request.gas_coin() && r.request_id == request.request_id();
    });
    gasstation::ReleaseResponse reply;
    // An unmatched coin or request id is answered with an error in the body, not a gRPC status,
    // and frees nothing.
    if (it == reserved_.end()) {
        reply.set_error("Gas coin is not reserved by this request");
    } else {
        reserved_.erase(it);
        reply.set_released(true);
    }
    return GasStationReply::of(reply);
}

}  // namespace tarvik::testing
