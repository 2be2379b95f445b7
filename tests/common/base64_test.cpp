/*
 * Tests the Base64 codec. Standard vectors are checked in both directions, and round trips run for
 * every length from 0 to 299. Malformed texts must be refused with exact messages, and
 * base64_check and base64_decode must give the same message. base64_check and base64_decode_into
 * must match base64_decode on valid input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.hpp"

namespace tarvik {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<uint8_t> data;
    // The values i*97+13 cycle through all 256 byte values, because 97 is odd. Growing by one byte
    // per pass covers every remainder of the length modulo 3.
    for (int i = 0; i < 300; ++i) {
        auto decoded = base64_decode(base64_encode(data));
        ASSERT_TRUE(decoded.has_value()) << i;
        ASSERT_EQ(*decoded, data) << i;
        data.push_back(static_cast<uint8_t>(i * 97 + 13));
    }
}

TEST(Base64, RefusalTexts) {
    // A length of 2 or 3 modulo 4 without the full "=" padding is a padding error, while a length
    // of 1 modulo 4 is a length error. Symbol errors give the character code in decimal and its
    // zero-based offset. For "!AAA\n" the test requires the newline at offset 4 to be reported
    // rather than the '!' at offset 0.
    const std::pair<const char*, const char*> cases[] = {
        {"AA", "Invalid padding"},
        {"AAA", "Invalid padding"},
        {"AA=", "Invalid padding"},
        {"AAAAAA", "Invalid padding"},
        {"A", "Invalid input length: 1"},
        {"AAAAA", "Invalid input length: 5"},
        {"AAAA\n", "Invalid symbol 10, offset 4."},
        {"!AAA\n", "Invalid symbol 10, offset 4."},
        {"A!AAAAAA", "Invalid symbol 33, offset 1."},
        {"AAAAAAAA AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Invalid symbol 32, offset 8."},
        {"AA==AAAA", "Invalid symbol 61, offset 2."},
        {"A===", "Invalid symbol 61, offset 1."},
        {"=AAA", "Invalid symbol 61, offset 0."},
        {"AA=A", "Invalid symbol 61, offset 2."},
        {"AAAA=", "Invalid symbol 61, offset 4."},
        {"AB==", "Invalid last symbol 66, offset 1."},
        {"AAB=", "Invalid last symbol 66, offset 2."},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
        {"Zm9-", "Invalid symbol 45, offset 3."},
        {"Zm9_", "Invalid symbol 95, offset 3."},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().message(), error) << text;
        auto checked = base64_check(text);
        ASSERT_FALSE(checked.has_value()) << text;
        EXPECT_EQ(checked.error().message(), error) << text;
    }
}

// The check and the decoding into a buffer give base64_decode's verdict and bytes.
TEST(Base64, CheckAndDecodeIntoAgreeWithDecode) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 70; ++i) {
        const std::string text = base64_encode(data);
        // base64_check returns the decoded length without writing any bytes.
        auto checked = base64_check(text);
        ASSERT_TRUE(checked.has_value()) << i;
        EXPECT_EQ(*checked, data.size()) << i;
        // The 0xee fill would show any byte left unwritten, and the resize keeps only the count
        // that base64_decode_into reports.
        std::vector<uint8_t> out(base64_decoded_room(text.size()), 0xee);
        auto written = base64_decode_into(text, out);
        ASSERT_TRUE(written.has_value()) << i;
        out.resize(*written);
        EXPECT_EQ(out, data) << i;
        data.push_back(static_cast<uint8_t>(i * 31 + 7));
    }
}

}  // namespace
}  // namespace tarvik
