/*
 * Decodes Bech32 and Bech32m text and regroups bit strings between widths. bech32_decode checks
 * the character range and case, splits at the last '1', and feeds the expanded human-readable part
 * and every data symbol through polymod_step. It tells the variant by which constant the checksum
 * ends on. convert_bits can then turn the 5-bit groups into bytes or back.
 */
#include "common/bech32.hpp"

#include <array>

#include "common/ascii.hpp"

namespace tarvik {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr uint32_t kBech32Const = 1;
constexpr uint32_t kBech32mConst = 0x2bc830a3;

// Only 7-bit characters are indexed; bech32_decode refuses bytes above 126 before any lookup.
constexpr std::array<int8_t, 128> make_values() {
    std::array<int8_t, 128> table{};
    table.fill(-1);
    for (int8_t i = 0; i < 32; ++i) table[static_cast<uint8_t>(kCharset[i])] = i;
    return table;
}
constexpr std::array<int8_t, 128> kValues = make_values();

// One checksum step: shift in a 5-bit value and fold the five bits shifted out back in through the
// generator constants.
uint32_t polymod_step(uint32_t chk, uint8_t value) {
    static constexpr uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ value;
    for (int i = 0; i < 5; ++i) {
        if ((top >> i) & 1) chk ^= kGen[i];
    }
    return chk;
}

}  // namespace

Result<Bech32Text> bech32_decode(std::string_view text) {
    bool has_lower = false;
    bool has_upper = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 33 || c > 126) return failf("Bech32 character out of range at position {}", i);
        has_lower |= ascii::is_lower(static_cast<char>(c));
        has_upper |= ascii::is_upper(static_cast<char>(c));
    }
    // A text in either single case is accepted, which is why both parts are lowered below.
    if (has_lower && has_upper) return fail("Bech32 text mixes upper and lower case");

    // The last '1' is the separator, because '1' may appear in the human-readable part but is not
    // in the data charset.
    const size_t sep = text.rfind('1');
    if (sep == std::string_view::npos) return fail("Bech32 separator '1' missing");
    if (sep == 0) return fail("Bech32 human-readable part is empty");
    // The data part must hold at least the six checksum symbols.
    if (text.size() - sep - 1 < 6) return fail("Bech32 data part is shorter than the checksum");

    Bech32Text out;
    out.hrp.reserve(sep);
    for (size_t i = 0; i < sep; ++i) out.hrp.push_back(ascii::to_lower(text[i]));

    // The human-readable part enters the checksum expanded: the high three bits of each character,
    // then a zero, then the low five bits.
    uint32_t chk = 1;
    for (char c : out.hrp) chk = polymod_step(chk, static_cast<uint8_t>(static_cast<unsigned char>(c) >> 5));
    chk = polymod_step(chk, 0);
    for (char c : out.hrp) chk = polymod_step(chk, static_cast<uint8_t>(c & 0x1f));

    out.data.reserve(text.size() - sep - 1);
    for (size_t i = sep + 1; i < text.size(); ++i) {
        const int8_t v = kValues[static_cast<unsigned char>(ascii::to_lower(text[i]))];
        if (v < 0) return failf("invalid Bech32 character at position {}", i);
        out.data.push_back(static_cast<uint8_t>(v));
        chk = polymod_step(chk, static_cast<uint8_t>(v));
    }

    if (chk == kBech32Const) {
        out.variant = Bech32Variant::Bech32;
    } else if (chk == kBech32mConst) {
        out.variant = Bech32Variant::Bech32m;
    } else {
        return fail("invalid Bech32 checksum");
    }
    // The six checksum symbols are dropped only after the checksum has been verified.
    out.data.resize(out.data.size() - 6);
    return out;
}

Result<std::vector<uint8_t>> convert_bits(std::span<const uint8_t> in, int from_bits, int to_bits, bool pad) {
    uint32_t acc = 0;
    int bits = 0;
    const uint32_t max_value = (1u << to_bits) - 1;
    std::vector<uint8_t> out;
    out.reserve(in.size() * static_cast<size_t>(from_bits) / static_cast<size_t>(to_bits) + 1);
    for (uint8_t v : in) {
        if (v >> from_bits) return failf("value {} does not fit in {} bits", v, from_bits);
        // Only the low 24 bits are kept; bits above them have already been emitted.
        acc = (acc << from_bits | v) & 0xffffff;
        bits += from_bits;
        while (bits >= to_bits) {
            bits -= to_bits;
            out.push_back(static_cast<uint8_t>((acc >> bits) & max_value));
        }
    }
    // With pad, leftover bits are shifted up into one final zero-filled group; e.g. 8 bits read as
    // 5-bit groups give 2 groups.
    if (pad) {
        if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to_bits - bits)) & max_value));
    } else if (bits >= from_bits) {
        return fail("excess padding");
    } else if ((acc << (to_bits - bits)) & max_value) {
        return fail("non-zero padding");
    }
    return out;
}

}  // namespace tarvik
