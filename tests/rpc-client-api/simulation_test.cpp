/*
 * Checks that a simulateTransaction result reads from JSON into RpcSimulateTransactionResult,
 * either as an object of optional members or as a seven-element array, and that each read error
 * has an exact message. decode parses and reads in one step, and failure flattens the outcome to
 * "decoded" or the error text so case tables can compare plain strings. The fixture test follows a
 * full result into a client_error::Error, whose text then lists the simulation logs. Later tables
 * cover the transaction error enum, return data, and the untagged instruction shapes, including
 * which shape wins when more than one fits.
 */
#include "rpc-client-api/simulation.hpp"

#include <gtest/gtest.h>

#include "rpc-client-api/client_error.hpp"
#include "support/fixtures.hpp"

namespace brevane {
namespace {

tarvik::Result<RpcSimulateTransactionResult> decode(std::string_view text) {
    return json::from_value<RpcSimulateTransactionResult>(json::Value::parse(text));
}

// Returns "decoded" on success so that successes and error texts share one comparison column.
std::string failure(std::string_view text) {
    auto result = decode(text);
    return result ? std::string("decoded") : result.error().message();
}

// Fixture names are resolved under the brevane/ folder of the shared fixture reader.
std::string read_fixture(const std::string& name) { return tarvik::testing::read_fixture("brevane/" + name); }

TEST(SimulationFailure, FullTreeDecodesAndItsLogsReachTheErrorText) {
    auto result = decode(read_fixture("simulation_failure.json"));
    ASSERT_TRUE(result) << result.error().message();
    // Custom code 6001 is 0x1771 in hex, the code quoted in the error message built below.
    EXPECT_EQ(result->err, TransactionError::instruction_error(1, InstructionError::custom(6001)));
    ASSERT_TRUE(result->accounts);
    ASSERT_EQ(result->accounts->size(), 2u);
    // A null entry in accounts reads as an empty slot, not as an error.
    EXPECT_FALSE((*result->accounts)[0]);
    EXPECT_EQ((*result->accounts)[1]->data.decode(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(result->units_consumed, 4521u);
    ASSERT_TRUE(result->inner_instructions);
    const auto& shapes = (*result->inner_instructions)[0].instructions;
    ASSERT_EQ(shapes.size(), 3u);
    // The first instruction reads as alternative 0. The other two read as alternative 1, and the
    // index of that nested variant tells them apart.
    EXPECT_EQ(shapes[0].index(), 0u);
    EXPECT_EQ(std::get<1>(shapes[1]).index(), 0u);
    EXPECT_EQ(std::get<1>(shapes[2]).index(), 1u);
    EXPECT_EQ(result->replacement_blockhash->last_valid_block_height, 3090u);

    // The SimulationFailure data carries the decoded result. to_string appends a log count after
    // the message, then one indented line per log entry.
    client_error::Error error = client_error::Error::rpc(RpcError::ResponseError{
        -32002, "Transaction simulation failed: Error processing Instruction 1: custom program error: 0x1771",
        ResponseErrorData::SimulationFailure{*result}});
    EXPECT_EQ(error.to_string(),
              "RPC response error -32002: Transaction simulation failed: Error processing Instruction 1: custom "
              "program error: 0x1771; 7 log messages:\n"
              "  Program ComputeBudget111111111111111111111111111111 invoke [1]\n"
              "  Program ComputeBudget111111111111111111111111111111 success\n"
              "  Program daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP invoke [1]\n"
              "  Program log: Instruction: Sweep\n"
              "  Program log: Error: pool is paused\n"
              "  Program daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP consumed 4521 of 200000 compute units\n"
              "  Program daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP failed: custom program error: 0x1771\n");
}

// A result whose members are all absent, null or unknown still decodes. The array form needs
// exactly seven elements, and scalar values fail with a type message naming the struct.
TEST(SimulationFailure, TopLevelShapes) {
    struct Case {
        std::string json;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"logs":["A","B"]})", "decoded"},
        {R"({"logs":["A"],"other":5})", "decoded"},
        {R"({"err":null,"logs":null})", "decoded"},
        {"[null,null,null,null,null,null,null]", "decoded"},
        {"[null,null,null,null,null,null]", "invalid length 6, expected struct RpcSimulateTransactionResult with 7 elements"},
        {"[null,null,null,null,null,null,null,null]", "invalid length 8, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct RpcSimulateTransactionResult"},
        {R"("text")", R"(invalid type: string "text", expected struct RpcSimulateTransactionResult)"},
        {"7", "invalid type: integer `7`, expected struct RpcSimulateTransactionResult"},
        {"false", "invalid type: boolean `false`, expected struct RpcSimulateTransactionResult"},
        {R"({"logs":"A"})", R"(invalid type: string "A", expected a sequence)"},
        {R"({"logs":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"unitsConsumed":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"accounts":[[1,"","o",true,1]]})", "invalid length 5, expected struct UiAccount with 6 elements"},
        {R"({"accounts":[{"lamports":1,"data":"","owner":"o","executable":true}]})", "missing field `rentEpoch`"},
        {R"({"replacementBlockhash":{"blockhash":"h"}})", "missing field `lastValidBlockHeight`"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.json), c.outcome) << c.json;

    // The all-null array equals a default-constructed result, so null and absent members read
    // alike.
    auto all_absent = decode("[null,null,null,null,null,null,null]");
    EXPECT_EQ(*all_absent, RpcSimulateTransactionResult{});
    auto logs_only = decode(R"({"logs":["A","B"]})");
    EXPECT_EQ(logs_only->logs, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(logs_only->err);
    EXPECT_FALSE(logs_only->accounts);
}

// err reads like a serialized enum. Unit variants are a bare string or a one-key map to null.
// Tuple variants are a one-key map to an array of the right length. Struct variants are a one-key
// map to an object, whose extra members are ignored. Instruction indexes must fit u8 and custom
// codes u32.
TEST(SimulationFailure, TransactionErrors) {
    struct Case {
        std::string err;
        std::optional<TransactionError> error;
        std::string message;
    };
    const Case cases[] = {
        {R"("AccountInUse")", TransactionError(TransactionError::AccountInUse), ""},
        {R"({"AccountInUse":null})", TransactionError(TransactionError::AccountInUse), ""},
        {R"({"InstructionError":[0,{"Custom":1}]})",
         TransactionError::instruction_error(0, InstructionError::custom(1)), ""},
        {R"({"InstructionError":[2,"InvalidArgument"]})",
         TransactionError::instruction_error(2, InstructionError(InstructionError::InvalidArgument)), ""},
        {R"({"InstructionError":[0,{"BorshIoError":"eof"}]})",
         TransactionError::instruction_error(0, InstructionError::borsh_io_error("eof")), ""},
        {R"({"DuplicateInstruction":1})", TransactionError::duplicate_instruction(1), ""},
        {R"({"InsufficientFundsForRent":{"account_index":2}})", TransactionError::insufficient_funds_for_rent(2), ""},
        {R"({"ProgramExecutionTemporarilyRestricted":{"account_index":3,"x":0}})",
         TransactionError::program_execution_temporarily_restricted(3), ""},
        {R"("InstructionError")", std::nullopt,
         "invalid type: unit variant, expected tuple variant TransactionError::InstructionError"},
        {R"({"InstructionError":[0]})", std::nullopt,
         "invalid length 1, expected tuple variant TransactionError::InstructionError with 2 elements"},
        {R"({"InstructionError":[0,"GenericError",1]})", std::nullopt,
         "invalid length 3, expected fewer elements in array"},
        {R"({"InstructionError":[256,"GenericError"]})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"InstructionError":[0,{"Custom":-1}]})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"InstructionError":[0,{"Custom":4294967296}]})", std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"InsufficientFundsForRent":2})", std::nullopt,
         "invalid type: integer `2`, expected struct variant TransactionError::InsufficientFundsForRent"},
        {R"({"InsufficientFundsForRent":[2]})", std::nullopt,
         "invalid type: sequence, expected struct variant TransactionError::InsufficientFundsForRent"},
        {R"({"InsufficientFundsForRent":{}})", std::nullopt, "missing field `account_index`"},
        {R"({"AccountInUse":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
        {R"({"AccountInUse":null,"AccountLoadedTwice":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& c : cases) {
        auto result = decode(R"({"err":)" + c.err + "}");
        if (c.error) {
            ASSERT_TRUE(result) << c.err << ": " << result.error().message();
            EXPECT_EQ(result->err, c.error) << c.err;
        } else {
            ASSERT_FALSE(result) << c.err;
            EXPECT_EQ(result.error().message(), c.message) << c.err;
        }
    }
    // The display text prints the custom code in hex after the instruction index.
    EXPECT_EQ(decode(R"({"err":{"InstructionError":[0,{"Custom":1}]}})")->err->to_string(),
              "Error processing Instruction 0: custom program error: 0x1");

    // Only the start and end of the expected variant list are pinned, so the names between them
    // are not checked here.
    const std::string unknown = failure(R"({"err":"Nope"})");
    EXPECT_TRUE(unknown.starts_with("unknown variant `Nope`, expected one of `AccountInUse`, `AccountLoadedTwice`, "))
        << unknown;
    EXPECT_TRUE(unknown.ends_with("`UnsupportedProgramUpdateInBatchedTransaction`")) << unknown;
}

// Return data accepts only base64, as a string or a one-key map. Instruction entries are an
// untagged choice of compiled or parsed shapes, so an entry fitting neither yields kNoShape. That
// covers an entry with only programId, a negative index, or a stack height past u32. The
// inner-instruction group index must fit u8.
TEST(SimulationFailure, ReturnDataAndInstructions) {
    const std::string kNoShape = "data did not match any variant of untagged enum UiInstruction";
    auto inner = [](const std::string& instruction) {
        return R"({"innerInstructions":[{"index":0,"instructions":[)" + instruction + "]}]}";
    };
    struct Case {
        std::string json;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"returnData":{"programId":"p","data":["AQ==","base64"]}})", "decoded"},
        {R"({"returnData":{"programId":"p","data":["AQ==",{"base64":null}]}})", "decoded"},
        {R"({"returnData":{"programId":"p","data":["AQ==","base58"]}})",
         "unknown variant `base58`, expected `base64`"},
        {R"({"returnData":{"programId":"p","data":["AQ==",5]}})", "invalid type: integer `5`, expected string or map"},
        {R"({"returnData":{"programId":"p"}})", "missing field `data`"},
        {inner(R"({"programIdIndex":2,"accounts":[0,1],"data":"x"})"), "decoded"},
        {inner(R"({"programIdIndex":2,"accounts":[0,1],"data":"x","program":"p","programId":"q"})"), "decoded"},
        {inner(R"({"program":"p","programId":"q","parsed":null})"), "decoded"},
        {inner(R"({"programId":"q","accounts":["a"],"data":"x","stackHeight":null})"), "decoded"},
        {inner(R"([2,[0],"x",null])"), "decoded"},
        {inner(R"({"programId":"q"})"), kNoShape},
        {inner(R"({"programIdIndex":-1,"accounts":[],"data":"x"})"), kNoShape},
        {inner(R"({"programIdIndex":1,"accounts":[],"data":"x","stackHeight":4294967296})"), kNoShape},
        {R"({"innerInstructions":[{"index":256,"instructions":[]}]})", "invalid value: integer `256`, expected u8"},
        {R"({"innerInstructions":[[0,[],1]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"innerInstructions":[{"index":0}]})", "missing field `instructions`"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.json), c.outcome) << c.json;

    // The first shape that reads wins; absent and null stack heights read alike.
    auto result = decode(inner(R"({"programIdIndex":2,"accounts":[0,1],"data":"x","programId":"q"},)"
                               R"({"program":"p","programId":"q","parsed":{"a":1},"stackHeight":3})"));
    ASSERT_TRUE(result);
    const auto& list = (*result->inner_instructions)[0].instructions;
    // The first entry also carries programId, yet it reads as the compiled shape, which tolerates
    // that extra member.
    const auto& compiled = std::get<UiCompiledInstruction>(list[0]);
    EXPECT_EQ(compiled.accounts, (std::vector<uint8_t>{0, 1}));
    EXPECT_FALSE(compiled.stack_height);
    // The parsed entry sits two variants deep: UiParsedInstruction holds a ParsedInstruction,
    // whose parsed member keeps the raw JSON object.
    const auto& parsed = std::get<ParsedInstruction>(std::get<UiParsedInstruction>(list[1]));
    EXPECT_EQ(parsed.parsed, json::Value::parse(R"({"a":1})"));
    EXPECT_EQ(parsed.stack_height, 3u);
}

}  // namespace
}  // namespace brevane
