#pragma once
// Base58 with the Bitcoin alphabet and no checksum.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvik {

// Each leading zero byte becomes a leading '1'.
std::string base58_encode(std::span<const uint8_t> bytes);

// Strict: any character outside the alphabet fails; "" gives no bytes.
Result<std::vector<uint8_t>> base58_decode(std::string_view text);

// Why a fixed-size decode failed. Callers that need not tell them apart use
// base58_decode32.
enum class Base58Status {
    Ok,
    InvalidCharacter,
    TooLong,   // the decoded value (leading zeros included) exceeds 32 bytes
    TooShort,  // it decodes to fewer than 32 bytes
};

// Hot path for keys and digests: decodes straight into `out` with 64-bit limbs,
// no allocation. `out` is unspecified unless Ok is returned.
Base58Status base58_decode32_into(std::string_view text, std::array<uint8_t, 32>& out);

// The same with an error text.
Result<std::array<uint8_t, 32>> base58_decode32(std::string_view text);

}  // namespace tarvik
