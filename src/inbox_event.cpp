#include "src/inbox_event.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "common/decimal.hpp"
#include "common/utf8.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kTypeName = "InboxMessageEventData";
constexpr json::Field kFields[] = {{"version", true},  {"msg_id", true},    {"caller", true},
                                   {"msg_hash", true}, {"timestamp", true}, {"msg_data", true}};
constexpr json::RecordShape kShape{"struct InboxMessageEventData", "struct InboxMessageEventData with 6 elements",
                                   kFields};

Result<std::vector<std::uint8_t>> read_bytes(const json::Value& v) {
    return json::read_list<std::uint8_t>(v, json::read_u8);
}

// Reads field `index` of the record from `v`.
Result<void> read_field(InboxMessageEventData& out, std::size_t index, const json::Value& v) {
    switch (index) {
        case 0: return json::read_into(out.version, v, json::read_u8);
        case 1: return json::read_into(out.msg_id, v, deserialize_u64_from_string);
        case 2: return json::read_into(out.caller, v, json::read_string);
        case 3: return json::read_into(out.msg_hash, v, read_bytes);
        case 4: return json::read_into(out.timestamp, v, deserialize_u64_from_string);
        default: return json::read_into(out.msg_data, v, read_bytes);
    }
}

// ---- type texts ----

enum class AddressForm { Short, Full };

std::string write_address(const sui::SuiAddress& address, AddressForm form) {
    std::string full = address.to_string();  // "0x" and 64 digits
    if (form == AddressForm::Full) return full;
    const auto first = full.find_first_not_of('0', 2);
    return first == std::string::npos ? std::string("0x0") : "0x" + full.substr(first);
}

std::string write_type(const sui::MoveTypeTag& type, AddressForm form);

// Short form: ", " between parameters; full form: "," alone.
std::string write_struct(const sui::SuiAddress& address, std::string_view module, std::string_view name,
                         const std::vector<sui::MoveTypeTag>& type_params, AddressForm form) {
    std::string out = fmt::format("{}::{}::{}", write_address(address, form), module, name);
    if (type_params.empty()) return out;
    const std::string_view separator = form == AddressForm::Short ? ", " : ",";
    out += '<';
    for (std::size_t i = 0; i < type_params.size(); ++i) {
        if (i > 0) out += separator;
        out += write_type(type_params[i], form);
    }
    out += '>';
    return out;
}

std::string write_type(const sui::MoveTypeTag& type, AddressForm form) {
    using Kind = sui::MoveTypeTag::Kind;
    if (type.kind == Kind::Struct) return write_struct(type.address, type.module, type.name, type.type_params, form);
    if (type.kind == Kind::Vector) return "vector<" + write_type(type.type_params.at(0), form) + ">";
    return type.to_string();
}

std::string write_type(const sui::StructTag& tag, AddressForm form) {
    return write_struct(tag.address, tag.module, tag.name, tag.type_params, form);
}

}  // namespace

Result<std::uint64_t> deserialize_u64_from_string(const json::Value& value) {
    const std::string_view digits = TARVIK_TRY(json::read_string_view(value));
    auto n = parse_u64_decimal(digits);
    if (!n) return fail(std::string(decimal_error_text(n.error())));
    return *n;
}

Result<InboxMessageEventData> InboxMessageEventData::from_json(const json::Value& value) {
    InboxMessageEventData out;
    TARVIK_TRY(json::read_record(value, kShape, json::ExtraElements::FewerElementsInArray,
                                 [&](std::size_t i, const json::Value& v) { return read_field(out, i, v); }));
    return out;
}

std::string InboxMessageEventData::debug_text() const {
    std::string out = fmt::format("{} {{ version: {}, msg_id: {}, caller: ", kTypeName, version, msg_id);
    out += debug_quoted(caller);
    out += fmt::format(", msg_hash: [{}], timestamp: {}, msg_data: [{}] }}", fmt::join(msg_hash, ", "), timestamp,
                       fmt::join(msg_data, ", "));
    return out;
}

Result<InboxMessageEventData> extract_inbox_event(std::string_view package,
                                                  const std::optional<std::vector<sui::SuiEvent>>& events) {
    if (!events) return fail("No events found in transaction response");
    for (const sui::SuiEvent& event : *events) {
        const std::string type = write_type(event.type, AddressForm::Short);
        if (type.find("InboxMessageEvent") == std::string::npos) continue;
        if (type.find(package) == std::string::npos) continue;
        auto decoded = InboxMessageEventData::from_json(event.parsed_json);
        if (!decoded) {
            return failf("Failed to deserialize InboxMessageEvent: {}. Raw JSON: {}", decoded.error().message(),
                         event.parsed_json.dump(-1, ' ', false, json::Value::error_handler_t::replace));
        }
        return decoded;
    }
    return failf("No InboxMessageEvent found for inbox bridge package {}", package);
}

Result<sui::ObjectID> extract_sweep_account_object_id(std::string_view package,
                                                      std::vector<sui::ObjectChange> object_changes) {
    const std::string pattern = fmt::format("{}::liquidity_pool::SweepAccount", package);
    for (const sui::ObjectChange& change : object_changes) {
        const auto* created = std::get_if<sui::object_change::Created>(&change);
        if (created == nullptr) continue;
        if (write_type(created->object_type, AddressForm::Full).find(pattern) != std::string::npos) {
            return created->object_id;
        }
    }
    return fail("No SweepAccount object found in object changes");
}

}  // namespace tarvik
