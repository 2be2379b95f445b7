#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sui/encoding/transaction.hpp"
#include "sui_vectors.hpp"

namespace sui {
namespace {

using json = nlohmann::ordered_json;
using testing::hex;
using testing::object_id;
using testing::u64;
using testing::vectors;

// Builds the value that a vector's neutral field form describes, independently
// of the decoder under test.
TypeInput type_input_from(const json& t) {
    const std::string type = t["type"];
    static const std::pair<const char*, TypeInput::Primitive> kPrimitives[] = {
        {"bool", TypeInput::Primitive::Bool}, {"u8", TypeInput::Primitive::U8},
        {"u16", TypeInput::Primitive::U16},   {"u32", TypeInput::Primitive::U32},
        {"u64", TypeInput::Primitive::U64},   {"u128", TypeInput::Primitive::U128},
        {"u256", TypeInput::Primitive::U256}, {"address", TypeInput::Primitive::Address},
        {"signer", TypeInput::Primitive::Signer},
    };
    for (const auto& [name, p] : kPrimitives) {
        if (type == name) return TypeInput::primitive(p);
    }
    if (type == "vector") return TypeInput::vector_of(type_input_from(t["element"]));
    if (type != "struct") throw std::runtime_error("unknown type " + type);
    StructInput s{object_id(t["address"]), t["module"], t["name"], {}};
    for (const auto& p : t["type_params"]) s.type_params.push_back(type_input_from(p));
    return TypeInput::struct_of(std::move(s));
}

ObjectRef object_ref_from(const json& o) {
    return ObjectRef{object_id(o["object_id"]), u64(o["version"]), ObjectDigest::parse(o["digest"].get<std::string>()).value()};
}

Argument argument_from(const json& a) {
    const std::string type = a["type"];
    if (type == "GasCoin") return Argument::gas_coin();
    if (type == "Input") return Argument::input(a["index"]);
    if (type == "Result") return Argument::result(a["index"]);
    if (type == "NestedResult") return Argument::nested_result(a["command"], a["result"]);
    throw std::runtime_error("unknown argument " + type);
}

std::vector<Argument> arguments_from(const json& list) {
    std::vector<Argument> out;
    for (const auto& a : list) out.push_back(argument_from(a));
    return out;
}

CallArg call_arg_from(const json& in) {
    if (in["type"] == "Pure") return Pure{hex(in["bytes_hex"])};
    const json& o = in["object"];
    if (o["type"] == "SharedObject") {
        return ObjectArg{SharedObject{object_id(o["object_id"]), u64(o["initial_shared_version"]),
                                      o["mutable"].get<bool>() ? SharedObjectMutability::Mutable
                                                               : SharedObjectMutability::Immutable}};
    }
    if (o["type"] == "ImmOrOwnedObject") return ObjectArg{ImmOrOwnedObject{object_ref_from(o)}};
    if (o["type"] == "Receiving") return ObjectArg{Receiving{object_ref_from(o)}};
    throw std::runtime_error("unknown object arg");
}

Command command_from(const json& c) {
    const std::string type = c["type"];
    if (type == "MoveCall") {
        ProgrammableMoveCall m{object_id(c["package"]), c["module"], c["function"], {}, arguments_from(c["arguments"])};
        for (const auto& t : c["type_arguments"]) m.type_arguments.push_back(type_input_from(t));
        return m;
    }
    if (type == "SplitCoins") return SplitCoins{argument_from(c["coin"]), arguments_from(c["amounts"])};
    if (type == "TransferObjects") return TransferObjects{arguments_from(c["objects"]), argument_from(c["address"])};
    if (type == "MergeCoins") return MergeCoins{argument_from(c["destination"]), arguments_from(c["sources"])};
    if (type == "MakeMoveVec") {
        MakeMoveVec m{std::nullopt, arguments_from(c["elements"])};
        if (!c["element_type"].is_null()) m.element_type = type_input_from(c["element_type"]);
        return m;
    }
    throw std::runtime_error("unknown command " + type);
}

std::optional<uint64_t> optional_u64(const json& v) {
    if (v.is_null()) return std::nullopt;
    return u64(v);
}

TransactionData transaction_from(const json& d) {
    ProgrammableTransaction ptb;
    for (const auto& in : d["kind"]["inputs"]) ptb.inputs.push_back(call_arg_from(in));
    for (const auto& c : d["kind"]["commands"]) ptb.commands.push_back(command_from(c));
    TransactionData tx{ptb, object_id(d["sender"]), {}, {}};
    const json& g = d["gas_data"];
    for (const auto& p : g["payment"]) tx.gas_data.payment.push_back(object_ref_from(p));
    tx.gas_data.owner = object_id(g["owner"]);
    tx.gas_data.price = u64(g["price"]);
    tx.gas_data.budget = u64(g["budget"]);
    const json& e = d["expiration"];
    if (e["type"] == "Epoch") {
        tx.expiration.value = TransactionExpiration::Epoch{u64(e["epoch"])};
    } else if (e["type"] == "ValidDuring") {
        TransactionExpiration::ValidDuring v;
        v.min_epoch = optional_u64(e["min_epoch"]);
        v.max_epoch = optional_u64(e["max_epoch"]);
        v.min_timestamp_seconds = optional_u64(e["min_timestamp_seconds"]);
        v.max_timestamp_seconds = optional_u64(e["max_timestamp_seconds"]);
        auto chain = hex(e["chain_hex"]);
        std::copy(chain.begin(), chain.end(), v.chain.begin());
        v.nonce = e["nonce"].get<uint32_t>();
        tx.expiration.value = v;
    }
    return tx;
}

TEST(TransactionData, GoldenVectorsEncodeAndDecode) {
    for (const auto& t : vectors()["transactions"]) {
        SCOPED_TRACE(t["name"].get<std::string>());
        const TransactionData expected = transaction_from(t["data"]);
        const std::vector<uint8_t> bcs = hex(t["bcs_hex"]);

        auto encoded = encode_transaction_data(expected);
        ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
        EXPECT_EQ(tarvik::hex_encode(*encoded), t["bcs_hex"].get<std::string>());

        auto decoded = decode_transaction_data(bcs);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_TRUE(*decoded == expected);

        auto with_trailing = hex(t["trailing_byte_case"]["bytes_hex"]);
        auto refused = decode_transaction_data(with_trailing);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), t["trailing_byte_case"]["expected_error"].get<std::string>());
    }
}

TEST(TransactionData, MalformedVectors) {
    for (const auto& m : vectors()["malformed_transactions"]) {
        SCOPED_TRACE(m["name"].get<std::string>());
        auto decoded = decode_transaction_data(hex(m["bytes_hex"]));
        if (m["must_decode"].get<bool>()) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
            // Reads back to the very same bytes.
            EXPECT_EQ(tarvik::hex_encode(encode_transaction_data(*decoded).value()), m["bytes_hex"].get<std::string>());
            continue;
        }
        ASSERT_FALSE(decoded.has_value());
        const std::string expected = m["expected_error"];
        // Where the vectors fix a text it must match; otherwise they describe the kind.
        if (expected.find("a decode error") != 0) {
            EXPECT_EQ(decoded.error().message(), expected);
        } else if (expected.find("unknown variant") != std::string::npos) {
            EXPECT_NE(decoded.error().message().find("unknown variant index"), std::string::npos)
                << decoded.error().message();
        } else if (expected.find("input ends early") != std::string::npos) {
            EXPECT_EQ(decoded.error().message(), "unexpected end of input");
        } else if (expected.find("option tag") != std::string::npos) {
            EXPECT_EQ(decoded.error().message(), "expected option tag (0 or 1), found 2");
        } else if (expected.find("sequence length") != std::string::npos) {
            EXPECT_EQ(decoded.error().message(), "exceeded max sequence length: 4294967295");
        }
    }
}

}  // namespace
}  // namespace sui
