#pragma once
// The one reader of unsigned LEB128 varints (protobuf, BCS and compiled Move
// modules all use them); each format maps its failures to its own texts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace tarvik {

enum class VarintError : uint8_t {
    CutOff,        // the data ends before the last byte
    TooLong,       // still going after `max_bytes` bytes
    Overflow,      // a tenth byte with bits beyond the 64th
    NotCanonical,  // a last byte of zero after others, refused unless padding is allowed
};

struct VarintRules {
    // At most 10, the length of any 64-bit value.
    size_t max_bytes = 10;
    // Proto3 lets writers pad with 0x80 bytes; BCS and Move modules do not.
    bool padding_allowed = false;
};

// Reads one varint at `pos` and moves `pos` past it; `pos` stays put on failure.
std::expected<uint64_t, VarintError> read_varint(std::span<const uint8_t> data, size_t& pos, VarintRules rules = {});

}  // namespace tarvik
