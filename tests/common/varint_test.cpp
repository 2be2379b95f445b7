/*
 * Runs the varint reader over a table of encoded byte strings under three rule sets and checks
 * either the decoded value with the bytes consumed, or the error with the position left where it
 * started. A second test reads two values one after another from an offset and then reads past the
 * end. Each table entry is hex text that is decoded before reading, and a trailing "ee" byte shows
 * that the reader stops at the final byte of the value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/hex.hpp"
#include "common/varint.hpp"

namespace tarvik {
namespace {

TEST(Varint, ValuesAndFaultsUnderEachRule) {
    // Default rules, as the cases below show: ten bytes at most, and no redundant zero groups, so
    // "8000" is NotCanonical.
    const VarintRules strict;
    // Same ten-byte cap, but zero continuation groups are accepted: "8000" reads as 0 in two
    // bytes.
    const VarintRules padded{.max_bytes = 10, .padding_allowed = true};
    // The five-byte cap limits length, not width: "ffffffff7f" still yields 2^35 - 1.
    const VarintRules five{.max_bytes = 5};
    struct Case {
        const char* hex;  // a trailing "ee" byte must stay unread
        VarintRules rules;
        std::optional<uint64_t> value;
        // Expected position after a successful read, which is the bytes consumed when reading from
        // 0.
        size_t length = 0;
        // Checked only when value is empty.
        VarintError error = VarintError::CutOff;
    };
    // Worked example: "8001" gives 0x00 from its first group and then 1 << 7 from the second,
    // which is 128 in 2 bytes. For UINT64_MAX the tenth byte is "01" because 9 * 7 = 63 bits are
    // already filled, so only one bit is left.
    const Case cases[] = {
        {"00ee", strict, 0, 1},
        {"7fee", strict, 127, 1},
        {"8001ee", strict, 128, 2},
        {"ffffffffffffffffff01ee", strict, UINT64_MAX, 10},
        {"80808080808080808001", strict, uint64_t{1} << 63, 10},
        {"", strict, std::nullopt, 0, VarintError::CutOff},
        {"80", strict, std::nullopt, 0, VarintError::CutOff},
        {"ffffffffffffffffff", strict, std::nullopt, 0, VarintError::CutOff},
        {"ffffffffffffffffff02", strict, std::nullopt, 0, VarintError::Overflow},
        // The overflow is seen in the tenth byte, before its continuation bit.
        {"ffffffffffffffffff82", strict, std::nullopt, 0, VarintError::Overflow},
        {"ffffffffffffffffff8100", strict, std::nullopt, 0, VarintError::TooLong},
        {"8000", strict, std::nullopt, 0, VarintError::NotCanonical},
        {"ff8000", strict, std::nullopt, 0, VarintError::NotCanonical},
        {"8000ee", padded, 0, 2},
        {"ff808080808080808000ee", padded, 127, 10},
        {"ff80808080808080808000", padded, std::nullopt, 0, VarintError::TooLong},
        {"ffffffff0f", five, UINT32_MAX, 5},
        {"ffffffff7f", five, (uint64_t{1} << 35) - 1, 5},
        {"8080808080", five, std::nullopt, 0, VarintError::TooLong},
        {"80808080", five, std::nullopt, 0, VarintError::CutOff},
        {"8080808000", five, std::nullopt, 0, VarintError::NotCanonical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        // The table's hex is expected to be well formed; value() unwraps it.
        const std::vector<uint8_t> data = hex_decode(c.hex).value();
        size_t pos = 0;
        // read_varint advances pos on success only.
        auto v = read_varint(data, pos, c.rules);
        if (c.value) {
            ASSERT_TRUE(v.has_value()) << static_cast<int>(v.error());
            EXPECT_EQ(*v, *c.value);
            EXPECT_EQ(pos, c.length);
        } else {
            // On an unexpected success the value read is streamed into the failure message.
            ASSERT_FALSE(v.has_value()) << *v;
            EXPECT_EQ(v.error(), c.error);
            // A failed read leaves pos at 0, so the caller still points at the start of the bad
            // value.
            EXPECT_EQ(pos, 0u);
        }
    }
}

// pos starts at 1, so the leading 0xee is skipped.
TEST(Varint, ReadsFromTheGivenPosition) {
    const std::vector<uint8_t> data = {0xee, 0xac, 0x02, 0x05};
    size_t pos = 1;
    // "ac02": 0x2c is 44, plus 2 << 7 = 256, which gives 300. pos then moves from 1 to 3.
    EXPECT_EQ(read_varint(data, pos).value(), 300u);
    EXPECT_EQ(read_varint(data, pos).value(), 5u);
    EXPECT_EQ(pos, 4u);
    // At the end of the data, with pos == size, the two-argument read reports CutOff.
    EXPECT_EQ(read_varint(data, pos).error(), VarintError::CutOff);
}

}  // namespace
}  // namespace tarvik
