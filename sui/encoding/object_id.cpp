/*
 * Parses, builds and prints object ids in hex and 32-byte digests in Base58. The digest members
 * are defined once here and explicitly instantiated for the two digest tags.
 */
#include "sui/encoding/object_id.hpp"

#include <algorithm>

#include "common/base58.hpp"
#include "common/hex.hpp"

namespace sui {

namespace {

constexpr const char* kPrefixMissing = "ObjectID hex literal must start with 0x";

}  // namespace

// Prefixed text takes 0 to 64 hex digits, left-padded to 64, so "0x2" becomes 63 zeros and a 2,
// and a bare "0x" gives the zero id. Text without the prefix must be exactly 64 digits. Input that
// is too long and digits that fail to decode both return kPrefixMissing.
tarvik::Result<ObjectID> ObjectID::parse(std::string_view text) {
    std::string_view digits = text;
    const bool prefixed = text.starts_with("0x");
    if (prefixed) digits.remove_prefix(2);
    // Without the prefix only the full width is taken; with it, short forms are
    // padded on the left.
    if (digits.size() > 2 * kLength || (!prefixed && digits.size() != 2 * kLength)) {
        return tarvik::fail(kPrefixMissing);
    }
    std::string padded(2 * kLength - digits.size(), '0');
    padded += digits;
    auto bytes = tarvik::hex_decode(padded);
    if (!bytes) return tarvik::fail(kPrefixMissing);
    return from_bytes(*bytes);
}

// Accepts exactly kLength bytes and copies them; any other size fails with a message naming both
// lengths.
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
    auto bytes = tarvik::base58_decode32(base58);
    if (!bytes) return std::unexpected(tarvik::Error::wrap("Invalid digest", bytes.error()));
    return Digest(*bytes);
}

template <class Tag>
tarvik::Result<Digest<Tag>> Digest<Tag>::from_bytes(std::span<const uint8_t> bytes) {
    // Holds the same rule as ObjectID::from_bytes: exactly kLength bytes, or a failure naming the
    // size received.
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

// Explicit instantiation lets other files use these out-of-line members for both digest kinds.
template class Digest<ObjectDigestTag>;
template class Digest<TransactionDigestTag>;

}  // namespace detail

}  // namespace sui
