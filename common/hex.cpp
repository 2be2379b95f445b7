/*
 * Converts bytes to lower-case hex and back. Decoding checks every character before the length, so
 * an error names the first bad position.
 */
#include "common/hex.hpp"

namespace tarvik {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_encode(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

Result<std::vector<uint8_t>> hex_decode(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Every character is checked before the length, so "abz" reports 'z' at position 2 rather
        // than an odd count.
        if (digit_value(text[i]) < 0) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Visible characters are quoted; a space, a control byte or a non-ASCII byte is shown
            // in hex, so a tab becomes 0x09.
            if (c >= 0x21 && c < 0x7f) return failf("Invalid character '{}' at position {}", text[i], i);
            return failf("Invalid byte 0x{:02x} at position {}", c, i);
        }
    }
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // The high digit comes first: "A0" gives 10 << 4 | 0 = 160.
        out[i] = static_cast<uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
    }
    return out;
}

}  // namespace tarvik
