/*
 * Tests the Base58 codec. Known byte and text pairs are checked in both directions, and characters
 * outside the alphabet are refused with exact messages. The fixed 32-byte decoder is checked for
 * how it sorts inputs into Ok, TooShort, TooLong and InvalidCharacter, and for agreement with the
 * general decoder on random and mutated texts. Long random values with a leading zero byte must
 * survive a round trip.
 */
#include "common/base58.hpp"

#include <random>

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// Reads two hex digits at a time; a trailing odd digit is dropped.
std::vector<uint8_t> from_hex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(Base58, KnownVectorsBothWays) {
    struct Case {
        std::string hex;
        std::string text;
    };
    // Each leading zero byte encodes as one leading '1'. For example, "0000287fb4cd" starts with
    // "11", and 32 zero bytes give 32 '1's.
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"0000287fb4cd", "11233QC4"},
        {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},
        {"095eefbb90da0129f9a2613117209d5b10d30c63c7c63d153083e6253cf324d6",
         "daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP"},
        {std::string(64, '0'), std::string(32, '1')},
        {std::string(64, 'f'), "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG"},
    };
    for (const auto& c : cases) {
        auto bytes = from_hex(c.hex);
        EXPECT_EQ(base58_encode(bytes), c.text) << c.hex;
        auto decoded = base58_decode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, bytes) << c.text;
    }
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
    // '0', 'O', 'I' and 'l' are missing from the alphabet, just like whitespace, a newline and any
    // non-ASCII byte.
    for (std::string_view text : {"0", "O", "I", "l", "abc+", "ab c", "2g\n", "\xff"}) {
        auto decoded = base58_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_TRUE(decoded.error().message().starts_with("invalid Base58 character")) << decoded.error().message();
    }
    // The position is the zero-based index of the character. A printable character is quoted, and
    // a non-printable one, such as NUL, is shown as a hex byte.
    EXPECT_EQ(base58_decode("abc+").error().message(), "invalid Base58 character '+' at position 3");
    EXPECT_EQ(base58_decode(std::string_view("a\0", 2)).error().message(),
              "invalid Base58 character byte 0x00 at position 1");
}

TEST(Base58, FixedDecodeClassifiesLengths) {
    std::array<uint8_t, 32> out{};
    const std::string key = "daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP";
    // base58_decode32_into fills a caller-supplied 32-byte buffer and reports the outcome as a
    // status instead of an error.
    ASSERT_EQ(base58_decode32_into(key, out), Base58Status::Ok);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              from_hex("095eefbb90da0129f9a2613117209d5b10d30c63c7c63d153083e6253cf324d6"));

    struct Case {
        std::string text;
        Base58Status status;
    };
    // Thirty-two '1's decode to 32 zero bytes, so one '1' more or fewer moves the result past 32
    // or below it. Prefixing the key with '1' adds a zero byte, giving 33.
    const Case cases[] = {
        {std::string(32, '1'), Base58Status::Ok},
        {std::string(31, '1'), Base58Status::TooShort},
        {std::string(33, '1'), Base58Status::TooLong},
        {"1" + key, Base58Status::TooLong},  // a leading zero byte makes 33
        {key.substr(1), Base58Status::TooShort},
        {"JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFH", Base58Status::TooLong},  // 2^256
        {std::string(44, 'z'), Base58Status::TooLong},
        {std::string(45, '1'), Base58Status::TooLong},
        {"", Base58Status::TooShort},
        {key.substr(0, 20) + "0" + key.substr(21), Base58Status::InvalidCharacter},
        {std::string(44, 'z') + "0", Base58Status::InvalidCharacter},
        {std::string(45, 'z') + "l", Base58Status::InvalidCharacter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base58_decode32_into(c.text, out), c.status) << c.text;
    }

    // base58_decode32 turns each status into a message that states the decoded length, when it is
    // short, or the bad character and its position.
    EXPECT_EQ(base58_decode32(std::string(31, '1')).error().message(), "Base58 text decodes to 31 bytes, expected 32");
    EXPECT_EQ(base58_decode32(std::string(33, '1')).error().message(), "Base58 text decodes to more than 32 bytes");
    EXPECT_EQ(base58_decode32("1O").error().message(), "invalid Base58 character 'O' at position 1");
}

// The fixed decoder must agree with the general one on every input.
TEST(Base58, FixedDecodeAgreesWithGeneralDecode) {
    // A fixed seed keeps the 20000 cases reproducible.
    std::mt19937_64 rng(7);
    const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    for (int i = 0; i < 20000; ++i) {
        std::array<uint8_t, 32> key{};
        // A quarter of the keys start with a random run of 0 to 32 zero bytes, which exercises
        // leading '1's up to an all-'1' text.
        size_t zeros = rng() % 4 == 0 ? rng() % 33 : 0;
        for (size_t k = zeros; k < 32; ++k) key[k] = static_cast<uint8_t>(rng());
        std::string text = base58_encode(key);
        ASSERT_GE(text.size(), 32u);
        ASSERT_LE(text.size(), 44u);
        // Mutate some texts into neighbours of other lengths.
        if (i % 3 == 1) text.push_back(alphabet[rng() % 58]);
        if (i % 3 == 2) text.erase(rng() % text.size(), 1);

        std::array<uint8_t, 32> out{};
        auto status = base58_decode32_into(text, out);
        auto general = base58_decode(text);
        ASSERT_TRUE(general);
        if (general->size() == 32) {
            ASSERT_EQ(status, Base58Status::Ok) << text;
            ASSERT_TRUE(std::equal(out.begin(), out.end(), general->begin())) << text;
        } else {
            ASSERT_EQ(status, general->size() > 32 ? Base58Status::TooLong : Base58Status::TooShort) << text;
        }
        // Texts left unmutated must decode back to the exact key.
        if (i % 3 == 0) {
            ASSERT_TRUE(std::equal(out.begin(), out.end(), key.begin()));
        }
    }
}

TEST(Base58, GeneralRoundTripOfLongValues) {
    std::mt19937_64 rng(11);
    for (size_t len : {1u, 7u, 8u, 9u, 33u, 64u, 100u, 257u}) {
        std::vector<uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Forcing a leading zero byte tests leading-'1' handling at each length, including lengths
        // on both sides of 8 and of 32.
        bytes[0] = 0;
        auto decoded = base58_decode(base58_encode(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes) << len;
    }
}

}  // namespace
}  // namespace tarvik
