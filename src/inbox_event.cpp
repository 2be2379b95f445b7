#include "src/inbox_event.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <variant>

namespace tarvik {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTypeName = "InboxMessageEventData";
constexpr std::array<std::string_view, 6> kFields = {"version", "msg_id", "caller", "msg_hash", "timestamp", "msg_data"};

// ---- reader errors, worded like the usual JSON deserializer's ----

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "unit value";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::string text = fmt::format("{}", v.get<double>());
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected) {
    return failf("invalid type: {}, expected {}", unexpected(v), expected);
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<std::uint8_t> read_u8(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint8_t>::max()) return failf("invalid value: integer `{}`, expected u8", n);
        return static_cast<std::uint8_t>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint8_t>::max()) {
            return failf("invalid value: integer `{}`, expected u8", n);
        }
        return static_cast<std::uint8_t>(n);
    }
    return invalid_type(v, "u8");
}

Result<std::vector<std::uint8_t>> read_bytes(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const Json& element : v) {
        auto byte = read_u8(element);
        if (!byte) return std::unexpected(byte.error());
        out.push_back(*byte);
    }
    return out;
}

// Reads field `index` of the record from `v`.
Result<void> read_field(InboxMessageEventData& out, std::size_t index, const Json& v) {
    auto store = [](auto& field, auto result) -> Result<void> {
        if (!result) return std::unexpected(result.error());
        field = std::move(*result);
        return {};
    };
    switch (index) {
        case 0: return store(out.version, read_u8(v));
        case 1: return store(out.msg_id, deserialize_u64_from_string(v));
        case 2: return store(out.caller, read_string(v));
        case 3: return store(out.msg_hash, read_bytes(v));
        case 4: return store(out.timestamp, deserialize_u64_from_string(v));
        default: return store(out.msg_data, read_bytes(v));
    }
}

// ---- debug text ----

void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // C1 control characters, U+0080 to U+009F.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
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

Result<std::uint64_t> deserialize_u64_from_string(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    std::string_view digits = value.get_ref<const std::string&>();
    if (digits.empty()) return fail("cannot parse integer from empty string");
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail("number too large to fit in target type");
        }
        n = n * 10 + digit;
    }
    return n;
}

Result<InboxMessageEventData> InboxMessageEventData::from_json(const nlohmann::ordered_json& value) {
    InboxMessageEventData out;
    if (value.is_array()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (i >= value.size()) {
                return failf("invalid length {}, expected struct {} with {} elements", i, kTypeName, kFields.size());
            }
            if (auto ok = read_field(out, i, value[i]); !ok) return std::unexpected(ok.error());
        }
        if (value.size() > kFields.size()) {
            return failf("invalid length {}, expected fewer elements in array", value.size());
        }
        return out;
    }
    if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", kTypeName));

    std::array<bool, kFields.size()> seen{};
    for (const auto& [key, field_value] : value.items()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (key != kFields[i]) continue;
            if (auto ok = read_field(out, i, field_value); !ok) return std::unexpected(ok.error());
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!seen[i]) return failf("missing field `{}`", kFields[i]);
    }
    return out;
}

std::string InboxMessageEventData::debug_text() const {
    std::string out = fmt::format("{} {{ version: {}, msg_id: {}, caller: ", kTypeName, version, msg_id);
    append_debug_string(out, caller);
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
                         event.parsed_json.dump(-1, ' ', false, Json::error_handler_t::replace));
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
