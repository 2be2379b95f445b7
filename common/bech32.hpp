#pragma once
// Bech32 text (BIP-173), telling it apart from its Bech32m variant (BIP-350).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvik {

enum class Bech32Variant { Bech32, Bech32m };

struct Bech32Text {
    std::string hrp;            // lower case
    std::vector<uint8_t> data;  // 5-bit groups, checksum removed
    Bech32Variant variant = Bech32Variant::Bech32;
};

// Unlike BIP-173 this sets no upper limit on the length: keys with longer
// payloads are refused by their own checks, not here.
Result<Bech32Text> bech32_decode(std::string_view text);

// Regroups bits, e.g. 5-bit groups into bytes. Without padding, fewer than
// `from_bits` leftover bits that are all zero are dropped and anything else fails.
Result<std::vector<uint8_t>> convert_bits(std::span<const uint8_t> in, int from_bits, int to_bits, bool pad);

}  // namespace tarvik
