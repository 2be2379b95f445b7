/*
 * Checks the base58 text form of the 32-byte Pubkey: rendering, parsing, the error kind each
 * malformed string produces, and a seeded round trip over many keys. Some rejections depend on the
 * character count, others on the characters or on the decoded size, and the cases tell BadLength
 * and BadBase58 apart row by row.
 */
#include "sdk/pubkey.hpp"

#include <random>

#include <gtest/gtest.h>

#include "common/base58.hpp"

namespace brevane {
namespace {

// Fixed key bytes whose text must be kProgramText; the account-count test expects the sweep
// program id to render as that same text.
constexpr std::array<uint8_t, 32> kProgramId = {0x09, 0x5e, 0xef, 0xbb, 0x90, 0xda, 0x01, 0x29, 0xf9, 0xa2, 0x61,
                                                0x31, 0x17, 0x20, 0x9d, 0x5b, 0x10, 0xd3, 0x0c, 0x63, 0xc7, 0xc6,
                                                0x3d, 0x15, 0x30, 0x83, 0xe6, 0x25, 0x3c, 0xf3, 0x24, 0xd6};
constexpr std::string_view kProgramText = "daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP";

TEST(Pubkey, TextFormsOfKnownKeys) {
    // The all-zero key renders as 32 '1' characters, one per leading zero byte, and that text
    // parses back to the default key.
    EXPECT_EQ(Pubkey().to_string(), std::string(32, '1'));
    EXPECT_EQ(Pubkey::from_str(std::string(32, '1')), Pubkey());
    EXPECT_EQ(Pubkey(kProgramId).to_string(), kProgramText);
    EXPECT_EQ(Pubkey::from_str(kProgramText), Pubkey(kProgramId));

    // write_as_base58 appends to the given string rather than replacing it, so the prefix
    // survives.
    std::string sink = "key=";
    Pubkey(kProgramId).write_as_base58(sink);
    EXPECT_EQ(sink, "key=" + std::string(kProgramText));

    // Display and debug forms are the text, whatever the format options.
    EXPECT_EQ(fmt::format("{}", Pubkey(kProgramId)), kProgramText);
    // Width and alignment specs are ignored: a right-aligned field 60 wide still yields the bare
    // 43-character text with no padding.
    EXPECT_EQ(fmt::format("[{:>60}]", Pubkey(kProgramId)), "[" + std::string(kProgramText) + "]");
}

TEST(Pubkey, RejectsBadTexts) {
    const std::string good(kProgramText);
    struct Case {
        std::string text;
        PubkeyParseError error;
    };
    // BadLength covers empty text, text over 44 characters, and text that decodes to fewer than 32
    // bytes, such as 31 bytes of 7. Decoding to more than 32 bytes (a "11" prefix, 33 '1's, or one
    // extra character) is BadBase58. So are the characters '0', 'O', 'I' and 'l', which are
    // outside the alphabet.
    const Case cases[] = {
        {good + "11", PubkeyParseError::BadLength},            // 45 characters
        {good + "1", PubkeyParseError::BadBase58},             // 44 characters, 33 bytes
        {std::string(45, 'z'), PubkeyParseError::BadLength},   // too long before any decoding
        {"0" + good.substr(1), PubkeyParseError::BadBase58},
        {"O" + good.substr(1), PubkeyParseError::BadBase58},
        {good.substr(0, 10) + "I" + good.substr(11), PubkeyParseError::BadBase58},
        {good.substr(0, 43) + "l", PubkeyParseError::BadBase58},
        {tarvik::base58_encode(std::vector<uint8_t>(31, 7)), PubkeyParseError::BadLength},
        {"11" + tarvik::base58_encode(std::vector<uint8_t>(31, 7)), PubkeyParseError::BadBase58},  // 33 bytes
        {std::string(33, '1'), PubkeyParseError::BadBase58},  // 33 zero bytes
        {"", PubkeyParseError::BadLength},
    };
    for (const auto& c : cases) {
        auto key = Pubkey::from_str(c.text);
        ASSERT_FALSE(key) << c.text;
        EXPECT_EQ(key.error(), c.error) << c.text;
    }
}

TEST(Pubkey, EveryKeyRoundTripsThroughItsText) {
    // The fixed seed keeps all 2000 keys the same between runs. Every fifth key gets 0 to 32
    // leading zero bytes to exercise the leading-'1' path; when zeros is 32, that key is all zero.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::array<uint8_t, 32> bytes{};
        size_t zeros = i % 5 == 0 ? static_cast<size_t>(rng() % 33) : 0;
        for (size_t k = zeros; k < 32; ++k) bytes[k] = static_cast<uint8_t>(rng());
        Pubkey key(bytes);
        std::string text = key.to_string();
        // 32 zero bytes give the shortest text, 32 characters, and 44 characters is the most a
        // 32-byte value can need, so every key falls in that range.
        ASSERT_GE(text.size(), 32u);
        ASSERT_LE(text.size(), 44u);
        ASSERT_EQ(Pubkey::from_str(text), key) << text;
    }
}

}  // namespace
}  // namespace brevane
