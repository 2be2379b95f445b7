#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"

namespace tarvik {
namespace {

TEST(Utf8, ReadsOneSequenceAtTheBoundsOfEachForm) {
    struct Case {
        std::string bytes;
        std::size_t length;
        bool valid;
        char32_t code_point;
    };
    const Case cases[] = {
        {"A", 1, true, U'A'},
        {std::string(1, '\0'), 1, true, 0},
        {"\xC2\x80", 2, true, 0x80},
        {"\xDF\xBF", 2, true, 0x7FF},
        {"\xE0\xA0\x80", 3, true, 0x800},
        {"\xED\x9F\xBF", 3, true, 0xD7FF},
        {"\xEE\x80\x80", 3, true, 0xE000},
        {"\xEF\xBF\xBF", 3, true, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, true, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
        {"\xE2\x82\xAC" "x", 3, true, 0x20AC},  // only the first sequence is read
        // Ill-formed: the length is the maximal subpart that one U+FFFD replaces.
        {"\x80", 1, false, 0},             // lone continuation byte
        {"\xC0\xAF", 1, false, 0},         // overlong lead bytes never start a sequence
        {"\xC1\xBF", 1, false, 0},
        {"\xE0\x9F\xBF", 1, false, 0},     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 1, false, 0}, // overlong four-byte form
        {"\xED\xA0\x80", 1, false, 0},     // surrogate
        {"\xF4\x90\x80\x80", 1, false, 0}, // past U+10FFFF
        {"\xF5\x80\x80\x80", 1, false, 0},
        {"\xFF", 1, false, 0},
        {"\xE2\x82", 2, false, 0},         // cut short
        {"\xF0\x9F\x98", 3, false, 0},
        {"\xE2\x82" "A", 2, false, 0},     // the byte that breaks it is not swallowed
        {"\xF0\x9F\x98\xC3", 3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto seq = read_utf8_sequence(c.bytes);
        EXPECT_EQ(seq.length, c.length);
        EXPECT_EQ(seq.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(seq.code_point, c.code_point);
        }
        EXPECT_EQ(is_valid_utf8(c.bytes.substr(0, seq.length)), c.valid);
    }
}

TEST(Utf8, WholeStrings) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain ascii"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("ok then \xFF"));
    EXPECT_FALSE(is_valid_utf8("\xC3\xA9\xC3"));
    EXPECT_FALSE(is_valid_utf8("a\xED\xBF\xBFz"));
}

TEST(Utf8, LossyDecodingMarksEachMaximalIllFormedSubpartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace tarvik
