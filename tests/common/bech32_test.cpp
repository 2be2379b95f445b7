/*
 * Tests the Bech32 decoder. Valid texts in one case, upper or lower, must decode as Bech32, and
 * mixed case or malformed ones must be refused. Texts longer than 90 characters must not be
 * refused for length, and Bech32m texts must be told apart. The file also tests the padding rules
 * of convert_bits, and that SecretBytes keeps its bytes across copies and moves while never
 * printing them.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/bech32.hpp"
#include "common/secret.hpp"

namespace tarvik {
namespace {

TEST(Bech32, Bip173ValidStrings) {
    const std::string cases[] = {
        "A12UEL5L",
        "a12uel5l",
        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "11" + std::string(82, 'q') + "c8247j",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
        "?1ezyfcl",
    };
    for (const auto& text : cases) {
        auto decoded = bech32_decode(text);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().message();
        EXPECT_EQ(decoded->variant, Bech32Variant::Bech32) << text;
    }
    auto upper = bech32_decode("A12UEL5L");
    // An upper-case text yields a lower-case hrp.
    EXPECT_EQ(upper->hrp, "a");
    EXPECT_TRUE(upper->data.empty());
    auto data = bech32_decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
    ASSERT_EQ(data->data.size(), 32u);
    // The data comes back as 5-bit values 0 to 31, not regrouped into bytes.
    for (uint8_t i = 0; i < 32; ++i) EXPECT_EQ(data->data[i], i);
}

TEST(Bech32, Bip173InvalidStrings) {
    const std::string cases[] = {
        std::string("\x20") + "1nwldj5",  // HRP character out of range
        std::string("\x7f") + "1axkwrx",
        std::string("\x80") + "1eym55h",
        "pzry9x0s0muk",                   // no separator
        "1pzry9x0s0muk",                  // empty HRP
        "x1b4n0q5v",                      // invalid data character
        "li1dgmt3",                       // checksum too short
        std::string("de1lg7wt") + "\xff",  // invalid character in checksum
        "A1G7SGD8",                       // checksum made over the upper-case HRP
        "10a06t8",                        // empty HRP
        "1qzzfhee",                       // empty HRP
        "a12UEL5L",                       // mixed case
    };
    for (const auto& text : cases) {
        // Only refusal is checked here, not which message is given.
        EXPECT_FALSE(bech32_decode(text).has_value()) << text;
    }
}

TEST(Bech32, LongerThanBip173LimitIsNotRefusedForLength) {
    // BIP-173 caps texts at 90 characters; this one (91) is refused there for
    // its length alone. Here length is the caller's concern.
    auto decoded = bech32_decode(
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
}

TEST(Bech32, Bech32mIsToldApart) {
    // These have the same shapes as the valid Bech32 texts above and differ only in their
    // checksums.
    for (const char* text : {"A1LQFN3A", "a1lqfn3a", "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", "?1v759aa"}) {
        auto decoded = bech32_decode(text);
        ASSERT_TRUE(decoded.has_value()) << text;
        EXPECT_EQ(decoded->variant, Bech32Variant::Bech32m) << text;
    }
}

TEST(Bech32, ConvertBitsPadding) {
    // 0xff as 5-bit groups: 11111 111(00).
    const std::vector<uint8_t> ff = {0xff};
    EXPECT_EQ(convert_bits(ff, 8, 5, true).value(), (std::vector<uint8_t>{31, 28}));
    EXPECT_EQ(convert_bits(std::vector<uint8_t>{31, 28}, 5, 8, false).value(), ff);
    // The 8-bit to 5-bit grouping left two padding bits. Decoding back refuses them when they are
    // non-zero, as 29 is here.
    EXPECT_EQ(convert_bits(std::vector<uint8_t>{31, 29}, 5, 8, false).error().message(), "non-zero padding");
    // A whole extra zero group beyond what the last byte needs is refused as excess padding.
    EXPECT_EQ(convert_bits(std::vector<uint8_t>{31, 28, 0}, 5, 8, false).error().message(), "excess padding");
    // A value of 32 does not fit in 5 bits.
    EXPECT_FALSE(convert_bits(std::vector<uint8_t>{32}, 5, 8, false).has_value());
}

TEST(SecretBytes, CopiesAndMovesKeepBytesAndNeverPrint) {
    const std::vector<uint8_t> raw = {1, 2, 3, 4};
    SecretBytes a(raw);
    SecretBytes b = a;
    SecretBytes c = std::move(a);
    // The moved-from object is left empty.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(std::equal(b.bytes().begin(), b.bytes().end(), raw.begin(), raw.end()));
    EXPECT_TRUE(std::equal(c.bytes().begin(), c.bytes().end(), raw.begin(), raw.end()));
    b = std::move(c);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.debug_string(), "[redacted]");
    // This compile-time check makes sure fmt cannot format SecretBytes, so the bytes cannot reach
    // a log line through formatting.
    static_assert(!fmt::is_formattable<SecretBytes>::value);
}

}  // namespace
}  // namespace tarvik
