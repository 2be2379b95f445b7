/*
 * A JSON-RPC Sui node for tests. handle() parses each request, records it, then either serves a
 * failure queued for that method or dispatches by method name to canned state (gas price, objects
 * by id, coin page) or to execute() and read_transaction(). execute() computes the transaction
 * digest, verifies each signature against the intent digest, requires the signers to be exactly
 * the sender and the gas owner, and keeps the result under its digest for later
 * sui_getTransactionBlock reads. mutex_ guards all mutable state and handle() takes it once per
 * request; setters only change what later requests see. Static builders make object and coin-page
 * JSON for tests to load.
 */
#include "support/fake_sui_node.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <secp256k1.h>
#include <sodium.h>

#include <array>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/base58.hpp"
#include "common/base64.hpp"
#include "sui/encoding/transaction.hpp"

namespace tarvik::testing {
namespace {

using Json = nlohmann::ordered_json;
using Digest = std::array<std::uint8_t, 32>;

// Unkeyed 32-byte BLAKE2b over prefix then bytes; it yields transaction digests, the intent digest
// and addresses.
Digest blake2b(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> bytes) {
    Digest out{};
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, out.size());
    crypto_generichash_update(&st, prefix.data(), prefix.size());
    crypto_generichash_update(&st, bytes.data(), bytes.size());
    crypto_generichash_final(&st, out.data(), out.size());
    return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Digest sha256(std::span<const std::uint8_t> bytes) {
    Digest out{};
    crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
    return out;
}

// Signs over the 32-byte intent digest itself; signer_of has already checked 64 signature bytes
// and a 32-byte key.
bool verify_ed25519(std::span<const std::uint8_t> sig, std::span<const std::uint8_t> pk, const Digest& msg) {
    return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
}

// The intent digest is hashed again with SHA-256, and the signature is the compact 64-byte r
// followed by s.
bool verify_secp256k1(std::span<const std::uint8_t> sig, std::span<const std::uint8_t> pk, const Digest& msg) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature signature;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &key, pk.data(), pk.size())) return false;
    if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &signature, sig.data())) return false;
    const Digest hash = sha256(msg);
    // Refuses signatures whose s is in the upper half, as Sui does.
    return secp256k1_ecdsa_verify(secp256k1_context_static, &signature, hash.data(), &key) == 1;
}

// Builds a public key from the 33-byte point on prime256v1, turns the 64-byte r and s into DER
// because EVP verification takes DER, then verifies with SHA-256 over the intent digest.
bool verify_secp256r1(std::span<const std::uint8_t> sig, std::span<const std::uint8_t> pk, const Digest& msg) {
    char group[] = "prime256v1";
    std::vector<std::uint8_t> point(pk.begin(), pk.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* key_ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    bool ok = key_ctx != nullptr && EVP_PKEY_fromdata_init(key_ctx) == 1 &&
              EVP_PKEY_fromdata(key_ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(key_ctx);

    ECDSA_SIG* ecdsa = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(sig.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(sig.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only on success, so they are freed here otherwise.
    ok = ok && ecdsa != nullptr && ECDSA_SIG_set0(ecdsa, r, s) == 1;
    if (!ok) {
        BN_free(r);
        BN_free(s);
    }
    unsigned char* der = nullptr;
    const int der_len = ok ? i2d_ECDSA_SIG(ecdsa, &der) : -1;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ok = ok && der_len > 0 && md != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md, der, static_cast<size_t>(der_len), msg.data(), msg.size()) == 1;
    // Cleanup runs on every path; these OpenSSL free functions accept null, covering objects that
    // were never made.
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(ecdsa);
    EVP_PKEY_free(key);
    return ok;
}

// Checks one serialized signature; gives the signer's address when it holds.
std::optional<sui::SuiAddress> signer_of(std::span<const std::uint8_t> serialized, const Digest& intent_digest) {
    // Layout is a flag byte, 64 signature bytes, then the key: flag 0 (ed25519) has a 32-byte key
    // for 97 bytes in all, flags 1 (secp256k1) and 2 (secp256r1) have 33-byte keys for 98. The
    // address is BLAKE2b over the flag byte followed by the key.
    if (serialized.empty()) return std::nullopt;
    const std::uint8_t flag = serialized[0];
    const std::size_t pk_len = flag == 0 ? 32 : 33;
    if (flag > 2 || serialized.size() != 1 + 64 + pk_len) return std::nullopt;
    const auto sig = serialized.subspan(1, 64);
    const auto pk = serialized.subspan(65);
    const bool ok = flag == 0   ? verify_ed25519(sig, pk, intent_digest)
                    : flag == 1 ? verify_secp256k1(sig, pk, intent_digest)
                                : verify_secp256r1(sig, pk, intent_digest);
    if (!ok) return std::nullopt;
    return sui::SuiAddress(blake2b(serialized.first(1), pk));
}

Json rpc_error(int code, std::string message) { return Json{{"code", code}, {"message", std::move(message)}}; }

// A non-string param gives empty text for the digest lookup.
std::string digest_text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Defaults until a test sets them: an empty coin page and a success result whose empty digest
// execute() replaces.
FakeSuiNode::FakeSuiNode() : http_([this](const FakeRequest& r) { return handle(r); }) {
    coin_page_ = Json{{"data", Json::array()}, {"nextCursor", nullptr}, {"hasNextPage", false}};
    execution_result_ = Json{{"digest", ""}, {"effects", {{"messageVersion", "v1"}, {"status", {{"status", "success"}}}}}};
}

void FakeSuiNode::set_reference_gas_price(Json result) {
    std::lock_guard lock(mutex_);
    gas_price_ = std::move(result);
}

// The objectId must parse; data is wrapped as {"data": ...}, while put_object_result stores a
// whole result as given. A later put for the same id replaces the earlier one.
void FakeSuiNode::put_object(Json data) {
    const auto id = sui::ObjectID::parse(data.at("objectId").get<std::string>()).value();
    put_object_result(id, Json{{"data", std::move(data)}});
}

void FakeSuiNode::put_object_result(const sui::ObjectID& id, Json result) {
    std::lock_guard lock(mutex_);
    objects_[id] = std::move(result);
}

void FakeSuiNode::set_coin_page(Json result) {
    std::lock_guard lock(mutex_);
    coin_page_ = std::move(result);
}

void FakeSuiNode::set_execution_result(Json result) {
    std::lock_guard lock(mutex_);
    execution_result_ = std::move(result);
}

void FakeSuiNode::omit_object_changes_in_execution(bool omit) {
    std::lock_guard lock(mutex_);
    omit_changes_in_execution_ = omit;
}

void FakeSuiNode::set_reads_without_object_changes(std::size_t n) {
    std::lock_guard lock(mutex_);
    reads_without_changes_ = n;
}

void FakeSuiNode::set_read_hook(std::function<Json(std::size_t, Json)> hook) {
    std::lock_guard lock(mutex_);
    read_hook_ = std::move(hook);
}

void FakeSuiNode::fail_next(const std::string& method, int code, const std::string& message) {
    std::lock_guard lock(mutex_);
    // Failures queue per method and each is used by one request, first in first out; an
    // http_status of 0 means a JSON-RPC error, any other a bare HTTP reply.
    failures_[method].push_back({0, rpc_error(code, message)});
}

void FakeSuiNode::reject_next(const std::string& method, int status) {
    std::lock_guard lock(mutex_);
    failures_[method].push_back({status, nullptr});
}

std::vector<SuiRpcCall> FakeSuiNode::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeSuiNode::methods() const {
    std::vector<std::string> out;
    // Builds the list from a copy, without holding the lock.
    for (const auto& call : calls()) out.push_back(call.method);
    return out;
}

std::vector<SuiExecution> FakeSuiNode::executions() const {
    std::lock_guard lock(mutex_);
    return executions_;
}

FakeReply FakeSuiNode::handle(const FakeRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    // A batch (JSON array) or any non-object body is answered with 400 and not recorded.
    if (body.is_discarded() || !body.is_object()) return FakeReply{400, {}, "not JSON"};
    // The id is echoed as sent, null when absent.
    const Json id = body.value("id", Json());
    const std::string method = body.value("method", "");
    const Json params = body.contains("params") ? body["params"] : Json();

    Json result;
    Json error;
    {
        std::lock_guard lock(mutex_);
        // Every parsed request is recorded before queued failures are checked, so failed calls
        // also appear in calls().
        calls_.push_back({method, params});
        auto& queued = failures_[method];
        if (!queued.empty()) {
            Failure f = std::move(queued.front());
            queued.pop_front();
            // Returns before a JSON-RPC reply is built; the lock guard releases mutex_.
            if (f.http_status != 0) return FakeReply{f.http_status, {{"content-type", "text/plain"}}, "rejected"};
            error = std::move(f.error);
        } else if (method == "rpc.discover") {
            result = Json{{"openrpc", "1.2.6"},
                          {"info", {{"title", "Sui JSON-RPC"}, {"version", "1.61.2"}}},
                          {"methods", Json::array({{{"name", "suix_getReferenceGasPrice"}},
                                                   {{"name", "sui_getObject"}},
                                                   {{"name", "suix_getCoins"}},
                                                   {{"name", "sui_executeTransactionBlock"}},
                                                   {{"name", "sui_getTransactionBlock"}}})}};
        } else if (method == "suix_getReferenceGasPrice") {
            result = gas_price_;
        } else if (method == "sui_getObject") {
            // Only the first param is read; an unparsable or unknown id gives a result holding a
            // notExists error object, not a JSON-RPC error.
            auto object_id = sui::ObjectID::parse(params.at(0).get<std::string>());
            auto it = object_id ? objects_.find(*object_id) : objects_.end();
            result = it != objects_.end()
                         ? it->second
                         : Json{{"error", {{"code", "notExists"}, {"object_id", params.at(0)}}}};
        } else if (method == "suix_getCoins") {
            result = coin_page_;
        } else if (method == "sui_executeTransactionBlock") {
            result = execute(params, error);
        } else if (method == "sui_getTransactionBlock") {
            result = read_transaction(params, error);
        } else {
            error = rpc_error(-32601, fmt::format("Method not found: {}", method));
        }
    }
    Json reply{{"jsonrpc", "2.0"}, {"id", id}};
    // An error, from the queue or a handler, wins over any result.
    if (!error.is_null()) {
        reply["error"] = std::move(error);
    } else {
        reply["result"] = std::move(result);
    }
    return FakeReply{200, {{"content-type", "application/json"}}, reply.dump()};
}

Json FakeSuiNode::execute(const Json& params, Json& error) {
    SuiExecution execution;
    auto tx_bytes = base64_decode(params.at(0).get<std::string>());
    if (!tx_bytes) {
        error = rpc_error(-32602, "Invalid params: tx_bytes is not Base64");
        return nullptr;
    }
    execution.tx_bytes = std::move(*tx_bytes);
    constexpr std::string_view kDigestPrefix = "TransactionData::";
    // The digest is the Base58 of BLAKE2b over "TransactionData::" followed by the transaction
    // bytes.
    execution.digest = base58_encode(blake2b(as_bytes(kDigestPrefix), execution.tx_bytes));

    // Signatures cover a three-zero-byte intent prefix followed by the transaction bytes.
    const std::array<std::uint8_t, 3> intent{0, 0, 0};
    const Digest intent_digest = blake2b(intent, execution.tx_bytes);
    std::set<sui::SuiAddress> signers;
    bool all_valid = true;
    // A signature that is not Base64 makes the set invalid and is not stored; every decodable one
    // is stored, valid or not.
    for (const Json& text : params.at(1)) {
        auto sig = base64_decode(text.get<std::string>());
        if (!sig) {
            all_valid = false;
            continue;
        }
        execution.signatures.push_back(*sig);
        auto signer = signer_of(*sig, intent_digest);
        if (signer) {
            signers.insert(*signer);
        } else {
            all_valid = false;
        }
    }
    auto data = sui::decode_transaction_data(execution.tx_bytes);
    // When sender and gas owner are the same, the set holds one address, so one signature
    // suffices; any extra valid signer makes the sets differ.
    const std::set<sui::SuiAddress> required =
        data ? std::set<sui::SuiAddress>{data->sender, data->gas_data.owner} : std::set<sui::SuiAddress>{};
    execution.signatures_valid = data.has_value() && all_valid && signers == required;
    // Recorded before the checks below, so rejected executions also appear in executions().
    executions_.push_back(execution);

    if (!data) {
        error = rpc_error(-32602, fmt::format("Invalid params: {}", data.error().message()));
        return nullptr;
    }
    if (!execution.signatures_valid) {
        error = rpc_error(-32002, "Invalid user signature: signatures do not match the sender and the gas owner");
        return nullptr;
    }
    // Every transaction gets the same configured result apart from its digest.
    Json result = execution_result_;
    result["digest"] = execution.digest;
    // Stored before objectChanges may be dropped, so a later read still returns them.
    executed_[execution.digest] = result;
    if (omit_changes_in_execution_) result.erase("objectChanges");
    return result;
}

Json FakeSuiNode::read_transaction(const Json& params, Json& error) {
    auto it = executed_.find(digest_text(params.at(0)));
    if (it == executed_.end()) {
        error = rpc_error(-32602, "Could not find the referenced transaction");
        return nullptr;
    }
    Json result = it->second;
    // reads_ counts only lookups that found a transaction; with reads_without_changes_ = 2, reads
    // 0 and 1 lack objectChanges and read 2 onward has them.
    const std::size_t read = reads_++;
    if (read < reads_without_changes_) result.erase("objectChanges");
    // The hook gets the read index and the result and runs under mutex_.
    if (read_hook_) result = read_hook_(read, std::move(result));
    return result;
}

Json FakeSuiNode::package_object(const sui::ObjectID& id, std::uint64_t version,
                                 const std::map<std::string, std::vector<std::uint8_t>>& modules,
                                 Json type_origin_table, Json linkage_table) {
    // Each module's bytes become Base64 text under its name.
    Json module_map = Json::object();
    for (const auto& [name, bytes] : modules) module_map[name] = base64_encode(bytes);
    return Json{{"objectId", id.to_string()},
                {"version", std::to_string(version)},
                {"digest", "9nMaumViajC9nnW5y5jt4maUchLvU5d2xK7LPaXAsHn1"},
                {"type", "package"},
                {"owner", "Immutable"},
                {"previousTransaction", "CXV4PiwFx3mgRyppBPGr65n2BNC7rJpN5H4h6Y7BVxp7"},
                {"storageRebate", "0"},
                {"bcs",
                 {{"dataType", "package"},
                  {"id", id.to_string()},
                  {"version", std::to_string(version)},
                  {"moduleMap", std::move(module_map)},
                  {"typeOriginTable", std::move(type_origin_table)},
                  {"linkageTable", std::move(linkage_table)}}}};
}

namespace {

Json move_object(const sui::ObjectID& id, const std::string& type, std::uint64_t version, Json owner) {
    // bcsBytes holds only the id's bytes, and the digest is derived from the id, so each object
    // gets its own digest.
    const std::string bcs_bytes = base64_encode(id.bytes());
    return Json{{"objectId", id.to_string()},
                {"version", std::to_string(version)},
                {"digest", base58_encode(blake2b({}, id.bytes()))},
                {"type", type},
                {"owner", std::move(owner)},
                {"previousTransaction", "7mxtLwNFxPzvRkDEkxZZe5qsG6656m4bzEEkF6y4rXVY"},
                {"storageRebate", "1444000"},
                {"bcs",
                 {{"dataType", "moveObject"},
                  {"type", type},
                  {"hasPublicTransfer", false},
                  {"version", std::to_string(version)},
                  {"bcsBytes", bcs_bytes}}}};
}

}  // namespace

Json FakeSuiNode::shared_object(const sui::ObjectID& id, const std::string& type, std::uint64_t version,
                                std::uint64_t initial_shared_version) {
    return move_object(id, type, version,
                       Json{{"Shared", {{"initial_shared_version", std::to_string(initial_shared_version)}}}});
}

Json FakeSuiNode::address_owned_object(const sui::ObjectID& id, const std::string& type, std::uint64_t version,
                                       const sui::SuiAddress& owner) {
    return move_object(id, type, version, Json{{"AddressOwner", owner.to_string()}});
}

Json FakeSuiNode::coin_page(const std::vector<sui::ObjectRef>& coins) {
    Json data = Json::array();
    for (const auto& coin : coins) {
        // Each coin reports a fixed balance of 5000000000.
        data.push_back(Json{{"coinType", "0x2::sui::SUI"},
                            {"coinObjectId", coin.object_id.to_string()},
                            {"version", std::to_string(coin.version)},
                            {"digest", coin.digest.to_string()},
                            {"balance", "5000000000"},
                            {"previousTransaction", "BaULE3DEQEoLdsQYh6sqV5D1Y3W2x8Dv6ALLzdMvkTdB"}});
    }
    // nextCursor is the last coin's id, or null for no coins; hasNextPage is always false, so this
    // is always the final page.
    const Json cursor = coins.empty() ? Json() : Json(coins.back().object_id.to_string());
    return Json{{"data", std::move(data)}, {"nextCursor", cursor}, {"hasNextPage", false}};
}

}  // namespace tarvik::testing
