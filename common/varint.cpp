/*
 * Decodes one unsigned LEB128 value, seven payload bits per byte, lowest group first, with the
 * high bit set on every byte but the last. Example: 0xAC 0x02 gives 0x2C | (0x02 << 7) = 300, and
 * pos moves by 2.
 */
#include "common/varint.hpp"

#include <algorithm>

namespace tarvik {

std::expected<uint64_t, VarintError> read_varint(std::span<const uint8_t> data, size_t& pos, VarintRules rules) {
    constexpr size_t kLongest = 10;
    const size_t max_bytes = std::min(rules.max_bytes, kLongest);
    uint64_t value = 0;
    for (size_t i = 0; i < max_bytes; ++i) {
        if (pos + i >= data.size()) return std::unexpected(VarintError::CutOff);
        const uint8_t byte = data[pos + i];
        const uint64_t group = byte & 0x7f;
        // Only the lowest bit of a tenth byte still fits in 64 bits.
        if (i == kLongest - 1 && group > 1) return std::unexpected(VarintError::Overflow);
        value |= group << (7 * i);
        if ((byte & 0x80) == 0) {
            // A zero last byte after others adds no bits, so 0x80 0x00 is a two-byte zero.
            if (i > 0 && byte == 0 && !rules.padding_allowed) return std::unexpected(VarintError::NotCanonical);
            pos += i + 1;
            return value;
        }
    }
    return std::unexpected(VarintError::TooLong);
}

}  // namespace tarvik
