/*
 * Checks CompiledModule::deserialize against Move bytecode fixtures and against small modules
 * assembled in this file. The fixture tests read the liquidity_pool module in two binary versions,
 * compare each function's parameter texts, argument count and flags, and then classify parameters
 * for building call arguments. Mutation tests patch bytes of liquidity_pool.mv at fixed offsets
 * and expect a message prefixed "Invalid Move module: ". The truncation and corruption sweeps only
 * require a refusal or a module that can be read. The uleb, build_module and
 * module_with_parameters helpers write the header, table directory and tables from scratch to
 * probe version gates and signature limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sui/encoding/move_binary.hpp"
#include "support/fixtures.hpp"

namespace sui {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = MoveSignatureType::Kind;

// Fixtures for these tests live under the move/ directory of the shared fixture tree.
Bytes fixture(const std::string& name) { return tarvik::testing::read_fixture_bytes("move/" + name); }

// Addresses are kept in full 64-digit form because to_string writes them padded that way, as every
// expected text below shows.
const std::string kPool = "0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877";
const std::string kInbox = "0x20c1d93815a376a15b8b941b20e4e77772d030ee94653542e97bd7a6212a47d8";
const std::string kTwo = "0x0000000000000000000000000000000000000000000000000000000000000002";

// Turning the types into text lets a whole parameter list be compared in one EXPECT_EQ and print
// readable differences on failure.
std::vector<std::string> texts(const std::vector<MoveSignatureType>& types) {
    std::vector<std::string> out;
    for (const auto& t : types) out.push_back(t.to_string());
    return out;
}

// The same module in both binary versions that Sui publishes.
TEST(CompiledModule, ReadsEveryFunctionOfTheLiquidityPoolModule) {
    // argument_count is one less than the number of parameters exactly when the last parameter is
    // a TxContext reference: create_sweep_account has 4 parameters and 3 arguments, while
    // share_bank has 1 of each.
    struct Expected {
        std::string name;
        std::vector<std::string> parameters;
        size_t argument_count;
        size_t type_parameters;
        bool is_entry;
    };
    const std::string bank = kPool + "::liquidity_pool::Bank";
    const std::string bridge = kInbox + "::inbox::InboxBridge";
    const std::string clock = kTwo + "::clock::Clock";
    const std::string ctx = kTwo + "::tx_context::TxContext";
    const Expected expected[] = {
        {"create_sweep_account", {"&mut " + bank, "&mut " + bridge, "&" + clock, "&mut " + ctx}, 3, 1, false},
        {"create_with_four_objects",
         {"&mut " + bank, "&mut " + bridge, "&" + kPool + "::liquidity_pool::SweepAccount", "&" + clock, "&mut " + ctx},
         4, 0, false},
        {"set_limits", {"&mut " + bank, "u64", "vector<u8>", "&" + ctx}, 3, 0, true},
        {"receive_account",
         {"&mut " + bank, kTwo + "::transfer::Receiving<" + kPool + "::liquidity_pool::SweepAccount>", "&mut " + ctx},
         2, 0, false},
        {"share_bank", {bank}, 1, 0, false},
    };
    // Both files must yield identical functions. Only the version number read from the header
    // differs, 7 against 6.
    for (const auto& [file, version] : {std::pair{"liquidity_pool.mv", 7u}, std::pair{"liquidity_pool_v6.mv", 6u}}) {
        SCOPED_TRACE(file);
        auto module = CompiledModule::deserialize(fixture(file));
        ASSERT_TRUE(module.has_value()) << module.error().message();
        EXPECT_EQ(module->version(), version);
        EXPECT_EQ(module->name(), "liquidity_pool");
        EXPECT_EQ(module->address().to_string(), kPool);
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            auto f = module->find_function(e.name);
            ASSERT_TRUE(f.has_value());
            EXPECT_EQ(f->name, e.name);
            EXPECT_EQ(texts(f->parameters), e.parameters);
            // None of the listed functions returns a value, so every returns list is empty.
            EXPECT_TRUE(f->returns.empty());
            EXPECT_EQ(f->argument_count(), e.argument_count);
            EXPECT_EQ(f->type_parameter_count, e.type_parameters);
            EXPECT_EQ(f->is_entry, e.is_entry);
            EXPECT_EQ(f->visibility, MoveVisibility::Public);
        }
    }
}

TEST(CompiledModule, ClassifiesParametersForCallArguments) {
    auto module = CompiledModule::deserialize(fixture("liquidity_pool.mv"));
    ASSERT_TRUE(module.has_value());

    auto create = module->resolve_function("create_sweep_account");
    ASSERT_TRUE(create.has_value());
    const auto& p = create->parameters;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].kind, Kind::MutableReference);
    // dereferenced() strips the reference so that the name and module of the underlying datatype
    // can be read.
    EXPECT_EQ(p[0].dereferenced().datatype.name, "Bank");
    EXPECT_EQ(p[2].kind, Kind::Reference);
    EXPECT_EQ(p[2].dereferenced().datatype.module, "clock");
    // is_tx_context holds for a reference to TxContext, whether mutable or not, and never for a
    // Bank reference.
    EXPECT_FALSE(p[0].is_tx_context());
    EXPECT_TRUE(p[3].is_tx_context());
    EXPECT_FALSE(p[3].dereferenced().is_tx_context());  // only behind a reference

    auto limits = module->resolve_function("set_limits");
    ASSERT_TRUE(limits.has_value());
    EXPECT_TRUE(limits->parameters[1].is_primitive());
    EXPECT_EQ(limits->parameters[2].kind, Kind::Vector);
    EXPECT_FALSE(limits->parameters[2].is_primitive());
    // children holds the type arguments. The vector's u8 element is primitive even though the
    // vector itself is not.
    EXPECT_TRUE(limits->parameters[2].children.at(0).is_primitive());
    EXPECT_TRUE(limits->parameters[3].is_tx_context());  // immutable reference counts too

    auto receive = module->resolve_function("receive_account");
    ASSERT_TRUE(receive.has_value());
    // Only the transfer::Receiving wrapper counts as receiving. A mutable reference to Bank does
    // not.
    EXPECT_TRUE(receive->parameters[1].is_receiving());
    EXPECT_FALSE(receive->parameters[0].is_receiving());

    auto share = module->resolve_function("share_bank");
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(share->parameters[0].kind, Kind::Datatype);  // by value
    EXPECT_FALSE(share->parameters[0].is_tx_context());
}

// Lookup covers only functions the module defines, matches names exactly and case-sensitively, and
// find_function and resolve_function must agree on every name.
TEST(CompiledModule, FindsOnlyFunctionsDefinedInTheModule) {
    auto module = CompiledModule::deserialize(fixture("liquidity_pool.mv"));
    ASSERT_TRUE(module.has_value());
    // "new" and "share_object" have handles here but are defined in 0x2.
    for (const char* name : {"missing", "new", "share_object", "Create_sweep_account", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(module->find_function(name).has_value());
        auto r = module->resolve_function(name);
        ASSERT_FALSE(r.has_value());
        // The name is inserted verbatim, so the empty name gives a message with two spaces between
        // "function" and "in".
        EXPECT_EQ(r.error().message(), fmt::format("Could not resolve function {} in module liquidity_pool", name));
    }
}

// A version 6 module with constants, generic calls, native-free code and a
// private init; addresses 0x0, 0x1 and 0x2.
TEST(CompiledModule, ReadsTheCoinTemplateModule) {
    auto module = CompiledModule::deserialize(fixture("template_v6.mv"));
    ASSERT_TRUE(module.has_value()) << module.error().message();
    EXPECT_EQ(module->version(), 6u);
    EXPECT_EQ(module->name(), "template");
    // A default SuiAddress must equal the module address, and the init parameter text below is
    // expected to print that same address in full.
    EXPECT_EQ(module->address(), SuiAddress());
    auto init = module->find_function("init");
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(texts(init->parameters),
              (std::vector<std::string>{"0x0000000000000000000000000000000000000000000000000000000000000000::template::TEMPLATE",
                                        "&mut " + kTwo + "::tx_context::TxContext"}));
    // Private visibility and an argument count of 1 for two parameters show that the trailing &mut
    // TxContext is left out of the count.
    EXPECT_EQ(init->visibility, MoveVisibility::Private);
    EXPECT_EQ(init->argument_count(), 1u);
    // A name that is not among this module's own definitions gives no function, as in the test
    // above.
    EXPECT_FALSE(module->find_function("create_currency").has_value());
}

// ---- refused modules ----

// Offsets into liquidity_pool.mv: the directory starts at 9, the tables at 41.
constexpr size_t kTables = 41;
// These are positions of single bytes inside the signature, identifier and function definition
// tables, counted from kTables. set() reports them if the fixture is ever regenerated.
constexpr size_t kSignatures = kTables + 0x57;
constexpr size_t kIdentifiersAt = kTables + 0x9b;
constexpr size_t kFunctionDefs = kTables + 513;

// apply edits a copy of the fixture. message only needs to occur somewhere in the error text.
struct Mutation {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string message;  // a part of the expected message
};

// The returned edit first checks that the byte still holds `was`. A fatal assert inside the lambda
// returns only from the lambda, so the byte stays unchanged and the expectations on the error
// report the mismatch.
std::function<void(Bytes&)> set(size_t at, uint8_t was, uint8_t value) {
    return [=](Bytes& b) {
        ASSERT_EQ(b.at(at), was) << "fixture offset " << at << " moved";
        b[at] = value;
    };
}

TEST(CompiledModule, RefusesMalformedModules) {
    // The table count is a ULEB128 value at offset 8. 0x89 then 0x00 encodes 9 in two bytes where
    // one suffices. 0x80 then 0x02 encodes 256. 0xff plus eight more 0xff and a final 0x02 gives
    // ten bytes whose last sets bit 64. The last byte of the file is the self module handle index,
    // so setting it to 6 points past the handles.
    const Mutation mutations[] = {
        {"bad magic", set(3, 0x0b, 0x0c), "bad magic"},
        {"test build magic", [](Bytes& b) { b[0] = 0xDE; b[1] = 0xAD; b[2] = 0xC0; b[3] = 0xDE; }, "unpublishable"},
        {"not a module", [](Bytes& b) { b.assign({'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'}); },
         "bad magic"},
        {"empty", [](Bytes& b) { b.clear(); }, "bad magic"},
        {"version 99", set(4, 0x07, 0x63), "unknown binary version 99"},
        {"version 7 without flavor", set(7, 0x05, 0x00), "unknown binary version 7"},
        {"version 7 with another flavor", set(7, 0x05, 0x06), "unknown binary version 7"},
        {"version 0", [](Bytes& b) { b[4] = b[5] = b[6] = b[7] = 0; }, "unknown binary version 0"},
        {"table count not canonical", [](Bytes& b) { b[8] = 0x89; b.insert(b.begin() + 9, 0x00); }, "canonical"},
        {"table count of 11 bytes", [](Bytes& b) { b[8] = 0x80; b.insert(b.begin() + 9, 10, 0x80); },
         "header: table count is longer than 10 bytes"},
        {"table count beyond 64 bits",
         [](Bytes& b) { b[8] = 0xff; b.insert(b.begin() + 9, 8, 0xff); b.insert(b.begin() + 17, 0x02); },
         "header: table count overflows 64 bits"},
        {"table count 256", [](Bytes& b) { b[8] = 0x80; b.insert(b.begin() + 9, 0x02); },
         "header: table count 256 exceeds the maximum 255"},
        {"table kind 0x09", set(9, 0x01, 0x09), "unknown table type 0x09"},
        {"duplicate table", set(12, 0x02, 0x01), "duplicate table"},
        {"empty table", set(11, 0x0c, 0x00), "empty table"},
        {"gap before the first table", set(10, 0x00, 0x01), "gap"},
        {"metadata table", set(9, 0x01, 0x10), "metadata"},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }, "1 trailing bytes"},
        {"self handle out of bounds", [](Bytes& b) { b.back() = 6; }, "self module handle index 6 out of bounds"},
        {"first 40 bytes", [](Bytes& b) { b.resize(40); }, "unexpected end"},
        {"tables cut short", [](Bytes& b) { b.pop_back(); b.pop_back(); }, "do not fit"},
        {"identifier starts with a digit", set(kIdentifiersAt + 1, 'B', '1'), "invalid identifier"},
        {"identifier not ASCII", set(kIdentifiersAt + 1, 'B', 0xC3), "invalid identifier"},
        {"unknown type tag", set(kSignatures + 2, 0x07, 0x10), "unknown serialized type 0x10"},
        {"datatype handle out of bounds", set(kSignatures + 4, 0x00, 0x20), "datatype handle index 32 out of bounds"},
        {"generic datatype without arguments", set(kSignatures + 4, 0x00, 0x04),
         "datatype handle 4 takes 1 type arguments, given 0"},
        {"unknown opcode", set(kFunctionDefs + 6, 0x0b, 0x00), "unknown opcode 0x00"},
        {"global storage opcode", set(kFunctionDefs + 6, 0x0b, 0x29), "global storage"},
        {"local index out of bounds", set(kFunctionDefs + 7, 0x03, 0x04), "local index 4 out of bounds"},
        {"call of a missing handle", set(kFunctionDefs + 9, 0x05, 0x07), "function handle index 7 out of bounds"},
        {"visibility script in version 7", set(kFunctionDefs + 1, 0x01, 0x02), "invalid visibility"},
        {"unknown function flag", set(kFunctionDefs + 2, 0x00, 0x08), "invalid function flags"},
        {"acquires list", set(kFunctionDefs + 3, 0x00, 0x01), "acquires"},
    };
    const Bytes original = fixture("liquidity_pool.mv");
    // The unmodified fixture must parse; otherwise every refusal below would prove nothing.
    ASSERT_TRUE(CompiledModule::deserialize(original).has_value());
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.name);
        // Each mutation starts from a fresh copy so that edits never pile up.
        Bytes bytes = original;
        m.apply(bytes);
        auto r = CompiledModule::deserialize(bytes);
        ASSERT_FALSE(r.has_value());
        // Every refusal shares this prefix, and the specific reason follows it.
        EXPECT_TRUE(r.error().message().starts_with("Invalid Move module: ")) << r.error().message();
        EXPECT_NE(r.error().message().find(m.message), std::string::npos) << r.error().message();
    }
}

TEST(CompiledModule, EveryTruncationIsRefused) {
    const Bytes original = fixture("liquidity_pool.mv");
    // Every strict prefix, from the empty one up to one byte short of the file, must be refused.
    for (size_t n = 0; n < original.size(); ++n) {
        // The span views the first n bytes without copying, so a read past n goes outside the
        // prefix.
        auto r = CompiledModule::deserialize(std::span(original.data(), n));
        EXPECT_FALSE(r.has_value()) << "prefix of " << n << " bytes";
    }
}

// Any single corrupted byte ends in an error or in a module whose functions
// can all be read; it never reads outside the module (checked under the
// sanitizer build).
TEST(CompiledModule, SurvivesEverySingleByteCorruption) {
    const Bytes original = fixture("liquidity_pool.mv");
    const char* names[] = {"create_sweep_account", "create_with_four_objects", "set_limits", "receive_account",
                           "share_bank"};
    // Each offset gets six values: 0x00, 0x01, 0x7f, 0x80 and 0xff, around the ULEB continuation
    // bit, and the original byte plus one, which wraps 0xff to 0x00.
    for (size_t at = 0; at < original.size(); ++at) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff},
                              static_cast<uint8_t>(original[at] + 1)}) {
            Bytes bytes = original;
            bytes[at] = value;
            auto module = CompiledModule::deserialize(bytes);
            // A refusal is acceptable; only a module that parsed is walked further.
            if (!module) continue;
            for (const char* name : names) {
                if (auto f = module->find_function(name)) {
                    // Printing every parameter walks each parsed type tree in full. The text
                    // itself is discarded.
                    for (const auto& p : f->parameters) (void)p.to_string();
                }
            }
        }
    }
}

// ---- small modules built here ----

void uleb(Bytes& out, uint64_t v) {
    // Seven bits go into each byte, least significant first, and the high bit marks that more
    // bytes follow. 300 gives 0xAC 0x02, and 0 still gives one 0x00 byte because the loop body
    // runs at least once.
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v) byte |= 0x80;
        out.push_back(byte);
    } while (v);
}

// Header, directory and tables in the given order, then the self handle 0.
Bytes build_module(uint32_t version_word, const std::vector<std::pair<uint8_t, Bytes>>& tables) {
    Bytes out = {0xA1, 0x1C, 0xEB, 0x0B};
    // The version word is written least significant byte first, so 0x05000007 becomes 07 00 00 05.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(version_word >> (8 * i)));
    uleb(out, tables.size());
    // Offsets count from the start of the table area, not from the file start. Tables of 2 and 5
    // bytes get offsets 0 and 2.
    uint64_t offset = 0;
    for (const auto& [kind, content] : tables) {
        out.push_back(kind);
        uleb(out, offset);
        uleb(out, content.size());
        offset += content.size();
    }
    // The contents follow in directory order so that their positions match the offsets written
    // above.
    for (const auto& [kind, content] : tables) out.insert(out.end(), content.begin(), content.end());
    out.push_back(0x00);
    return out;
}

// Module 0x0::m with one public function f whose parameters are `signature`.
Bytes module_with_parameters(uint32_t version_word, const Bytes& signature) {
    // The identifiers are length-prefixed: index 0 is "m" and index 1 is "f".
    Bytes identifiers = {0x01, 'm', 0x01, 'f'};
    Bytes addresses(32, 0x00);
    Bytes signatures = {0x00};  // 0: ()
    // The signature under test becomes index 1, which the function handle uses as its parameter
    // list.
    signatures.insert(signatures.end(), signature.begin(), signature.end());
    Bytes function_defs = {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02};  // handle 0, public, locals (), RET
    // The version sits in the low three bytes, so 0x05000007 counts as 7 and gets the extra byte
    // that version 7 expects.
    if ((version_word & 0xFFFFFF) >= 7) function_defs.push_back(0x00);  // no jump tables
    return build_module(version_word, {
                                          {0x01, {0x00, 0x00}},                    // 0x0::m
                                          {0x03, {0x00, 0x01, 0x01, 0x00, 0x00}},  // f(sig 1): sig 0
                                          {0x05, signatures},
                                          {0x07, identifiers},
                                          {0x08, addresses},
                                          {0x0C, function_defs},
                                      });
}

Bytes nested_vectors(size_t depth) {
    // A one-type signature of depth vector tokens wrapped around u8. Depth 2 gives 01 0A 0A 02.
    Bytes sig = {0x01};
    sig.insert(sig.end(), depth, 0x0A);
    sig.push_back(0x02);  // u8
    return sig;
}

TEST(CompiledModule, BuiltModulesAcrossVersionsAndLimits) {
    // The top byte 0x05 is what the refusals above call the flavor; version 7 without it is
    // refused.
    constexpr uint32_t kV7 = 0x05000007;
    struct Case {
        const char* name;
        uint32_t version_word;
        Bytes signature;
        std::string parameter;  // the parameter read, or empty when refused
        std::string error;      // a part of the message when refused
    };
    // Expected text for 255 nested vectors, the deepest that is accepted. One more layer is
    // refused.
    const std::string deep = [] {
        std::string s = "u8";
        for (int i = 0; i < 255; ++i) s = "vector<" + s + ">";
        return s;
    }();
    // The ULEB count 0x80 0x02 is 256, one past the limit, followed by 256 one-byte types.
    Bytes too_long = {0x80, 0x02};  // 256 tokens
    too_long.insert(too_long.end(), 256, 0x01);
    const Case cases[] = {
        {"u16 in version 6", 6, {0x01, 0x0D}, "u16", ""},
        {"u256 in version 7", kV7, {0x01, 0x0F}, "u256", ""},
        {"signer in version 5", 5, {0x01, 0x0C}, "signer", ""},
        {"u32 before version 6", 5, {0x01, 0x0E}, "", "needs binary version 6"},
        {"type parameter of a function without any", kV7, {0x01, 0x09, 0x00}, "", "type parameter index 0"},
        {"datatype without handles", kV7, {0x01, 0x08, 0x00}, "", "datatype handle index 0 out of bounds"},
        {"instantiation of arity 0", kV7, {0x01, 0x0B, 0x00, 0x00}, "", "without type arguments"},
        {"255 nested vectors", kV7, nested_vectors(255), deep, ""},
        {"256 nested vectors", kV7, nested_vectors(256), "", "nesting"},
        {"100000 nested vectors", kV7, nested_vectors(100000), "", "nesting"},
        {"signature of 256 tokens", kV7, too_long, "", "signature length 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = CompiledModule::deserialize(module_with_parameters(c.version_word, c.signature));
        // An empty parameter marks a case that must be refused, and only the error substring is
        // then checked.
        if (c.parameter.empty()) {
            ASSERT_FALSE(module.has_value());
            EXPECT_NE(module.error().message().find(c.error), std::string::npos) << module.error().message();
            continue;
        }
        ASSERT_TRUE(module.has_value()) << module.error().message();
        auto f = module->find_function("f");
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(texts(f->parameters), std::vector<std::string>{c.parameter});
    }
}

TEST(CompiledModule, VersionGatesOnTables) {
    // An enum table below version 7.
    Bytes enums = build_module(6, {{0x01, {0x00, 0x00}}, {0x07, {0x01, 'm'}}, {0x08, Bytes(32, 0)}, {0x11, {0x00}}});
    // A version 6 binary carrying table kind 0x11 is refused with a message naming version 7.
    auto r = CompiledModule::deserialize(enums);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("needs binary version 7"), std::string::npos) << r.error().message();

    // Friend declarations below version 2.
    Bytes friends = build_module(1, {{0x01, {0x00, 0x00}}, {0x07, {0x01, 'm'}}, {0x08, Bytes(32, 0)},
                                     {0x0F, {0x00, 0x00}}});
    // The same layout at version 1 with table kind 0x0F must name version 2 in its refusal.
    r = CompiledModule::deserialize(friends);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("version 2"), std::string::npos) << r.error().message();

    // The same module handle table alone is a valid, empty module in every version.
    for (uint32_t word : {1u, 2u, 5u, 6u, 0x05000007u}) {
        auto ok = CompiledModule::deserialize(build_module(word, {{0x01, {0x00, 0x00}}, {0x07, {0x01, 'm'}},
                                                                  {0x08, Bytes(32, 0)}}));
        ASSERT_TRUE(ok.has_value()) << word << ": " << ok.error().message();
        EXPECT_EQ(ok->name(), "m");
        // The module name "m" must not be found as a function.
        EXPECT_FALSE(ok->find_function("m").has_value());
    }
}

}  // namespace
}  // namespace sui
