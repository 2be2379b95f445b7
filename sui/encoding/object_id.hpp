#pragma once
// Sui object ids (also used as addresses), object references and digests.

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text_formatter.hpp"

namespace sui {

class ObjectID {
public:
    static constexpr size_t kLength = 32;
    using Bytes = std::array<uint8_t, kLength>;

    ObjectID() = default;  // 0x0
    explicit ObjectID(const Bytes& bytes) : bytes_(bytes) {}

    // "0x" and up to 64 hexadecimal digits (fewer are padded on the left), or
    // exactly 64 digits without the prefix.
    static tarvik::Result<ObjectID> parse(std::string_view text);
    // Exactly 32 bytes.
    static tarvik::Result<ObjectID> from_bytes(std::span<const uint8_t> bytes);

    const Bytes& bytes() const { return bytes_; }
    // "0x" and 64 lower-case digits.
    std::string to_string() const;

    friend bool operator==(const ObjectID&, const ObjectID&) = default;
    friend auto operator<=>(const ObjectID&, const ObjectID&) = default;

private:
    Bytes bytes_{};
};

using SuiAddress = ObjectID;
using SequenceNumber = uint64_t;

namespace detail {

// A 32-byte digest written in Base58; Tag only keeps the kinds apart.
template <class Tag>
class Digest {
public:
    static constexpr size_t kLength = 32;
    using Bytes = std::array<uint8_t, kLength>;

    Digest() = default;
    explicit Digest(const Bytes& bytes) : bytes_(bytes) {}

    static tarvik::Result<Digest> parse(std::string_view base58);
    static tarvik::Result<Digest> from_bytes(std::span<const uint8_t> bytes);

    const Bytes& bytes() const { return bytes_; }
    std::string to_string() const;

    friend bool operator==(const Digest&, const Digest&) = default;
    friend auto operator<=>(const Digest&, const Digest&) = default;

private:
    Bytes bytes_{};
};

struct ObjectDigestTag;
struct TransactionDigestTag;

}  // namespace detail

using ObjectDigest = detail::Digest<detail::ObjectDigestTag>;
using TransactionDigest = detail::Digest<detail::TransactionDigestTag>;

struct ObjectRef {
    ObjectID object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;

    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

}  // namespace sui

template <>
struct fmt::formatter<sui::ObjectID> : tarvik::TextFormatter<sui::ObjectID> {};

template <class Tag>
struct fmt::formatter<sui::detail::Digest<Tag>> : tarvik::TextFormatter<sui::detail::Digest<Tag>> {};
