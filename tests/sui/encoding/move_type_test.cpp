/*
 * Tests parse_move_type and parse_type_input on the text forms of Move types. Each accepted text
 * must print a canonical form that parses back to an equal value. Each refused text must give
 * "Invalid Move type '<text>': " followed by a reason. The nesting and width limits are tested at
 * their bounds and one step past them.
 */
#include <gtest/gtest.h>

#include <string>

#include "sui/encoding/move_type.hpp"

namespace sui {
namespace {

using Kind = MoveTypeTag::Kind;

// Pads a short hex string to 64 digits: full("abc") gives 0x, 61 zeros, then abc. The input must
// have at most 64 digits.
std::string full(std::string_view short_hex) {
    return "0x" + std::string(64 - short_hex.size(), '0') + std::string(short_hex);
}

const std::string kPool = "0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877";

TEST(MoveType, AcceptedTextsAndTheirCanonicalForm) {
    // The cases show that whitespace including tabs and newlines is ignored, a trailing comma is
    // allowed, and hex letters are lowercased. Underscores may separate address digits, and a
    // decimal address such as 1_000 becomes 0x3e8. std, sui, sui_system, bridge and deepbook map
    // to fixed addresses.
    const std::pair<std::string, std::string> cases[] = {
        {"bool", "bool"},
        {"u8", "u8"},
        {"u16", "u16"},
        {"u32", "u32"},
        {"u64", "u64"},
        {"u128", "u128"},
        {"u256", "u256"},
        {"address", "address"},
        {"signer", "signer"},
        {"vector<u8>", "vector<u8>"},
        {" vector < vector<address> > ", "vector<vector<address>>"},
        {"\tvector<\r\nu8>\n", "vector<u8>"},
        {kPool + "::liquidity_pool::LIQUIDITY_POOL", kPool + "::liquidity_pool::LIQUIDITY_POOL"},
        {"0x2::coin::Coin<0x2::sui::SUI>", full("2") + "::coin::Coin<" + full("2") + "::sui::SUI>"},
        {"0x0000000000000000000000000000000000000000000000000000000000000002::coin::Coin<0x2::sui::SUI>",
         full("2") + "::coin::Coin<" + full("2") + "::sui::SUI>"},
        {"0x2::coin::Coin<0x2::sui::SUI,>", full("2") + "::coin::Coin<" + full("2") + "::sui::SUI>"},
        {"0x2 :: dynamic_field :: Field < u64 , vector<0xAbC::m::_T> >",
         full("2") + "::dynamic_field::Field<u64, vector<" + full("abc") + "::m::_T>>"},
        {"0x1_0::m::S", full("10") + "::m::S"},
        {"0x0::m::S", full("0") + "::m::S"},
        {"2::m::S", full("2") + "::m::S"},
        {"1_000::m::S", full("3e8") + "::m::S"},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639935::m::S",
         "0x" + std::string(64, 'f') + "::m::S"},
        {"std::string::String", full("1") + "::string::String"},
        {"sui::object::ID", full("2") + "::object::ID"},
        {"sui_system::staking_pool::StakedSui", full("3") + "::staking_pool::StakedSui"},
        {"bridge::b::B", full("b") + "::b::B"},
        {"deepbook::clob::Pool", full("dee9") + "::clob::Pool"},
        {"0x2::vector::u8", full("2") + "::vector::u8"},
        {"0x2::m::S<bool, u8, u16, u32, u64, u128, u256, address, signer>",
         full("2") + "::m::S<bool, u8, u16, u32, u64, u128, u256, address, signer>"},
    };
    for (const auto& [text, canonical] : cases) {
        SCOPED_TRACE(text);
        auto t = parse_move_type(text);
        ASSERT_TRUE(t.has_value()) << t.error().message();
        EXPECT_EQ(t->to_string(), canonical);
        // Parsing the canonical text again must give an equal value, so the canonical form loses
        // no information.
        auto again = parse_move_type(canonical);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *t);
    }
}

TEST(MoveType, StructureOfTheServiceTypeArgument) {
    auto t = parse_move_type(kPool + "::liquidity_pool::LIQUIDITY_POOL");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind, Kind::Struct);
    EXPECT_EQ(t->address.to_string(), kPool);
    EXPECT_EQ(t->module, "liquidity_pool");
    EXPECT_EQ(t->name, "LIQUIDITY_POOL");
    // A struct written without type arguments has an empty type_params list.
    EXPECT_TRUE(t->type_params.empty());

    auto coin = parse_move_type("0x2::coin::Coin<vector<u8>>");
    ASSERT_TRUE(coin.has_value());
    ASSERT_EQ(coin->type_params.size(), 1u);
    // Type arguments nest: Coin's one argument is a vector, and that vector's own argument is u8.
    EXPECT_EQ(coin->type_params[0].kind, Kind::Vector);
    ASSERT_EQ(coin->type_params[0].type_params.size(), 1u);
    EXPECT_EQ(coin->type_params[0].type_params[0].kind, Kind::U8);
}

TEST(MoveType, ConvertsToTheCallTypeInput) {
    using P = TypeInput::Primitive;
    const std::pair<const char*, P> primitives[] = {
        {"bool", P::Bool}, {"u8", P::U8},     {"u16", P::U16},         {"u32", P::U32},       {"u64", P::U64},
        {"u128", P::U128}, {"u256", P::U256}, {"address", P::Address}, {"signer", P::Signer},
    };
    // Each primitive keyword must map to the matching Primitive value.
    for (const auto& [text, p] : primitives) {
        auto t = parse_type_input(text);
        ASSERT_TRUE(t.has_value()) << text;
        EXPECT_EQ(*t, TypeInput::primitive(p)) << text;
    }

    const SuiAddress two = *ObjectID::parse("0x2");
    const SuiAddress pool = *ObjectID::parse(kPool);
    // The expected tree is built by hand, from the innermost LIQUIDITY_POOL outward through
    // Balance and the vectors.
    const TypeInput lp = TypeInput::struct_of({pool, "liquidity_pool", "LIQUIDITY_POOL", {}});
    const TypeInput balance = TypeInput::struct_of({two, "balance", "Balance", {lp}});
    const TypeInput expected = TypeInput::struct_of(
        {pool, "liquidity_pool", "Pair",
         {TypeInput::vector_of(balance), TypeInput::vector_of(TypeInput::vector_of(TypeInput::primitive(P::U64)))}});
    auto t = parse_type_input(kPool + "::liquidity_pool::Pair<vector<0x2::balance::Balance<" + kPool +
                              "::liquidity_pool::LIQUIDITY_POOL>>, vector<vector<u64>>>");
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(*t, expected);

    auto bad = parse_type_input(kPool + "::liquidity_pool::");
    ASSERT_FALSE(bad.has_value());
    // parse_type_input reports errors with the same prefix as parse_move_type.
    EXPECT_TRUE(bad.error().message().starts_with("Invalid Move type '")) << bad.error().message();
}

TEST(MoveType, RefusedTexts) {
    // 128 vector layers around u8 give 129 levels counting the u8 itself, one more than allowed.
    const std::string nested_129 = [] {
        std::string s = "u8";
        for (int i = 0; i < 128; ++i) s = "vector<" + s + ">";
        return s;
    }();
    // Dropping the outer "vector<" (7 characters) and the final '>' leaves 127 layers, which is
    // 128 levels, the maximum.
    const std::string nested_128 = nested_129.substr(7, nested_129.size() - 8);
    // S with 256 u8 arguments is 257 types counting S, one over the limit.
    std::string wide = "0x2::m::S<u8";
    for (int i = 0; i < 255; ++i) wide += ",u8";
    wide += ">";
    // 100000 '<' characters fail at the first one as "expected a type". 50000 "vector<" prefixes
    // fail on depth before the end of the text is reached.
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty type"},
        {"   ", "empty type"},
        {kPool + "::liquidity_pool::", "expected struct name, found end of text"},
        {kPool + "::liquidity_pool", "expected '::' after the module name"},
        {"0x2::coin", "expected '::' after the module name"},
        {"0x2", "expected '::' after the address"},
        {"0x2:coin::Coin", "unexpected ':'"},
        {"0x::m::S", "not followed by a hex digit"},
        {"0x_1::m::S", "not followed by a hex digit"},
        {"0X2::m::S", "expected '::' after the address"},
        {"0x" + std::string(65, '1') + "::m::S", "more than 64 hex digits"},
        {"115792089237316195423570985008687907853269984665640564039457584007913129639936::m::S",
         "does not fit in 256 bits"},
        {"foo::m::S", "unbound named address 'foo'"},
        {"Coin", "unbound named address 'Coin'"},
        {"0x2::1coin::Coin", "expected module name"},
        {"0x2::_::Coin", "'_' is not a valid module name"},
        {"0x2::coin::_", "'_' is not a valid struct name"},
        {"0x2::coin::Coin<>", "empty type argument list"},
        {"0x2::coin::Coin<u8", "expected ',' or '>', found end of text"},
        {"0x2::coin::Coin<u8,,u8>", "expected a type, found ','"},
        {"vector", "expected '<' after vector"},
        {"vector<>", "empty type argument list"},
        {"vector<u8, u64>", "exactly one type argument"},
        {"u8 u8", "expected end of token stream"},
        {"u8::m::S", "expected end of token stream"},
        {"0x2::coin::Coin>", "expected end of token stream"},
        {"&u8", "unexpected character '&'"},
        {"0x2::coin::Coin<0x2::sui::SUI>-", "unexpected character '-'"},
        {"0x2::m::Caf\xc3\xa9", "unexpected byte 0xc3 at offset 11"},
        {nested_129, "nesting deeper than 128"},
        {std::string(100000, '<'), "expected a type"},
        {[] {
             std::string s;
             for (int i = 0; i < 50000; ++i) s += "vector<";
             return s;
         }(),
         "nesting deeper than 128"},
        {wide, "more than 256 types"},
    };
    for (const auto& [text, reason] : cases) {
        // Traces and failure output are cut short because some inputs are tens of thousands of
        // characters long.
        SCOPED_TRACE(text.substr(0, 80));
        auto t = parse_move_type(text);
        ASSERT_FALSE(t.has_value()) << t->to_string();
        const std::string& message = t.error().message();
        // The message quotes the whole input text before the reason.
        EXPECT_TRUE(message.starts_with("Invalid Move type '" + text + "': ")) << message.substr(0, 200);
        EXPECT_NE(message.find(reason), std::string::npos) << message.substr(0, 200);
    }
    // The limits themselves are allowed.
    EXPECT_TRUE(parse_move_type(nested_128).has_value());
    // Removing the last ",u8>" (4 characters) leaves 255 arguments, which is 256 types with S.
    EXPECT_TRUE(parse_move_type(wide.substr(0, wide.size() - 4) + ">").has_value());  // 256 types
}

}  // namespace
}  // namespace sui
