#include "rpc-client-api/simulation.hpp"

#include <array>

#include <fmt/format.h>

namespace brevane {
namespace {

using json::ExtraElements;
using json::Field;
using tarvik::Result;
using json::RecordShape;
using json::Value;

constexpr auto kExtra = ExtraElements::FewerElementsInArray;

template <class T, class Read>
auto optional_of(Read read) {
    return [read](const Value& v) { return json::read_optional<T>(v, read); };
}

template <class T, class Read>
auto list_of(Read read) {
    return [read](const Value& v) { return json::read_list<T>(v, read); };
}

// An externally tagged enum value: the variant's name as a text, or an object
// with that name as its one key and the payload as its value.
struct Tagged {
    std::string_view name;
    const Value* payload = nullptr;  // null for the bare text form
};

Result<Tagged> read_tag(const Value& value) {
    if (value.is_string()) return Tagged{value.get_ref<const std::string&>(), nullptr};
    if (value.is_object()) {
        if (value.size() != 1) return json::invalid_value("map", "map with a single key");
        auto it = value.begin();
        return Tagged{it.key(), &it.value()};
    }
    return json::invalid_type(value, "string or map");
}

Result<void> unit_payload(const Tagged& tag) {
    if (tag.payload && !tag.payload->is_null()) return json::invalid_type(*tag.payload, "unit variant");
    return {};
}

template <class Read>
Result<json::ReadType<Read>> newtype_payload(const Tagged& tag, Read&& read) {
    if (!tag.payload) return json::invalid_type_of("unit variant", "newtype variant");
    return json::call_reader(read, *tag.payload, json::Path());
}

constexpr Field kAccountIndexFields[] = {{"account_index", true}};

// The struct payload of the two variants that carry `account_index`; only the
// object form is accepted.
Result<uint8_t> account_index_payload(const Tagged& tag) {
    std::string label = fmt::format("struct variant TransactionError::{}", tag.name);
    if (!tag.payload) return json::invalid_type_of("unit variant", label);
    if (!tag.payload->is_object()) return json::invalid_type(*tag.payload, label);
    uint8_t index = 0;
    RecordShape shape{label, label, kAccountIndexFields};
    TARVIK_TRY(json::read_record(*tag.payload, shape, kExtra,
                                 [&](size_t, const Value& v) { return json::read_into(index, v, json::read_u8); }));
    return index;
}

constexpr std::string_view kInstructionErrorLabel = "tuple variant TransactionError::InstructionError";
constexpr std::string_view kInstructionErrorLength = "tuple variant TransactionError::InstructionError with 2 elements";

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

constexpr std::array<std::string_view, 1> kReturnDataEncodings = {"base64"};

Result<UiReturnDataEncoding> read_return_data_encoding(const Value& value) {
    if (!value.is_string() && !value.is_object()) return json::invalid_type(value, "string or map");
    auto tag = TARVIK_TRY(read_tag(value));
    if (tag.name != "base64") return json::unknown_variant(tag.name, kReturnDataEncodings);
    TARVIK_TRY(unit_payload(tag));
    return UiReturnDataEncoding::Base64;
}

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

constexpr Field kReturnDataFields[] = {{"programId", true}, {"data", true}};
constexpr RecordShape kReturnDataShape{"struct UiTransactionReturnData",
                                       "struct UiTransactionReturnData with 2 elements", kReturnDataFields};

Result<UiTransactionReturnData> read_return_data(const Value& value) {
    UiTransactionReturnData out;
    TARVIK_TRY(json::read_record(value, kReturnDataShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        if (i == 0) return json::read_into(out.program_id, v, json::read_string);
        return json::read_into(out.data, v, read_return_data_pair);
    }));
    return out;
}

constexpr Field kCompiledFields[] = {
    {"programIdIndex", true}, {"accounts", true}, {"data", true}, {"stackHeight", false}};
constexpr RecordShape kCompiledShape{"struct UiCompiledInstruction", "struct UiCompiledInstruction with 4 elements",
                                     kCompiledFields};

Result<UiCompiledInstruction> read_compiled(const Value& value) {
    UiCompiledInstruction out;
    TARVIK_TRY(json::read_record(value, kCompiledShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        switch (i) {
            case 0:
                return json::read_into(out.program_id_index, v, json::read_u8);
            case 1:
                return json::read_into(out.accounts, v, list_of<uint8_t>(json::read_u8));
            case 2:
                return json::read_into(out.data, v, json::read_string);
            default:
                return json::read_into(out.stack_height, v, optional_of<uint32_t>(json::read_u32));
        }
    }));
    return out;
}

constexpr Field kParsedFields[] = {{"program", true}, {"programId", true}, {"parsed", true}, {"stackHeight", false}};
constexpr RecordShape kParsedShape{"struct ParsedInstruction", "struct ParsedInstruction with 4 elements",
                                   kParsedFields};

Result<ParsedInstruction> read_parsed(const Value& value) {
    ParsedInstruction out;
    TARVIK_TRY(json::read_record(value, kParsedShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        switch (i) {
            case 0:
                return json::read_into(out.program, v, json::read_string);
            case 1:
                return json::read_into(out.program_id, v, json::read_string);
            case 2:
                out.parsed = v;
                return {};
            default:
                return json::read_into(out.stack_height, v, optional_of<uint32_t>(json::read_u32));
        }
    }));
    return out;
}

constexpr Field kPartialFields[] = {{"programId", true}, {"accounts", true}, {"data", true}, {"stackHeight", false}};
constexpr RecordShape kPartialShape{"struct UiPartiallyDecodedInstruction",
                                    "struct UiPartiallyDecodedInstruction with 4 elements", kPartialFields};

Result<UiPartiallyDecodedInstruction> read_partially_decoded(const Value& value) {
    UiPartiallyDecodedInstruction out;
    TARVIK_TRY(json::read_record(value, kPartialShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        switch (i) {
            case 0:
                return json::read_into(out.program_id, v, json::read_string);
            case 1:
                return json::read_into(out.accounts, v, list_of<std::string>(json::read_string));
            case 2:
                return json::read_into(out.data, v, json::read_string);
            default:
                return json::read_into(out.stack_height, v, optional_of<uint32_t>(json::read_u32));
        }
    }));
    return out;
}

constexpr Field kInnerFields[] = {{"index", true}, {"instructions", true}};
constexpr RecordShape kInnerShape{"struct UiInnerInstructions", "struct UiInnerInstructions with 2 elements",
                                  kInnerFields};

Result<UiInnerInstructions> read_inner_instructions(const Value& value) {
    UiInnerInstructions out;
    TARVIK_TRY(json::read_record(value, kInnerShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        if (i == 0) return json::read_into(out.index, v, json::read_u8);
        return json::read_into(out.instructions, v, list_of<UiInstruction>(read_ui_instruction));
    }));
    return out;
}

constexpr Field kBlockhashFields[] = {{"blockhash", true}, {"lastValidBlockHeight", true}};
constexpr RecordShape kBlockhashShape{"struct RpcBlockhash", "struct RpcBlockhash with 2 elements", kBlockhashFields};

Result<RpcBlockhash> read_blockhash(const Value& value) {
    RpcBlockhash out;
    TARVIK_TRY(json::read_record(value, kBlockhashShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        if (i == 0) return json::read_into(out.blockhash, v, json::read_string);
        return json::read_into(out.last_valid_block_height, v, json::read_u64);
    }));
    return out;
}

constexpr Field kSimulationFields[] = {{"err", false},        {"logs", false},       {"accounts", false},
                                       {"unitsConsumed", false}, {"returnData", false}, {"innerInstructions", false},
                                       {"replacementBlockhash", false}};
constexpr RecordShape kSimulationShape{"struct RpcSimulateTransactionResult",
                                       "struct RpcSimulateTransactionResult with 7 elements", kSimulationFields};

Result<std::optional<UiAccount>> read_account_entry(const Value& value) {
    return json::read_optional<UiAccount>(value, json::from_value<UiAccount>);
}

}  // namespace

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

Result<UiInstruction> read_ui_instruction(const Value& value) {
    if (auto compiled = read_compiled(value)) return UiInstruction(std::move(*compiled));
    if (auto parsed = read_parsed(value)) return UiInstruction(UiParsedInstruction(std::move(*parsed)));
    if (auto partial = read_partially_decoded(value)) return UiInstruction(UiParsedInstruction(std::move(*partial)));
    return json::no_variant_matched("UiInstruction");
}

template <>
Result<RpcSimulateTransactionResult> json::from_value<RpcSimulateTransactionResult>(const Value& value) {
    RpcSimulateTransactionResult out;
    TARVIK_TRY(json::read_record(value, kSimulationShape, kExtra, [&](size_t i, const Value& v) -> Result<void> {
        switch (i) {
            case 0:
                return json::read_into(out.err, v, optional_of<TransactionError>(read_transaction_error));
            case 1:
                return json::read_into(out.logs, v, optional_of<std::vector<std::string>>(list_of<std::string>(json::read_string)));
            case 2:
                return json::read_into(out.accounts, v,
                              optional_of<std::vector<std::optional<UiAccount>>>(
                                  list_of<std::optional<UiAccount>>(read_account_entry)));
            case 3:
                return json::read_into(out.units_consumed, v, optional_of<uint64_t>(json::read_u64));
            case 4:
                return json::read_into(out.return_data, v, optional_of<UiTransactionReturnData>(read_return_data));
            case 5:
                return json::read_into(out.inner_instructions, v,
                              optional_of<std::vector<UiInnerInstructions>>(
                                  list_of<UiInnerInstructions>(read_inner_instructions)));
            default:
                return json::read_into(out.replacement_blockhash, v, optional_of<RpcBlockhash>(read_blockhash));
        }
    }));
    return out;
}

}  // namespace brevane
