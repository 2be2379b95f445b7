#include <gtest/gtest.h>

#include <vector>

#include "common/hex.hpp"

namespace tarvik {
namespace {

TEST(Hex, RoundTripAndCase) {
    const std::vector<uint8_t> data = {0x00, 0x01, 0xab, 0xff, 0x7f};
    EXPECT_EQ(hex_encode(data), "0001abff7f");
    EXPECT_EQ(hex_decode("0001ABff7F").value(), data);
    EXPECT_TRUE(hex_decode("").value().empty());
}

TEST(Hex, Refusals) {
    EXPECT_EQ(hex_decode("abc").error().message(), "Odd number of digits");
    EXPECT_EQ(hex_decode("0g").error().message(), "Invalid character 'g' at position 1");
    EXPECT_EQ(hex_decode("0\n").error().message(), "Invalid byte 0x0a at position 1");
    EXPECT_FALSE(hex_decode("0x00").has_value());
}

}  // namespace
}  // namespace tarvik
