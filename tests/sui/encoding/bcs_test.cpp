#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.hpp"
#include "sui/encoding/bcs.hpp"
#include "sui/encoding/transaction.hpp"
#include "sui_vectors.hpp"

namespace sui {
namespace {

using testing::hex;
using testing::vectors;

std::vector<uint8_t> h(std::string_view s) { return tarvik::hex_decode(s).value(); }

TEST(Bcs, Uleb128) {
    struct Case {
        const char* bytes;
        uint32_t value;
        const char* error;
    };
    const Case cases[] = {
        {"00", 0, nullptr},
        {"7f", 127, nullptr},
        {"8001", 128, nullptr},
        {"ffffffff0f", 4294967295u, nullptr},
        {"8000", 0, "ULEB128 encoding was not minimal in size"},
        {"ff00", 0, "ULEB128 encoding was not minimal in size"},
        {"8080808010", 0, "ULEB128-encoded integer did not fit in the target size"},
        {"ffffffff1f", 0, "ULEB128-encoded integer did not fit in the target size"},
        {"8080808080", 0, "ULEB128-encoded integer did not fit in the target size"},
        {"80", 0, "unexpected end of input"},
        {"", 0, "unexpected end of input"},
    };
    for (const auto& c : cases) {
        const auto input = h(c.bytes);
        bcs::Reader r(input);
        auto v = r.uleb128();
        if (c.error) {
            ASSERT_FALSE(v.has_value()) << c.bytes;
            EXPECT_EQ(v.error().message(), c.error) << c.bytes;
        } else {
            ASSERT_TRUE(v.has_value()) << c.bytes;
            EXPECT_EQ(*v, c.value);
            EXPECT_TRUE(r.finish().has_value());
            bcs::Writer w;
            w.uleb128(c.value);
            EXPECT_EQ(tarvik::hex_encode(std::move(w).finish().value()), c.bytes);
        }
    }
}

TEST(Bcs, ReaderRefusals) {
    EXPECT_EQ(bcs::Reader(h("02")).boolean().error().message(), "expected boolean (0 or 1), found 2");
    EXPECT_EQ(bcs::Reader(h("02")).option_tag().error().message(), "expected option tag (0 or 1), found 2");
    EXPECT_EQ(bcs::Reader(h("8080808008")).length().error().message(), "exceeded max sequence length: 2147483648");
    // A huge declared length over a short input fails without allocating for it.
    EXPECT_EQ(bcs::Reader(h("ffffffff0700")).bytes().error().message(), "unexpected end of input");
    EXPECT_EQ(bcs::Reader(h("0100")).u16().value(), 1);
    EXPECT_EQ(bcs::Reader(h("010000")).u32().error().message(), "unexpected end of input");
    EXPECT_EQ(bcs::Reader(h("0100000000000080")).u64().value(), 0x8000000000000001ull);

    const char* bad_utf8[] = {"01ff", "02c0af", "03eda080", "04f4908080", "01c3"};
    for (const char* s : bad_utf8) {
        EXPECT_EQ(bcs::Reader(h(s)).string().error().message(), "malformed utf8") << s;
    }
    EXPECT_EQ(bcs::Reader(h("04f09f9880")).string().value(), "\xf0\x9f\x98\x80");
}

// Every kind of input and command the protocol defines, beyond those in the
// golden vectors.
TransactionData every_variant() {
    const ObjectID a = ObjectID::parse("0xa").value();
    const ObjectID b = ObjectID::parse("0xb").value();
    ProgrammableTransaction ptb;
    ptb.inputs.push_back(Pure{{1, 2, 3}});
    ptb.inputs.push_back(ObjectArg{SharedObject{a, 7, SharedObjectMutability::NonExclusiveWrite}});
    ptb.inputs.push_back(FundsWithdrawal{std::nullopt, TypeInput::primitive(TypeInput::Primitive::U64),
                                         FundsWithdrawal::From::Sponsor});
    ptb.inputs.push_back(FundsWithdrawal{500, TypeInput::struct_of(StructInput{b, "sui", "SUI", {}}),
                                         FundsWithdrawal::From::Sender});
    ptb.commands.push_back(Publish{{{0xa1, 0x1c}, {}}, {a, b}});
    ptb.commands.push_back(Upgrade{{{0xa1}}, {a}, b, Argument::result(0)});
    ptb.commands.push_back(MakeMoveVec{std::nullopt, {Argument::input(0), Argument::nested_result(1, 65535)}});
    ptb.commands.push_back(TransferObjects{{}, Argument::gas_coin()});
    TransactionData tx{ptb, a, GasData{{}, b, 1, 2}, {}};
    tx.expiration.value = TransactionExpiration::ValidDuring{std::nullopt, 1, 2, std::nullopt, {}, 9};
    return tx;
}

TEST(TransactionData, EveryVariantRoundTrips) {
    const TransactionData tx = every_variant();
    auto bytes = encode_transaction_data(tx);
    ASSERT_TRUE(bytes.has_value());
    auto back = decode_transaction_data(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_TRUE(*back == tx);

    TransactionData changed = tx;
    std::get<Upgrade>(std::get<ProgrammableTransaction>(changed.kind).commands[1]).ticket = Argument::result(1);
    EXPECT_FALSE(changed == tx);
}

TEST(TransactionData, SystemKindsAreRefusedByName) {
    auto bytes = hex(vectors()["transactions"][0]["bcs_hex"]);
    bytes[1] = 1;
    auto decoded = decode_transaction_data(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(),
              "unsupported TransactionKind ChangeEpoch (variant index 1): only programmable transactions are read");
}

TEST(TransactionData, NestingLimitHoldsBothWays) {
    // vector<vector<...<u8>>> nested far past the limit: refused, with no deep recursion.
    TransactionData tx = every_variant();
    TypeInput deep = TypeInput::primitive(TypeInput::Primitive::U8);
    for (int i = 0; i < 600; ++i) deep = TypeInput::vector_of(std::move(deep));
    std::get<ProgrammableTransaction>(tx.kind).commands.push_back(MakeMoveVec{deep, {}});
    auto encoded = encode_transaction_data(tx);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().message(), "exceeded max container depth while entering: TypeInput");

    // The same shape in bytes, a million levels deep.
    auto prefix = encode_transaction_data(every_variant()).value();
    std::vector<uint8_t> bytes(prefix.begin(), prefix.begin() + 2);  // variant, kind
    bytes.insert(bytes.end(), {0x00, 0x01, 0x05, 0x01});             // no inputs; one MakeMoveVec with a type
    bytes.insert(bytes.end(), 1'000'000, 0x06);
    bytes.push_back(0x01);
    auto decoded = decode_transaction_data(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "exceeded max container depth while entering: TypeInput");
}

// Canonical encoding: whatever decodes re-encodes to the very same bytes, and
// no corruption of a valid transaction crashes the decoder.
TEST(TransactionData, EverySingleByteCorruptionIsCanonicalOrRefused) {
    for (const auto& t : vectors()["transactions"]) {
        const auto original = hex(t["bcs_hex"]);
        for (size_t i = 0; i < original.size(); ++i) {
            for (uint8_t v : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
                auto bytes = original;
                bytes[i] = v;
                auto decoded = decode_transaction_data(bytes);
                if (!decoded) continue;
                auto again = encode_transaction_data(*decoded);
                ASSERT_TRUE(again.has_value());
                ASSERT_EQ(*again, bytes) << t["name"] << " byte " << i << " = " << int{v};
            }
        }
    }
}

}  // namespace
}  // namespace sui
