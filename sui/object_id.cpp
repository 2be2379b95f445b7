/*
 * Converts object IDs between hex text and raw bytes, and digests between Base58 text and raw
 * bytes. Each conversion validates first and returns a tarvik::Result, so a bad input yields an
 * error instead of a partly filled value. ObjectID::to_string writes the full width with "0x",
 * which ObjectID::parse reads back. The Digest members are templates defined here and explicitly
 * instantiated at the end, so other files can link only against the two tagged digest kinds.
 */
#include "sui/object_id.hpp"

#include <algorithm>

#include "common/base58.hpp"
#include "common/hex.hpp"

namespace sui {

namespace {

constexpr const char* kPrefixMissing = "ObjectID hex literal must start with 0x";

// Returns -1 for any non-hex character, which parse treats as a refusal.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

tarvik::Result<ObjectID> ObjectID::parse(std::string_view text) {
    std::string_view digits = text;
    // Only a lower-case "0x" counts as the prefix; "0X" leaves the 'X' among the digits, and it is
    // then refused as a non-hex character.
    const bool prefixed = text.starts_with("0x");
    if (prefixed) digits.remove_prefix(2);
    // Without the prefix only the full width is taken; with it, short forms are
    // padded on the left.
    if (digits.size() > 2 * kLength || (!prefixed && digits.size() != 2 * kLength)) {
        return tarvik::fail(kPrefixMissing);
    }
    // The bytes must start at zero because the loop ORs each nibble into place instead of
    // assigning it.
    Bytes bytes{};
    // Walk from the last digit so a short (odd) form lands right-aligned.
    size_t nibble = 0;
    // Example: for "0x1a3" the walk reads '3' as nibble 0 and 'a' as nibble 1, so the last byte
    // becomes 0xa3. It then reads '1' as nibble 2, so the byte before it becomes 0x01, and the ID
    // ends in ...01a3.
    for (size_t i = digits.size(); i-- > 0; ++nibble) {
        const int v = digit_value(digits[i]);
        if (v < 0) return tarvik::fail(kPrefixMissing);
        uint8_t& b = bytes[kLength - 1 - nibble / 2];
        // Even nibbles fill the low half of a byte and odd nibbles the high half.
        b = static_cast<uint8_t>(b | (nibble % 2 == 0 ? v : v << 4));
    }
    return ObjectID(bytes);
}

// The span must have exactly kLength bytes; shorter input is not padded.
tarvik::Result<ObjectID> ObjectID::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != kLength) {
        return tarvik::failf("Invalid object id length: expected {} bytes, got {}", kLength, bytes.size());
    }
    Bytes out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return ObjectID(out);
}

std::string ObjectID::to_string() const { return "0x" + tarvik::hex_encode(bytes_); }

namespace detail {

template <class Tag>
tarvik::Result<Digest<Tag>> Digest<Tag>::parse(std::string_view base58) {
    // base58_decode32 refuses text that does not decode to exactly 32 bytes, and its message is
    // wrapped under "Invalid digest".
    auto bytes = tarvik::base58_decode32(base58);
    if (!bytes) return std::unexpected(tarvik::Error::wrap("Invalid digest", bytes.error()));
    return Digest(*bytes);
}

template <class Tag>
tarvik::Result<Digest<Tag>> Digest<Tag>::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != kLength) {
        return tarvik::failf("Invalid digest length: expected {} bytes, got {}", kLength, bytes.size());
    }
    Bytes out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return Digest(out);
}

template <class Tag>
std::string Digest<Tag>::to_string() const {
    return tarvik::base58_encode(bytes_);
}

// These instantiations are needed because the member definitions live only in this file.
template class Digest<ObjectDigestTag>;
template class Digest<TransactionDigestTag>;

}  // namespace detail

}  // namespace sui
