/*
 * Reads the JSON data of a transaction simulation into RpcSimulateTransactionResult, including the
 * externally tagged error enums inside it. read_tag splits a value into a variant name and an
 * optional payload, and small helpers then check the payload's shape for each kind of variant: a
 * unit variant takes none or null, a newtype variant one value, a struct variant an object, and
 * InstructionError a two-element array. Record types are read from constant field tables, all with
 * the same extra-elements rule, and an instruction is tried against three record shapes in turn.
 * read_transaction_error and read_instruction_error are also declared for use outside this file.
 */
#include "rpc-client-api/simulation.hpp"

#include <array>

#include <fmt/format.h>

namespace brevane {
namespace {

using json::Field;
using json::list_of;
using json::optional_of;
using json::RecordShape;
using json::Value;
using tarvik::Result;
using enum json::Presence;

// The one extra-elements rule passed to every record read in this file.
constexpr auto kExtra = json::ExtraElements::FewerElementsInArray;

// An externally tagged enum value: the variant's name as a text, or an object
// with that name as its one key and the payload as its value.
struct Tagged {
    // A view into the JSON value's own text, so a Tagged must not outlive the value it was read
    // from.
    std::string_view name;
    const Value* payload = nullptr;  // null for the bare text form
};

// "AccountInUse" gives that name with a null payload. {"Custom": 7} gives name "Custom" and
// payload 7. {} and an object with two keys are both rejected by the size check.
Result<Tagged> read_tag(const Value& value) {
    if (value.is_string()) return Tagged{value.get_ref<const std::string&>(), nullptr};
    if (value.is_object()) {
        if (value.size() != 1) return json::invalid_value("map", "map with a single key");
        auto it = value.begin();
        return Tagged{it.key(), &it.value()};
    }
    return json::invalid_type(value, "string or map");
}

// A bare name and an object whose value is null both count as a unit variant. {"X": 1} for a unit
// kind fails with a type error on the 1.
Result<void> unit_payload(const Tagged& tag) {
    if (tag.payload && !tag.payload->is_null()) return json::invalid_type(*tag.payload, "unit variant");
    return {};
}

// A newtype variant needs the object form: a bare name fails as a unit variant found where a
// newtype variant was expected.
template <class Read>
Result<json::ReadType<Read>> newtype_payload(const Tagged& tag, Read&& read) {
    if (!tag.payload) return json::invalid_type_of("unit variant", "newtype variant");
    return json::call_reader(read, *tag.payload, json::Path());
}

// A one-field record used only to pull account_index out of a struct variant's object.
struct AccountIndex {
    uint8_t account_index = 0;
};

constexpr Field<AccountIndex> kAccountIndexFields[] = {
    {"account_index", Required, json::into<&AccountIndex::account_index, json::read_u8>},
};

// The struct payload of the two variants that carry `account_index`; only the
// object form is accepted.
Result<uint8_t> account_index_payload(const Tagged& tag) {
    // The label holds the variant's name, known only at run time, so the shape is built on each
    // call and cannot be constexpr.
    std::string label = fmt::format("struct variant TransactionError::{}", tag.name);
    if (!tag.payload) return json::invalid_type_of("unit variant", label);
    if (!tag.payload->is_object()) return json::invalid_type(*tag.payload, label);
    const RecordShape<AccountIndex> shape{label, label, kAccountIndexFields};
    // Only the index is kept from the record read; the helper record itself is discarded.
    return TARVIK_TRY(json::read_record(*tag.payload, shape, kExtra)).account_index;
}

constexpr std::string_view kInstructionErrorLabel = "tuple variant TransactionError::InstructionError";
constexpr std::string_view kInstructionErrorLength = "tuple variant TransactionError::InstructionError with 2 elements";

// The checks are interleaved with the reads, so for [300] the error is from reading 300 as a u8
// and not from the length. [5] fails with length 1, and [1, "X", 3] fails with length 3 only after
// both elements have been read.
Result<TransactionError> instruction_error_payload(const Tagged& tag) {
    if (!tag.payload) return json::invalid_type_of("unit variant", kInstructionErrorLabel);
    const Value& p = *tag.payload;
    if (!p.is_array()) return json::invalid_type(p, kInstructionErrorLabel);
    const size_t length = p.size();
    if (length < 1) return json::invalid_length(length, kInstructionErrorLength);
    auto index = TARVIK_TRY(json::read_u8(p[0]));
    if (length < 2) return json::invalid_length(length, kInstructionErrorLength);
    auto error = TARVIK_TRY(read_instruction_error(p[1]));
    if (length > 2) return json::invalid_length(length, "fewer elements in array");
    return TransactionError::instruction_error(index, std::move(error));
}

// The list of accepted names that unknown_variant puts in its error.
constexpr std::array<std::string_view, 1> kReturnDataEncodings = {"base64"};

Result<UiReturnDataEncoding> read_return_data_encoding(const Value& value) {
    if (!value.is_string() && !value.is_object()) return json::invalid_type(value, "string or map");
    auto tag = TARVIK_TRY(read_tag(value));
    // The name is checked before the payload: {"hex": null} fails as an unknown variant, and
    // {"base64": 1} fails on its payload.
    if (tag.name != "base64") return json::unknown_variant(tag.name, kReturnDataEncodings);
    TARVIK_TRY(unit_payload(tag));
    return UiReturnDataEncoding::Base64;
}

// Reads a two-element array such as ["AQID", "base64"] into the data text and its encoding, in the
// same order of checks as the InstructionError payload.
Result<std::pair<std::string, UiReturnDataEncoding>> read_return_data_pair(const Value& value) {
    constexpr std::string_view label = "a tuple of size 2";
    if (!value.is_array()) return json::invalid_type(value, label);
    const size_t length = value.size();
    if (length < 1) return json::invalid_length(length, label);
    auto text = TARVIK_TRY(json::read_string(value[0]));
    if (length < 2) return json::invalid_length(length, label);
    auto encoding = TARVIK_TRY(read_return_data_encoding(value[1]));
    if (length > 2) return json::invalid_length(length, "fewer elements in array");
    return std::pair{std::move(text), encoding};
}

constexpr Field<UiTransactionReturnData> kReturnDataFields[] = {
    {"programId", Required, json::into<&UiTransactionReturnData::program_id, json::read_string>},
    {"data", Required, json::into<&UiTransactionReturnData::data, read_return_data_pair>},
};
constexpr RecordShape<UiTransactionReturnData> kReturnDataShape{
    "struct UiTransactionReturnData", "struct UiTransactionReturnData with 2 elements", kReturnDataFields};

Result<UiTransactionReturnData> read_return_data(const Value& value) {
    return json::read_record(value, kReturnDataShape, kExtra);
}

// Only this shape requires programIdIndex and u8 account indexes, which is what tells it apart
// from the two text-based shapes below.
constexpr Field<UiCompiledInstruction> kCompiledFields[] = {
    {"programIdIndex", Required, json::into<&UiCompiledInstruction::program_id_index, json::read_u8>},
    {"accounts", Required, json::into<&UiCompiledInstruction::accounts, list_of<json::read_u8>>},
    {"data", Required, json::into<&UiCompiledInstruction::data, json::read_string>},
    {"stackHeight", Optional, json::into<&UiCompiledInstruction::stack_height, optional_of<json::read_u32>>},
};
constexpr RecordShape<UiCompiledInstruction> kCompiledShape{
    "struct UiCompiledInstruction", "struct UiCompiledInstruction with 4 elements", kCompiledFields};

// "parsed" is taken as any JSON value, so its contents are never checked here.
constexpr Field<ParsedInstruction> kParsedFields[] = {
    {"program", Required, json::into<&ParsedInstruction::program, json::read_string>},
    {"programId", Required, json::into<&ParsedInstruction::program_id, json::read_string>},
    {"parsed", Required, json::into<&ParsedInstruction::parsed, json::read_value>},
    {"stackHeight", Optional, json::into<&ParsedInstruction::stack_height, optional_of<json::read_u32>>},
};
constexpr RecordShape<ParsedInstruction> kParsedShape{"struct ParsedInstruction",
                                                      "struct ParsedInstruction with 4 elements", kParsedFields};

constexpr Field<UiPartiallyDecodedInstruction> kPartialFields[] = {
    {"programId", Required, json::into<&UiPartiallyDecodedInstruction::program_id, json::read_string>},
    {"accounts", Required, json::into<&UiPartiallyDecodedInstruction::accounts, list_of<json::read_string>>},
    {"data", Required, json::into<&UiPartiallyDecodedInstruction::data, json::read_string>},
    {"stackHeight", Optional, json::into<&UiPartiallyDecodedInstruction::stack_height, optional_of<json::read_u32>>},
};
constexpr RecordShape<UiPartiallyDecodedInstruction> kPartialShape{
    "struct UiPartiallyDecodedInstruction", "struct UiPartiallyDecodedInstruction with 4 elements", kPartialFields};

// The instructions are read through read_ui_instruction, so every inner entry may take any of the
// three instruction shapes.
constexpr Field<UiInnerInstructions> kInnerFields[] = {
    {"index", Required, json::into<&UiInnerInstructions::index, json::read_u8>},
    {"instructions", Required, json::into<&UiInnerInstructions::instructions, list_of<read_ui_instruction>>},
};
constexpr RecordShape<UiInnerInstructions> kInnerShape{"struct UiInnerInstructions",
                                                       "struct UiInnerInstructions with 2 elements", kInnerFields};

Result<UiInnerInstructions> read_inner_instructions(const Value& value) {
    return json::read_record(value, kInnerShape, kExtra);
}

constexpr Field<RpcBlockhash> kBlockhashFields[] = {
    {"blockhash", Required, json::into<&RpcBlockhash::blockhash, json::read_string>},
    {"lastValidBlockHeight", Required, json::into<&RpcBlockhash::last_valid_block_height, json::read_u64>},
};
constexpr RecordShape<RpcBlockhash> kBlockhashShape{"struct RpcBlockhash", "struct RpcBlockhash with 2 elements",
                                                    kBlockhashFields};

Result<RpcBlockhash> read_blockhash(const Value& value) { return json::read_record(value, kBlockhashShape, kExtra); }

// Each account entry goes through read_optional, so a list may hold empty entries alongside full
// UiAccount values.
Result<std::optional<UiAccount>> read_account_entry(const Value& value) {
    return json::read_optional<UiAccount>(value, json::from_value<UiAccount>);
}

using Simulation = RpcSimulateTransactionResult;

// All seven fields are optional: an absent key leaves its member as nullopt, while a key that is
// present must read fully or the whole result fails.
constexpr Field<Simulation> kSimulationFields[] = {
    {"err", Optional, json::into<&Simulation::err, optional_of<read_transaction_error>>},
    {"logs", Optional, json::into<&Simulation::logs, optional_of<list_of<json::read_string>>>},
    {"accounts", Optional, json::into<&Simulation::accounts, optional_of<list_of<read_account_entry>>>},
    {"unitsConsumed", Optional, json::into<&Simulation::units_consumed, optional_of<json::read_u64>>},
    {"returnData", Optional, json::into<&Simulation::return_data, optional_of<read_return_data>>},
    {"innerInstructions", Optional,
     json::into<&Simulation::inner_instructions, optional_of<list_of<read_inner_instructions>>>},
    {"replacementBlockhash", Optional, json::into<&Simulation::replacement_blockhash, optional_of<read_blockhash>>},
};
constexpr RecordShape<Simulation> kSimulationShape{"struct RpcSimulateTransactionResult",
                                                   "struct RpcSimulateTransactionResult with 7 elements",
                                                   kSimulationFields};

}  // namespace

// Custom carries a u32 code, as in {"Custom": 6001}, and BorshIoError carries a string. Every
// other known name must be a unit variant, and an unknown name fails with the full list of valid
// names.
Result<InstructionError> read_instruction_error(const Value& value) {
    auto tag = TARVIK_TRY(read_tag(value));
    auto kind = InstructionError::from_name(tag.name);
    if (!kind) return json::unknown_variant(tag.name, InstructionError::names());
    switch (*kind) {
        case InstructionError::Custom: {
            auto code = TARVIK_TRY(newtype_payload(tag, json::read_u32));
            return InstructionError::custom(code);
        }
        case InstructionError::BorshIoError: {
            auto text = TARVIK_TRY(newtype_payload(tag, json::read_string));
            return InstructionError::borsh_io_error(std::move(text));
        }
        default:
            TARVIK_TRY(unit_payload(tag));
            return InstructionError(*kind);
    }
}

// Four kinds have a payload: InstructionError a two-element array, DuplicateInstruction a u8, and
// the two rent and restriction kinds a struct holding account_index. Every other kind must be a
// unit variant.
Result<TransactionError> read_transaction_error(const Value& value) {
    auto tag = TARVIK_TRY(read_tag(value));
    auto kind = TransactionError::from_name(tag.name);
    if (!kind) return json::unknown_variant(tag.name, TransactionError::names());
    switch (*kind) {
        case TransactionError::InstructionError:
            return instruction_error_payload(tag);
        case TransactionError::DuplicateInstruction: {
            auto index = TARVIK_TRY(newtype_payload(tag, json::read_u8));
            return TransactionError::duplicate_instruction(index);
        }
        case TransactionError::InsufficientFundsForRent: {
            auto index = TARVIK_TRY(account_index_payload(tag));
            return TransactionError::insufficient_funds_for_rent(index);
        }
        case TransactionError::ProgramExecutionTemporarilyRestricted: {
            auto index = TARVIK_TRY(account_index_payload(tag));
            return TransactionError::program_execution_temporarily_restricted(index);
        }
        default:
            TARVIK_TRY(unit_payload(tag));
            return TransactionError(*kind);
    }
}

// The shapes are tried in this order and the first one that reads wins, so a value that fits more
// than one is taken as the earlier. If none fits, each shape's own error is dropped and only
// UiInstruction is named.
Result<UiInstruction> read_ui_instruction(const Value& value) {
    if (auto compiled = json::read_record(value, kCompiledShape, kExtra)) return UiInstruction(std::move(*compiled));
    if (auto parsed = json::read_record(value, kParsedShape, kExtra)) {
        return UiInstruction(UiParsedInstruction(std::move(*parsed)));
    }
    if (auto partial = json::read_record(value, kPartialShape, kExtra)) {
        return UiInstruction(UiParsedInstruction(std::move(*partial)));
    }
    return json::no_variant_matched("UiInstruction");
}

// A single record read fills every field; any nested failure becomes the result.
template <>
Result<RpcSimulateTransactionResult> json::from_value<RpcSimulateTransactionResult>(const Value& value) {
    return json::read_record(value, kSimulationShape, kExtra);
}

}  // namespace brevane
