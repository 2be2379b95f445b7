/*
 * Decodes the inbox bridge's InboxMessageEventData from an event's parsed JSON through a table of
 * per-field readers and a record shape, and prints it for debugging. It also scans an executed
 * transaction's response for two things: the inbox event, matched by substring on each event's
 * short-form type, and the created SweepAccount, matched by substring on each created object's
 * full-form type. In both scans the first match wins.
 */
#include "src/inbox_event.hpp"

#include <string>
#include <utility>
#include <variant>

#include "common/decimal.hpp"
#include "common/utf8.hpp"

namespace tarvik {
namespace {

using enum json::Presence;
using Event = InboxMessageEventData;

constexpr std::string_view kTypeName = "InboxMessageEventData";
// The entries follow the struct's declaration order, which the array form of the input is read in.
// The two u64 fields arrive as decimal strings and the two byte vectors as arrays of u8 numbers.
constexpr json::Field<Event> kFields[] = {
    {"version", Required, json::into<&Event::version, json::read_u8>},
    {"msg_id", Required, json::into<&Event::msg_id, deserialize_u64_from_string>},
    {"caller", Required, json::into<&Event::caller, json::read_string>},
    {"msg_hash", Required, json::into<&Event::msg_hash, json::list_of<json::read_u8>>},
    {"timestamp", Required, json::into<&Event::timestamp, deserialize_u64_from_string>},
    {"msg_data", Required, json::into<&Event::msg_data, json::list_of<json::read_u8>>},
};
constexpr json::RecordShape<Event> kShape{"struct InboxMessageEventData",
                                          "struct InboxMessageEventData with 6 elements", kFields};

}  // namespace

Result<std::uint64_t> deserialize_u64_from_string(const json::Value& value) {
    // The JSON string is read as a view without copying. A value that is not a string fails here,
    // before any digit is looked at.
    const std::string_view digits = TARVIK_TRY(json::read_string_view(value));
    auto n = parse_u64_decimal(digits);
    // Text that parse_u64_decimal refuses is reported with that parser's own error text, not a
    // JSON error.
    if (!n) return fail(std::string(decimal_error_text(n.error())));
    return *n;
}

Result<InboxMessageEventData> InboxMessageEventData::from_json(const json::Value& value) {
    return json::read_record(value, kShape, json::ExtraElements::FewerElementsInArray);
}

std::string InboxMessageEventData::debug_text() const {
    // The doubled braces are literal braces. The caller goes through debug_quoted, while the byte
    // lists print as comma-separated numbers, so msg_hash {1, 255} prints as [1, 255].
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
        // Both tests are substring tests. The first event whose type contains both texts is
        // decoded, and later events are never examined, even when that decoding fails.
        const std::string type = event.type.to_string(sui::MoveTypeForm::short_form());
        if (type.find("InboxMessageEvent") == std::string::npos) continue;
        if (type.find(package) == std::string::npos) continue;
        auto decoded = InboxMessageEventData::from_json(event.parsed_json);
        if (!decoded) {
            // The raw JSON is dumped compact (indent -1), with invalid UTF-8 replaced rather than
            // thrown on, so this message can be built for any input.
            return failf("Failed to deserialize InboxMessageEvent: {}. Raw JSON: {}", decoded.error().message(),
                         event.parsed_json.dump(-1, ' ', false, json::Value::error_handler_t::replace));
        }
        return decoded;
    }
    return failf("No InboxMessageEvent found for inbox bridge package {}", package);
}

Result<sui::ObjectID> extract_sweep_account_object_id(std::string_view package,
                                                      std::vector<sui::ObjectChange> object_changes) {
    // The pattern is tested against the full-form type string, so a match needs `package` written
    // the way full form writes addresses.
    const std::string pattern = fmt::format("{}::liquidity_pool::SweepAccount", package);
    for (const sui::ObjectChange& change : object_changes) {
        // Only Created changes count; mutated or other change kinds are skipped even when their
        // type would match.
        const auto* created = std::get_if<sui::object_change::Created>(&change);
        if (created == nullptr) continue;
        if (created->object_type.to_string(sui::MoveTypeForm::full_form()).find(pattern) != std::string::npos) {
            return created->object_id;
        }
    }
    return fail("No SweepAccount object found in object changes");
}

}  // namespace tarvik
