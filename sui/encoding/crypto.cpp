/*
 * Implements key handling and signing for three Sui signature schemes: Ed25519 through libsodium,
 * secp256k1 through libsecp256k1, and P-256 through OpenSSL big-number and point arithmetic, with
 * RFC 6979 nonces computed here. A KeyPair holds a 32-byte secret and its public key.
 * decode_keeper_key builds one from a bech32 "suiprivkey" text, and derive_sui_address hashes flag
 * and public key with BLAKE2b-256. sign_transaction_data signs the BLAKE2b digest of intent plus
 * BCS bytes and packs flag, signature and public key together. Intermediate copies of secret
 * material are wiped with sodium_memzero once they have been used.
 */
#include "sui/encoding/crypto.hpp"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <secp256k1.h>
#include <sodium.h>

#include "common/base64.hpp"
#include "common/bech32.hpp"

namespace sui {

namespace {

constexpr const char* kInvalidValue = "Invalid value was given to the function";
constexpr std::string_view kPrivateKeyHrp = "suiprivkey";
constexpr size_t kSecretLength = 32;

using Bytes32 = std::array<uint8_t, 32>;

void ensure_sodium() {
    // sodium_init runs once, through a thread-safe function-local static initializer; later calls
    // do nothing.
    static const int ready = sodium_init();
    (void)ready;
}

// ---- secp256k1 ---------------------------------------------------------------

const secp256k1_context* secp256k1_ctx() {
    // The context is built once and kept for the life of the process. The random seed changes only
    // its internal blinding, never the signatures.
    static secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        // Blinding against side channels; the signatures stay deterministic.
        ensure_sodium();
        unsigned char seed[32];
        randombytes_buf(seed, sizeof seed);
        const int randomized = secp256k1_context_randomize(c, seed);
        (void)randomized;  // without it signing is still correct
        sodium_memzero(seed, sizeof seed);
        return c;
    }();
    return ctx;
}

// ---- P-256 over OpenSSL ------------------------------------------------------

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnClearFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

// The order n of P-256, big-endian.
constexpr Bytes32 kP256Order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Returns true for an empty span.
bool is_zero(std::span<const uint8_t> v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

// For equal-length big-endian byte strings, lexicographic order matches numeric order, so this
// computes a < b.
bool less_than(std::span<const uint8_t, 32> a, const Bytes32& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// A P-256 private key or nonce must lie in [1, n-1].
bool valid_p256_scalar(std::span<const uint8_t, 32> d) { return !is_zero(d) && less_than(d, kP256Order); }

// a - b over 32 big-endian bytes, for a >= b.
Bytes32 subtract(std::span<const uint8_t, 32> a, const Bytes32& b) {
    Bytes32 out;
    int borrow = 0;
    // The loop walks from the last, least significant byte and carries the borrow upward: 0x0100 -
    // 0x0001 gives bytes 00 FF.
    for (std::size_t i = 32; i-- > 0;) {
        int d = int{a[i]} - int{b[i]} - borrow;
        borrow = d < 0;
        out[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
    }
    return out;
}

Bytes32 hmac_sha256(const Bytes32& key, std::initializer_list<std::span<const uint8_t>> parts) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    // Feeding the parts in order equals one HMAC over their concatenation. The state holds the
    // key, so it is wiped afterwards.
    for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
    Bytes32 out;
    crypto_auth_hmacsha256_final(&st, out.data());
    sodium_memzero(&st, sizeof st);
    return out;
}

// HMAC-DRBG of RFC 6979 section 3.2 with qlen = hlen = 256.
class P256NonceGenerator {
public:
    P256NonceGenerator(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> hash) {
        // bits2octets: the hash reduced modulo n (it is below 2n).
        Bytes32 h1;
        if (less_than(hash, kP256Order)) {
            std::copy(hash.begin(), hash.end(), h1.begin());
        } else {
            h1 = subtract(hash, kP256Order);
        }
        static constexpr uint8_t kZero[1] = {0x00};
        static constexpr uint8_t kOne[1] = {0x01};
        // Initial state is V all 0x01 and K all 0x00. Two rounds then mix V, a separator byte
        // (0x00, then 0x01), the secret and the reduced hash into K, and each round refreshes V
        // from the new K.
        v_.fill(0x01);
        k_.fill(0x00);
        k_ = hmac_sha256(k_, {v_, kZero, secret, h1});
        v_ = hmac_sha256(k_, {v_});
        k_ = hmac_sha256(k_, {v_, kOne, secret, h1});
        v_ = hmac_sha256(k_, {v_});
        sodium_memzero(h1.data(), h1.size());
    }
    ~P256NonceGenerator() {
        sodium_memzero(k_.data(), k_.size());
        sodium_memzero(v_.data(), v_.size());
    }
    P256NonceGenerator(const P256NonceGenerator&) = delete;
    P256NonceGenerator& operator=(const P256NonceGenerator&) = delete;

    // Each call yields the next candidate in [1, n-1].
    Bytes32 next() {
        static constexpr uint8_t kZero[1] = {0x00};
        // After the first call, K and V are advanced with the 0x00 separator, so successive calls
        // yield fresh candidates.
        if (!first_) {
            k_ = hmac_sha256(k_, {v_, kZero});
            v_ = hmac_sha256(k_, {v_});
        }
        first_ = false;
        for (;;) {
            // Because qlen equals hlen, one HMAC output is exactly one candidate. A candidate that
            // is zero or not below n is discarded, and the state is reseeded with 0x00 before the
            // next try.
            v_ = hmac_sha256(k_, {v_});
            if (valid_p256_scalar(v_)) return v_;
            k_ = hmac_sha256(k_, {v_, kZero});
            v_ = hmac_sha256(k_, {v_});
        }
    }

private:
    Bytes32 k_;
    Bytes32 v_;
    bool first_ = true;
};

struct P256 {
    // Each key derivation or signature builds its own group and secure BN_CTX. ok() must be
    // checked first, since either allocation can fail.
    GroupPtr group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
    BnCtxPtr ctx{BN_CTX_secure_new()};
    bool ok() const { return group && ctx; }
};

BnPtr bn_from(std::span<const uint8_t> bytes, bool secret) {
    // Secret numbers live in OpenSSL's secure heap and carry the constant-time flag; BnPtr clears
    // them before freeing.
    BnPtr bn(secret ? BN_secure_new() : BN_new());
    if (!bn || !BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get())) return nullptr;
    if (secret) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

tarvik::Result<std::vector<uint8_t>> p256_public_key(std::span<const uint8_t, 32> secret) {
    P256 c;
    if (!c.ok()) return tarvik::fail("P-256 setup failed");
    BnPtr d = bn_from(secret, true);
    PointPtr pub(EC_POINT_new(c.group.get()));
    // Thirty-three bytes hold a compressed point: one prefix byte and the 32-byte x coordinate.
    std::vector<uint8_t> out(33);
    // point2oct returns the length written, and anything other than 33 counts as failure.
    if (!d || !pub || !EC_POINT_mul(c.group.get(), pub.get(), d.get(), nullptr, nullptr, c.ctx.get()) ||
        EC_POINT_point2oct(c.group.get(), pub.get(), POINT_CONVERSION_COMPRESSED, out.data(), out.size(),
                           c.ctx.get()) != out.size()) {
        return tarvik::fail("P-256 public key derivation failed");
    }
    return out;
}

tarvik::Result<Signature> p256_sign(std::span<const uint8_t, 32> secret, const Bytes32& hash) {
    P256 c;
    if (!c.ok()) return tarvik::fail("P-256 setup failed");
    const BIGNUM* n = EC_GROUP_get0_order(c.group.get());
    BnPtr d = bn_from(secret, true);
    BnPtr e = bn_from(hash, false);
    // half = n >> 1 is the bound used below to keep s low.
    BnPtr half(BN_new());
    BnPtr r(BN_new());
    BnPtr s(BN_new());
    BnPtr x(BN_new());
    BnPtr kinv(BN_secure_new());
    PointPtr point(EC_POINT_new(c.group.get()));
    if (!n || !d || !e || !half || !r || !s || !x || !kinv || !point || !BN_rshift1(half.get(), n)) {
        return tarvik::fail("P-256 signing setup failed");
    }
    // The nonce sequence depends only on secret and hash, so the same message and key always give
    // the same signature.
    P256NonceGenerator nonces(secret, hash);
    for (;;) {
        Bytes32 k_bytes = nonces.next();
        BnPtr k = bn_from(k_bytes, true);
        // The byte copy of k is wiped as soon as the BIGNUM holds it.
        sodium_memzero(k_bytes.data(), k_bytes.size());
        if (!k || !EC_POINT_mul(c.group.get(), point.get(), k.get(), nullptr, nullptr, c.ctx.get()) ||
            !EC_POINT_get_affine_coordinates(c.group.get(), point.get(), x.get(), nullptr, c.ctx.get()) ||
            !BN_nnmod(r.get(), x.get(), n, c.ctx.get())) {
            return tarvik::fail("P-256 signing failed");
        }
        // An r or s of zero would make an invalid signature, so the next nonce is tried instead.
        if (BN_is_zero(r.get())) continue;
        // s = k^-1 (e + r d) mod n
        if (!BN_mod_inverse(kinv.get(), k.get(), n, c.ctx.get()) ||
            !BN_mod_mul(s.get(), r.get(), d.get(), n, c.ctx.get()) ||
            !BN_mod_add(s.get(), s.get(), e.get(), n, c.ctx.get()) ||
            !BN_mod_mul(s.get(), s.get(), kinv.get(), n, c.ctx.get())) {
            return tarvik::fail("P-256 signing failed");
        }
        if (BN_is_zero(s.get())) continue;
        // Any s above n/2 is replaced by n - s, which verifies equally well, so every returned
        // signature has the low-s form.
        if (BN_cmp(s.get(), half.get()) > 0 && !BN_sub(s.get(), n, s.get())) {
            return tarvik::fail("P-256 signing failed");
        }
        Signature sig;
        // r and s are each left-padded to 32 big-endian bytes, giving the 64-byte r‖s layout.
        if (BN_bn2binpad(r.get(), sig.data(), 32) != 32 || BN_bn2binpad(s.get(), sig.data() + 32, 32) != 32) {
            return tarvik::fail("P-256 signing failed");
        }
        return sig;
    }
}

Bytes32 sha256(std::span<const uint8_t> message) {
    Bytes32 out;
    crypto_hash_sha256(out.data(), message.data(), message.size());
    return out;
}

}  // namespace

// ---- KeyPair -----------------------------------------------------------------

tarvik::Result<KeyPair> KeyPair::from_secret(SignatureScheme scheme, std::span<const uint8_t> secret) {
    ensure_sodium();
    // Any secret length other than 32 is refused before the scheme is looked at.
    if (secret.size() != kSecretLength) return tarvik::fail(kInvalidValue);
    const std::span<const uint8_t, 32> seed(secret.data(), 32);
    // The raw 32 bytes are kept for every scheme. For Ed25519 they are the seed, and sign()
    // derives the expanded key again from them.
    tarvik::SecretBytes kept(secret);
    switch (scheme) {
        case SignatureScheme::ED25519: {
            std::vector<uint8_t> pk(crypto_sign_PUBLICKEYBYTES);
            tarvik::SecretBytes sk(crypto_sign_SECRETKEYBYTES);
            // Only pk is kept. The expanded secret in sk is dropped when the block ends.
            crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
            return KeyPair(scheme, std::move(kept), std::move(pk));
        }
        case SignatureScheme::Secp256k1: {
            const secp256k1_context* ctx = secp256k1_ctx();
            secp256k1_pubkey pub;
            // Refuses a secret that is zero or not below the curve order, and any key derivation
            // failure.
            if (!secp256k1_ec_seckey_verify(ctx, seed.data()) || !secp256k1_ec_pubkey_create(ctx, &pub, seed.data())) {
                return tarvik::fail(kInvalidValue);
            }
            std::vector<uint8_t> pk(33);
            size_t len = pk.size();
            // len starts at the buffer size, and the compressed form fills all 33 bytes.
            secp256k1_ec_pubkey_serialize(ctx, pk.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
            return KeyPair(scheme, std::move(kept), std::move(pk));
        }
        case SignatureScheme::Secp256r1: {
            if (!valid_p256_scalar(seed)) return tarvik::fail(kInvalidValue);
            auto pk = TARVIK_TRY(p256_public_key(seed));
            return KeyPair(scheme, std::move(kept), std::move(pk));
        }
        default:
            return tarvik::fail("Invalid flag byte");
    }
}

tarvik::Result<Signature> KeyPair::sign(std::span<const uint8_t> message) const {
    ensure_sodium();
    Signature sig{};
    const std::span<const uint8_t, 32> secret(secret_.data(), 32);
    switch (scheme_) {
        case SignatureScheme::ED25519: {
            // The expanded secret key is rebuilt from the seed for each signature and lives only
            // in SecretBytes for this call.
            tarvik::SecretBytes sk(crypto_sign_SECRETKEYBYTES);
            std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
            crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
            crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
            return sig;
        }
        case SignatureScheme::Secp256k1: {
            // Both ECDSA schemes sign the SHA-256 of the message. For transactions the message is
            // the 32-byte intent digest, so the digest is hashed once more here.
            const Bytes32 hash = sha256(message);
            secp256k1_ecdsa_signature s;
            // The default nonce function is RFC 6979, and the result has a low s.
            if (!secp256k1_ecdsa_sign(secp256k1_ctx(), &s, hash.data(), secret.data(), nullptr, nullptr)) {
                return tarvik::fail("secp256k1 signing failed");
            }
            secp256k1_ecdsa_signature_serialize_compact(secp256k1_ctx(), sig.data(), &s);
            return sig;
        }
        case SignatureScheme::Secp256r1:
            return p256_sign(secret, sha256(message));
        default:
            return tarvik::fail("Invalid flag byte");
    }
}

// ---- key text, address, digest --------------------------------------------------

tarvik::Result<KeyPair> decode_keeper_key(std::string_view text) {
    auto decoded = tarvik::bech32_decode(text);
    // Only the plain Bech32 variant with the "suiprivkey" prefix passes. Every refusal gives the
    // same generic text.
    if (!decoded || decoded->variant != tarvik::Bech32Variant::Bech32 || decoded->hrp != kPrivateKeyHrp) {
        if (decoded) sodium_memzero(decoded->data.data(), decoded->data.size());
        return tarvik::fail(kInvalidValue);
    }
    // Converts the 5-bit groups back to bytes without adding padding.
    auto converted = tarvik::convert_bits(decoded->data, 5, 8, false);
    sodium_memzero(decoded->data.data(), decoded->data.size());
    if (!converted) return tarvik::fail(kInvalidValue);
    // The payload is a flag byte followed by the secret; a 32-byte key therefore gives 33 bytes.
    const tarvik::SecretBytes payload(*converted);
    sodium_memzero(converted->data(), converted->size());

    if (payload.size() == 0) return tarvik::fail("Invalid length");
    const uint8_t flag = payload.data()[0];
    // Flags 0 to 2 continue. Flags 3 to 6 give "Invalid flag byte", and anything above 6 gives
    // "Invalid bytes".
    if (flag > 6) return tarvik::fail("Invalid bytes");
    if (flag > 2) return tarvik::fail("Invalid flag byte");
    // subspan(1) drops the flag byte, so only the secret reaches from_secret, which checks its
    // length.
    return KeyPair::from_secret(static_cast<SignatureScheme>(flag), payload.bytes().subspan(1));
}

SuiAddress derive_sui_address(const KeyPair& key) {
    crypto_generichash_state st;
    // Hashes to 32 bytes with BLAKE2b and no key. The input is the flag byte followed by the
    // public key: 33 bytes for Ed25519, 34 for the compressed ECDSA keys.
    crypto_generichash_init(&st, nullptr, 0, 32);
    const uint8_t flag = key.flag();
    crypto_generichash_update(&st, &flag, 1);
    crypto_generichash_update(&st, key.public_key().data(), key.public_key().size());
    SuiAddress::Bytes out;
    crypto_generichash_final(&st, out.data(), out.size());
    return SuiAddress(out);
}

tarvik::Result<std::array<uint8_t, 32>> intent_digest(const TransactionData& data) {
    // The hash covers the intent prefix followed by the BCS bytes, never the BCS bytes alone, and
    // any encoding error is passed up.
    const auto bcs = TARVIK_TRY(encode_transaction_data(data));
    static constexpr uint8_t kIntent[3] = {0, 0, 0};  // transaction data, version 0, Sui
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 32);
    crypto_generichash_update(&st, kIntent, sizeof kIntent);
    crypto_generichash_update(&st, bcs.data(), bcs.size());
    std::array<uint8_t, 32> out;
    crypto_generichash_final(&st, out.data(), out.size());
    return out;
}

// ---- serialized signatures ---------------------------------------------------

std::string SerializedSignature::to_base64() const { return tarvik::base64_encode(bytes_); }

tarvik::Result<SerializedSignature> sign_transaction_data(const TransactionData& data, const KeyPair& key) {
    const auto digest = TARVIK_TRY(intent_digest(data));
    const auto sig = TARVIK_TRY(key.sign(digest));
    std::vector<uint8_t> bytes;
    // The layout is flag ‖ 64-byte signature ‖ public key. That gives 97 bytes for Ed25519's
    // 32-byte key and 98 for a 33-byte compressed key, the lengths parse_serialized_signature
    // expects.
    bytes.reserve(1 + sig.size() + key.public_key().size());
    bytes.push_back(key.flag());
    bytes.insert(bytes.end(), sig.begin(), sig.end());
    bytes.insert(bytes.end(), key.public_key().begin(), key.public_key().end());
    return SerializedSignature(std::move(bytes));
}

tarvik::Result<SerializedSignature> parse_serialized_signature(std::span<const uint8_t> bytes) {
    // Only flags 0 to 2 are accepted, and each flag fixes the total length.
    if (bytes.empty() || bytes[0] > 2) return tarvik::fail(kInvalidValue);
    const size_t expected = bytes[0] == 0 ? 97 : 98;
    if (bytes.size() != expected) return tarvik::failf("Expected input of length exactly {}", expected);
    return SerializedSignature(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

namespace detail {

// Returns only the first candidate for a secret and hash, which is the nonce p256_sign tries
// first.
std::array<uint8_t, 32> rfc6979_p256_nonce(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> hash) {
    P256NonceGenerator gen(secret, hash);
    return gen.next();
}

}  // namespace detail

}  // namespace sui
