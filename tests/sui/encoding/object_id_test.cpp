/*
 * Tests the text and byte forms of ObjectID and the Base58 text of transaction and object digests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sui/encoding/object_id.hpp"

namespace sui {
namespace {

const std::string kClock = "0x0000000000000000000000000000000000000000000000000000000000000006";
const std::string kFull = "0x3c2a0a1bd4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f";

TEST(ObjectId, AcceptedTexts) {
    // With the 0x prefix, zero to 64 hex digits are accepted and left-padded with zeros, and
    // uppercase digits are lowercased. Without the prefix, only exactly 64 digits are accepted.
    const std::pair<std::string, std::string> cases[] = {
        {kClock, kClock},
        {"0x6", kClock},
        {"0x06", kClock},
        {"0x", "0x" + std::string(64, '0')},
        {kFull, kFull},
        {kFull.substr(2), kFull},
        {"0x3C2A0A1BD4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F", kFull},
        {"0xabc", "0x" + std::string(61, '0') + "abc"},
    };
    for (const auto& [text, written] : cases) {
        auto id = ObjectID::parse(text);
        ASSERT_TRUE(id.has_value()) << text;
        EXPECT_EQ(id->to_string(), written) << text;
        EXPECT_EQ(fmt::format("{}", *id), written);
    }
}

TEST(ObjectId, RefusedTextsAllGiveOneMessage) {
    // Every failure gives the same message, even when the text does start with 0x, as in "0xg" or
    // "0x6 ".
    const std::string cases[] = {
        "",
        "6",
        "06",
        kFull.substr(3),                // 63 digits, no prefix
        kFull + "0",                    // 65 digits
        kFull.substr(2) + "0",          // 65 digits, no prefix
        "0xg",
        "0x 6",
        "0X6",
        "0x6 ",
        "0x-1",
        "x6",
    };
    for (const auto& text : cases) {
        auto id = ObjectID::parse(text);
        ASSERT_FALSE(id.has_value()) << text;
        EXPECT_EQ(id.error().message(), "ObjectID hex literal must start with 0x") << text;
    }
}

TEST(ObjectId, FromBytesNeedsExactLength) {
    // One 33-byte buffer covers lengths 32, 33 and 31. raw[31] = 6 makes the 32-byte view print as
    // the clock ID.
    std::array<uint8_t, 33> raw{};
    raw[31] = 6;
    EXPECT_EQ(ObjectID::from_bytes(std::span(raw).first(32))->to_string(), kClock);
    EXPECT_FALSE(ObjectID::from_bytes(raw).has_value());
    EXPECT_FALSE(ObjectID::from_bytes(std::span(raw).first(31)).has_value());
}

TEST(Digest, Base58RoundTrip) {
    const std::string text = "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi";  // 32 bytes of 0x01
    auto digest = TransactionDigest::parse(text);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(digest->to_string(), text);
    // Every one of the 32 decoded bytes must be 1.
    EXPECT_EQ(std::count(digest->bytes().begin(), digest->bytes().end(), 1), 32);

    EXPECT_EQ(ObjectDigest().to_string(), std::string(32, '1'));
    // "0OIl" uses characters outside the Base58 alphabet. "2" is valid Base58 but decodes to fewer
    // than 32 bytes.
    EXPECT_FALSE(ObjectDigest::parse("0OIl").has_value());
    EXPECT_FALSE(ObjectDigest::parse("2").has_value());
}

}  // namespace
}  // namespace sui
