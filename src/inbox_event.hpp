#pragma once
// The inbox bridge's InboxMessageEvent, and picking it and the created
// SweepAccount out of an executed transaction's response.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace tarvik {

struct InboxMessageEventData {
    std::uint8_t version = 0;
    std::uint64_t msg_id = 0;
    std::string caller;
    std::vector<std::uint8_t> msg_hash;
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> msg_data;

    // Accepts an object keyed by the field names (other keys skipped) or an
    // array of the six values in declaration order. `msg_id` and `timestamp`
    // are decimal strings.
    static Result<InboxMessageEventData> from_json(const json::Value& value);

    // InboxMessageEventData { version: 1, msg_id: 7, caller: "0x2a", msg_hash: [1, 255], timestamp: 99, msg_data: [] }
    std::string debug_text() const;

    friend bool operator==(const InboxMessageEventData&, const InboxMessageEventData&) = default;
};

// A JSON string of decimal digits (an optional leading "+") as a u64.
Result<std::uint64_t> deserialize_u64_from_string(const json::Value& value);

// The first event whose type, written with short addresses, contains both
// "InboxMessageEvent" and `package`, decoded from its parsed JSON.
Result<InboxMessageEventData> extract_inbox_event(std::string_view package,
                                                  const std::optional<std::vector<sui::SuiEvent>>& events);

// The id of the first created object whose type, written with full-width
// addresses, contains `package` followed by "::liquidity_pool::SweepAccount".
Result<sui::ObjectID> extract_sweep_account_object_id(std::string_view package,
                                                      std::vector<sui::ObjectChange> object_changes);

}  // namespace tarvik

// "{}" and "{:?}" both print the debug text.
template <>
struct fmt::formatter<tarvik::InboxMessageEventData> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') ++it;
        return it;
    }
    auto format(const tarvik::InboxMessageEventData& event, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", event.debug_text());
    }
};
