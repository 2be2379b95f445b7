#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <sodium.h>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui_vectors.hpp"

namespace sui {
namespace {

using testing::hex;
using testing::key_named;
using testing::vectors;

std::string hex_of(std::span<const uint8_t> bytes) { return tarvik::hex_encode(bytes); }

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(KeeperKey, GoldenKeysGiveTheirPublicKeyAndAddress) {
    for (const auto& k : vectors()["keys"]) {
        SCOPED_TRACE(k["name"].get<std::string>());
        for (const char* field : {"private_key_text", "private_key_text_upper"}) {
            auto key = decode_keeper_key(k[field].get<std::string>());
            ASSERT_TRUE(key.has_value()) << field << ": " << key.error().message();
            EXPECT_EQ(key->flag(), k["flag"].get<int>());
            EXPECT_EQ(hex_of(key->public_key()), k["public_key_hex"].get<std::string>());
            EXPECT_EQ(derive_sui_address(*key).to_string(), k["address"].get<std::string>());
        }
        // The same key from its raw secret.
        auto raw = KeyPair::from_secret(static_cast<SignatureScheme>(k["flag"].get<int>()), hex(k["secret_hex"]));
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(hex_of(raw->public_key()), k["public_key_hex"].get<std::string>());
    }
}

TEST(KeeperKey, RefusedTexts) {
    for (const auto& b : vectors()["bad_keys"]) {
        SCOPED_TRACE(b["name"].get<std::string>());
        auto key = decode_keeper_key(b["text"].get<std::string>());
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().message(), b["expected_error"].get<std::string>());
    }
}

TEST(IntentDigest, GoldenTransactions) {
    for (const auto& t : vectors()["transactions"]) {
        SCOPED_TRACE(t["name"].get<std::string>());
        auto tx = decode_transaction_data(hex(t["bcs_hex"]));
        ASSERT_TRUE(tx.has_value());
        // The signed message is the BCS bytes behind three zero intent bytes.
        EXPECT_EQ("000000" + t["bcs_hex"].get<std::string>(), t["intent_message_hex"].get<std::string>());
        EXPECT_EQ(hex_of(intent_digest(*tx).value()), t["intent_digest_hex"].get<std::string>());
    }
}

TEST(SignTransactionData, GoldenSignaturesUnderAllSchemes) {
    size_t checked = 0;
    for (const auto& t : vectors()["transactions"]) {
        auto tx = decode_transaction_data(hex(t["bcs_hex"])).value();
        for (const auto& s : t["signatures"]) {
            SCOPED_TRACE(t["name"].get<std::string>() + " / " + s["key"].get<std::string>());
            auto key = decode_keeper_key(key_named(s["key"])["private_key_text"].get<std::string>()).value();
            auto sig = sign_transaction_data(tx, key);
            ASSERT_TRUE(sig.has_value()) << sig.error().message();
            EXPECT_EQ(hex_of(sig->bytes()), s["signature_hex"].get<std::string>());
            EXPECT_EQ(sig->to_base64(), s["signature_base64"].get<std::string>());
            EXPECT_EQ(sig->bytes().size(), s["length"].get<size_t>());
            EXPECT_EQ(static_cast<int>(sig->scheme()), key.flag());
            EXPECT_EQ(sig->signature().size(), 64u);
            EXPECT_EQ(hex_of(sig->public_key()), hex_of(key.public_key()));
            ++checked;
        }
    }
    EXPECT_EQ(checked, vectors()["verification"]["signatures"].get<size_t>());
}

TEST(SerializedSignature, ParseVectors) {
    for (const auto& v : vectors()["serialized_signatures"]) {
        SCOPED_TRACE(v["name"].get<std::string>());
        const auto bytes = hex(v["bytes_hex"]);
        EXPECT_EQ(tarvik::base64_decode(v["base64"].get<std::string>()).value(), bytes);
        auto sig = parse_serialized_signature(bytes);
        if (v["expected"] == "accepted") {
            ASSERT_TRUE(sig.has_value()) << sig.error().message();
            EXPECT_EQ(static_cast<int>(sig->scheme()), v["flag"].get<int>());
            EXPECT_EQ(hex_of(sig->signature()), v["signature_hex"].get<std::string>());
            EXPECT_EQ(hex_of(sig->public_key()), v["public_key_hex"].get<std::string>());
            EXPECT_EQ(sig->bytes(), bytes);
        } else {
            ASSERT_FALSE(sig.has_value());
            EXPECT_EQ(sig.error().message(), v["expected"].get<std::string>());
        }
    }
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, Rfc8032Vectors) {
    struct Case {
        const char *secret, *public_key, *message, *signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        auto key = KeyPair::from_secret(SignatureScheme::ED25519, tarvik::hex_decode(c.secret).value()).value();
        EXPECT_EQ(hex_of(key.public_key()), c.public_key);
        EXPECT_EQ(hex_of(key.sign(tarvik::hex_decode(c.message).value()).value()), c.signature);
    }
}

// RFC 6979 appendix A.2.5: P-256 with SHA-256.
TEST(Secp256r1, Rfc6979Vectors) {
    const auto secret = tarvik::hex_decode("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721").value();
    struct Case {
        const char *message, *k, *r, *s;
    };
    const Case cases[] = {
        {"sample", "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"test", "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    auto key = KeyPair::from_secret(SignatureScheme::Secp256r1, secret).value();
    // The RFC's public key U, compressed: Uy is odd.
    EXPECT_EQ(hex_of(key.public_key()), "0360fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");

    BIGNUM* n = nullptr;
    BIGNUM* half = BN_new();
    ASSERT_TRUE(BN_hex2bn(&n, "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"));
    ASSERT_TRUE(BN_rshift1(half, n));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::array<uint8_t, 32> hash;
        crypto_hash_sha256(hash.data(), reinterpret_cast<const uint8_t*>(c.message), std::strlen(c.message));
        EXPECT_EQ(hex_of(detail::rfc6979_p256_nonce(std::span<const uint8_t, 32>(secret.data(), 32), hash)), c.k);

        const auto sig = key.sign(bytes_of(c.message)).value();
        EXPECT_EQ(hex_of(std::span(sig).first(32)), c.r);
        // The RFC leaves s as it comes; Sui wants the lower of s and n - s.
        BIGNUM* s = nullptr;
        ASSERT_TRUE(BN_hex2bn(&s, c.s));
        if (BN_cmp(s, half) > 0) {
            ASSERT_TRUE(BN_sub(s, n, s));
        }
        std::array<uint8_t, 32> low_s;
        ASSERT_EQ(BN_bn2binpad(s, low_s.data(), 32), 32);
        EXPECT_EQ(hex_of(std::span(sig).last(32)), hex_of(low_s));
        BN_free(s);
    }
    BN_free(n);
    BN_free(half);
}

TEST(KeyPair, SecretsOutsideTheScalarRangeAreRefused) {
    const std::vector<uint8_t> zero(32, 0);
    const std::vector<uint8_t> short_secret(31, 1);
    for (auto scheme : {SignatureScheme::Secp256k1, SignatureScheme::Secp256r1}) {
        EXPECT_EQ(KeyPair::from_secret(scheme, zero).error().message(), "Invalid value was given to the function");
    }
    for (auto scheme : {SignatureScheme::ED25519, SignatureScheme::Secp256k1, SignatureScheme::Secp256r1}) {
        EXPECT_FALSE(KeyPair::from_secret(scheme, short_secret).has_value());
    }
}

}  // namespace
}  // namespace sui
