#pragma once
// Hexadecimal text of byte strings.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvik {

// Lower-case digits, two per byte, no prefix.
std::string hex_encode(std::span<const uint8_t> bytes);

// Digits of either case, an even number of them, no prefix.
Result<std::vector<uint8_t>> hex_decode(std::string_view text);

}  // namespace tarvik
