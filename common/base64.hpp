#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded.

#include <cstddef>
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

// Room that decoding a text of `text_len` characters may need.
constexpr size_t base64_decoded_room(size_t text_len) { return text_len / 4 * 3 + 3; }

// The same decoding into `out` (at least base64_decoded_room bytes): the
// number of bytes written, or the same error.
Result<size_t> base64_decode_into(std::string_view text, std::span<uint8_t> out);

// The same verdict and length as base64_decode without producing the bytes.
Result<size_t> base64_check(std::string_view text);

}  // namespace tarvik
