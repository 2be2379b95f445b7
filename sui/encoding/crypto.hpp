#pragma once
// The keeper's key pair, Sui addresses, intent digests and serialized
// signatures.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"

namespace sui {

// Sui's signature flags; only the first three can sign here.
enum class SignatureScheme : uint8_t {
    ED25519 = 0,
    Secp256k1 = 1,
    Secp256r1 = 2,
    MultiSig = 3,
    BLS12381 = 4,
    ZkLogin = 5,
    Passkey = 6,
};

using Signature = std::array<uint8_t, 64>;

class KeyPair {
public:
    // `secret` must be 32 bytes, and for the ECDSA schemes a scalar in [1, n-1].
    static tarvik::Result<KeyPair> from_secret(SignatureScheme scheme, std::span<const uint8_t> secret);

    SignatureScheme scheme() const { return scheme_; }
    uint8_t flag() const { return static_cast<uint8_t>(scheme_); }
    // 32 bytes for Ed25519, a 33-byte compressed point otherwise.
    std::span<const uint8_t> public_key() const { return public_key_; }

    // Deterministic. Ed25519 signs the message itself; the ECDSA schemes sign
    // its SHA-256 with an RFC 6979 nonce and return r || s with s in the
    // lower half of the order.
    tarvik::Result<Signature> sign(std::span<const uint8_t> message) const;

private:
    KeyPair(SignatureScheme scheme, tarvik::SecretBytes secret, std::vector<uint8_t> public_key)
        : scheme_(scheme), secret_(std::move(secret)), public_key_(std::move(public_key)) {}

    SignatureScheme scheme_;
    tarvik::SecretBytes secret_;
    std::vector<uint8_t> public_key_;
};

// The Bech32 "suiprivkey1..." text: flag byte then the 32-byte secret.
tarvik::Result<KeyPair> decode_keeper_key(std::string_view text);

// Blake2b-256 of the flag byte and the public key.
SuiAddress derive_sui_address(const KeyPair& key);

// Blake2b-256 of the intent (scope 0, version 0, app 0) and the BCS bytes.
tarvik::Result<std::array<uint8_t, 32>> intent_digest(const TransactionData& data);

// Flag || 64-byte signature || public key: 97 bytes for Ed25519, 98 for the
// ECDSA schemes. Not checked cryptographically.
class SerializedSignature {
public:
    SignatureScheme scheme() const { return static_cast<SignatureScheme>(bytes_[0]); }
    std::span<const uint8_t> signature() const { return std::span(bytes_).subspan(1, 64); }
    std::span<const uint8_t> public_key() const { return std::span(bytes_).subspan(65); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::string to_base64() const;

    friend bool operator==(const SerializedSignature&, const SerializedSignature&) = default;

private:
    explicit SerializedSignature(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    friend tarvik::Result<SerializedSignature> parse_serialized_signature(std::span<const uint8_t> bytes);
    friend tarvik::Result<SerializedSignature> sign_transaction_data(const TransactionData& data, const KeyPair& key);

    std::vector<uint8_t> bytes_;
};

// The keeper's signature over the transaction's intent digest. Fails only if
// the transaction cannot be encoded.
tarvik::Result<SerializedSignature> sign_transaction_data(const TransactionData& data, const KeyPair& key);

tarvik::Result<SerializedSignature> parse_serialized_signature(std::span<const uint8_t> bytes);

namespace detail {

// The first RFC 6979 nonce (HMAC-SHA-256) for P-256, given the secret scalar
// and the 32-byte message hash.
std::array<uint8_t, 32> rfc6979_p256_nonce(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> hash);

}  // namespace detail

}  // namespace sui
