#pragma once
// Turns fuzz input into a JSON value the way the Sui node client parses a
// reply body, nesting limit included; nothing when the client would refuse it.

#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace tarvik::fuzz {

inline std::optional<json::Value> parse_json(std::string_view text) {
    // The reply object around the result takes one of the client's levels.
    auto value = json::parse(text, json::kMaxNesting - 1);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace tarvik::fuzz
