#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvik {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: padding must be present and canonical, and the bits that the last
// symbol carries beyond the data must be zero. Error texts:
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace tarvik
