#pragma once
// Turns fuzz input into a JSON value the way the Sui node client parses a
// reply body; nothing when it is not JSON.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvik::fuzz {

inline std::optional<nlohmann::ordered_json> parse_json(std::string_view text) {
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

}  // namespace tarvik::fuzz
