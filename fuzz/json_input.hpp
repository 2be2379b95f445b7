#pragma once
// Turns fuzz input into a JSON value the way the Sui node client parses a
// reply body, nesting limit included; nothing when the client would refuse it.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvik::fuzz {

inline std::optional<nlohmann::ordered_json> parse_json(std::string_view text) {
    using Json = nlohmann::ordered_json;
    // The reply object around the result takes one of the client's 128 levels.
    constexpr int kMaxNesting = 127;
    struct TooDeep {};
    try {
        return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxNesting) {
                throw TooDeep{};
            }
            return true;
        });
    } catch (const Json::exception&) {
        return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

}  // namespace tarvik::fuzz
