/*
 * Declares the value types that simulation data is read into and the readers for its error and
 * instruction variants. RpcSimulateTransactionResult holds every field as an optional, and the
 * nested types follow the JSON layout. Return data is a text with its encoding, and an instruction
 * is a variant over the compiled, parsed and partially decoded forms, the last two grouped as
 * UiParsedInstruction. Every type has defaulted equality, so values can be compared field by
 * field.
 */
#pragma once
// The data of a failed transaction simulation, as a node sends it with
// error code -32002. Only the logs are ever shown.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rpc-client-api/account.hpp"
#include "rpc-client-api/json_read.hpp"
#include "sdk/transaction_error.hpp"

namespace brevane {

// Base64 is the only member, matching the one name the reader accepts.
enum class UiReturnDataEncoding : uint8_t { Base64 };

struct UiTransactionReturnData {
    std::string program_id;
    // The first element is the data text and the second its encoding, read from a two-element JSON
    // array.
    std::pair<std::string, UiReturnDataEncoding> data;
    friend bool operator==(const UiTransactionReturnData&, const UiTransactionReturnData&) = default;
};

struct UiCompiledInstruction {
    uint8_t program_id_index = 0;
    // Account positions as u8 indexes, while the partially decoded form below lists accounts as
    // texts.
    std::vector<uint8_t> accounts;
    std::string data;
    std::optional<uint32_t> stack_height;
    friend bool operator==(const UiCompiledInstruction&, const UiCompiledInstruction&) = default;
};

struct ParsedInstruction {
    std::string program;
    std::string program_id;
    json::Value parsed;  // kept as given, null included
    std::optional<uint32_t> stack_height;
    friend bool operator==(const ParsedInstruction&, const ParsedInstruction&) = default;
};

struct UiPartiallyDecodedInstruction {
    std::string program_id;
    std::vector<std::string> accounts;
    std::string data;
    std::optional<uint32_t> stack_height;
    friend bool operator==(const UiPartiallyDecodedInstruction&, const UiPartiallyDecodedInstruction&) = default;
};

using UiParsedInstruction = std::variant<ParsedInstruction, UiPartiallyDecodedInstruction>;
using UiInstruction = std::variant<UiCompiledInstruction, UiParsedInstruction>;

struct UiInnerInstructions {
    uint8_t index = 0;
    std::vector<UiInstruction> instructions;
    friend bool operator==(const UiInnerInstructions&, const UiInnerInstructions&) = default;
};

struct RpcBlockhash {
    std::string blockhash;
    uint64_t last_valid_block_height = 0;
    friend bool operator==(const RpcBlockhash&, const RpcBlockhash&) = default;
};

// Each member is nullopt when its key is missing from the data.
struct RpcSimulateTransactionResult {
    std::optional<TransactionError> err;
    std::optional<std::vector<std::string>> logs;
    // The outer optional is empty when the key is absent; an inner one is empty for an empty entry
    // in the list.
    std::optional<std::vector<std::optional<UiAccount>>> accounts;
    std::optional<uint64_t> units_consumed;
    std::optional<UiTransactionReturnData> return_data;
    std::optional<std::vector<UiInnerInstructions>> inner_instructions;
    std::optional<RpcBlockhash> replacement_blockhash;
    friend bool operator==(const RpcSimulateTransactionResult&, const RpcSimulateTransactionResult&) = default;
};

// Readers for the externally tagged error enums and for a single instruction; each fails on an
// unknown name or a payload of the wrong shape.
tarvik::Result<TransactionError> read_transaction_error(const json::Value& value);
tarvik::Result<InstructionError> read_instruction_error(const json::Value& value);
tarvik::Result<UiInstruction> read_ui_instruction(const json::Value& value);

// All or nothing: the first failure anywhere fails the whole data.
template <>
tarvik::Result<RpcSimulateTransactionResult> json::from_value<RpcSimulateTransactionResult>(
    const json::Value& value);

}  // namespace brevane
