#pragma once
// Parsing of the gas station URL into the parts the channel needs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::gas_station {

struct Uri {
    std::string scheme;     // empty when the text has none
    std::string authority;  // user-info, host and port as written; empty when absent
    std::string host;       // an IPv6 literal keeps its brackets
    std::optional<std::uint16_t> port;
    std::string path_and_query;
};

// The URI in `text`, or one of the parser's messages ("empty string",
// "invalid uri character", "invalid authority", ...).
std::expected<Uri, std::string> parse_uri(std::string_view text);

}  // namespace tarvik::gas_station
