/*
 * Converts between bytes and Base58 text by treating the input as one big-endian number and
 * changing its base in groups of ten digits, so each step works on 64-bit limbs with 128-bit
 * intermediates. The encoder divides its limbs by 58^10 again and again and emits ten digits per
 * remainder. The decoders multiply their limbs by 58^len and add each group's value. Leading zero
 * bytes and leading '1' characters map one to one and bypass the arithmetic. base58_decode32 calls
 * the general decoder only to report the byte count of a text that decodes too short.
 */
#include "common/base58.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace tarvik {
namespace {

using u128 = unsigned __int128;

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps every byte to its digit value, or -1 for bytes outside the alphabet, so decoding needs one
// lookup per character and the validity check is a sign test.
constexpr std::array<int8_t, 256> make_digits() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 58; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> kDigits = make_digits();

// Ten digits per step: 58^10 < 2^59, so a limb times it plus a carry fits 128 bits.
constexpr int kGroup = 10;
// kPow58[len] multiplies the running value when a group of len digits is appended; the first group
// may be shorter than ten, hence the entries below 58^10.
constexpr uint64_t kPow58[kGroup + 1] = {
    1ULL,
    58ULL,
    3364ULL,
    195112ULL,
    11316496ULL,
    656356768ULL,
    38068692544ULL,
    2207984167552ULL,
    128063081718016ULL,
    7427658739644928ULL,
    430804206899405824ULL,
};

// Longest text of a 32-byte value.
constexpr size_t kMaxLen32 = 44;

// Printable non-space ASCII is quoted as itself; space, control bytes and bytes from 0x7f up are
// shown in hex so the error text stays readable.
std::string describe_char(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", u);
}

// Gives the earliest bad position, so errors name the first offending character even when another
// check would fail first.
std::optional<size_t> first_invalid(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (kDigits[static_cast<uint8_t>(text[i])] < 0) return i;
    }
    return std::nullopt;
}

Error invalid_char_error(std::string_view text, size_t pos) {
    return Error(fmt::format("invalid Base58 character {} at position {}", describe_char(text[pos]), pos));
}

// Value of `len` digits starting at `p`, or -1 on a character outside the alphabet.
inline int64_t group_value(const char* p, int len) {
    // At most ten digits are read, so v stays below 58^10 and fits easily in 64 bits; any result
    // other than -1 is non-negative.
    uint64_t v = 0;
    for (int i = 0; i < len; ++i) {
        int8_t d = kDigits[static_cast<uint8_t>(p[i])];
        if (d < 0) return -1;
        v = v * 58 + static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(v);
}

// Each leading '1' stands for one leading zero byte and is counted apart from the numeric digits.
size_t leading_ones(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] == '1') ++n;
    return n;
}

}  // namespace

std::string base58_encode(std::span<const uint8_t> bytes) {
    // Zero bytes at the front carry no numeric value, so they are counted here and written back as
    // '1's at the end.
    size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    auto rest = bytes.subspan(zeros);

    // Big-endian 64-bit limbs of the value, the first one possibly partial.
    std::vector<uint64_t> limbs((rest.size() + 7) / 8, 0);
    {
        // The most significant limb takes the odd bytes; e.g. 20 bytes give limbs of 4, 8 and 8
        // bytes.
        size_t first = rest.size() % 8 == 0 ? 8 : rest.size() % 8;
        size_t pos = 0;
        for (size_t li = 0; li < limbs.size(); ++li) {
            size_t take = li == 0 ? first : 8;
            uint64_t v = 0;
            for (size_t k = 0; k < take; ++k) v = (v << 8) | rest[pos++];
            limbs[li] = v;
        }
    }

    std::string reversed;
    // Each byte needs about 1.37 Base58 digits (log 256 / log 58), so this reserve avoids most
    // regrowth.
    reversed.reserve(rest.size() * 138 / 100 + 1);
    size_t head = 0;  // first non-zero limb
    while (head < limbs.size()) {
        // One long division by 58^10 across the limbs, most significant first: each remainder
        // becomes the high 64 bits of the next dividend, and because rem < 58^10 < 2^59 every
        // quotient fits back into a limb.
        uint64_t rem = 0;
        for (size_t li = head; li < limbs.size(); ++li) {
            u128 cur = (static_cast<u128>(rem) << 64) | limbs[li];
            limbs[li] = static_cast<uint64_t>(cur / kPow58[kGroup]);
            rem = static_cast<uint64_t>(cur % kPow58[kGroup]);
        }
        while (head < limbs.size() && limbs[head] == 0) ++head;
        // The remainder yields ten digits, least significant first, which is why the string is
        // built reversed and flipped at the end.
        for (int k = 0; k < kGroup; ++k) {
            reversed.push_back(kAlphabet[rem % 58]);
            rem /= 58;
        }
    }
    // The last group is padded with zero digits; they are not part of the value.
    while (!reversed.empty() && reversed.back() == '1') reversed.pop_back();

    // E.g. bytes 00 00 01: the value 1 gives '2' plus nine padding '1's, which are trimmed, so the
    // result is "11" + "2" = "112"; empty input gives "".
    std::string out(zeros, '1');
    out.append(reversed.rbegin(), reversed.rend());
    return out;
}

Result<std::vector<uint8_t>> base58_decode(std::string_view text) {
    // Every character is checked before any arithmetic, so the error names the first bad position
    // and group_value below cannot return -1.
    if (auto bad = first_invalid(text)) return std::unexpected(invalid_char_error(text, *bad));

    size_t zeros = leading_ones(text);
    std::string_view rest = text.substr(zeros);

    // Little-endian 64-bit limbs.
    std::vector<uint64_t> limbs;
    // A digit carries about 0.733 bytes (log2 58 / 8), so this estimates the limb count with a
    // little slack.
    limbs.reserve(rest.size() * 733 / 8000 + 2);
    size_t pos = 0;
    // The first group takes the remainder so that all later groups are full; e.g. 23 digits are
    // read as 3, 10 and 10.
    size_t first = rest.size() % kGroup == 0 ? kGroup : rest.size() % kGroup;
    while (pos < rest.size()) {
        int len = static_cast<int>(pos == 0 ? first : kGroup);
        // Appending a group computes value * 58^len + group limb by limb, least significant first,
        // with the group's value as the starting carry.
        uint64_t carry = static_cast<uint64_t>(group_value(rest.data() + pos, len));
        uint64_t mul = kPow58[len];
        for (auto& limb : limbs) {
            u128 p = static_cast<u128>(limb) * mul + carry;
            limb = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        // A leftover carry becomes a new most significant limb, so limbs grows only as needed, and
        // an empty text leaves it empty.
        if (carry != 0) limbs.push_back(carry);
        pos += static_cast<size_t>(len);
    }

    // Leading '1's come back as zero bytes; the number is then written big-endian with its own
    // leading zero bytes dropped, so "112" gives 00 00 01.
    std::vector<uint8_t> out(zeros, 0);
    out.reserve(zeros + limbs.size() * 8);
    bool started = false;
    for (size_t li = limbs.size(); li-- > 0;) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            auto b = static_cast<uint8_t>(limbs[li] >> shift);
            if (b == 0 && !started) continue;
            started = true;
            out.push_back(b);
        }
    }
    return out;
}

Base58Status base58_decode32_into(std::string_view text, std::array<uint8_t, 32>& out) {
    // Four limbs are then enough to hold any text that reaches the loop, apart from the carry-out
    // that the loop flags as overflow.
    if (text.size() > kMaxLen32) {
        // Any valid text this long needs more than 32 bytes.
        return first_invalid(text) ? Base58Status::InvalidCharacter : Base58Status::TooLong;
    }
    size_t zeros = leading_ones(text);
    const char* p = text.data() + zeros;
    size_t n = text.size() - zeros;

    // Four 64-bit limbs hold exactly 256 bits, so any carry out of the top limb means the value
    // needs more than 32 bytes.
    uint64_t limbs[4] = {0, 0, 0, 0};  // little-endian
    size_t first = n % kGroup == 0 ? kGroup : n % kGroup;
    bool overflow = false;
    for (size_t pos = 0; pos < n;) {
        int len = static_cast<int>(pos == 0 ? first : kGroup);
        int64_t v = group_value(p + pos, len);
        // No earlier scan runs on this path, so group_value's own check is what reports characters
        // outside the alphabet.
        if (v < 0) return Base58Status::InvalidCharacter;
        uint64_t carry = static_cast<uint64_t>(v);
        uint64_t mul = kPow58[len];
        for (auto& limb : limbs) {
            u128 prod = static_cast<u128>(limb) * mul + carry;
            limb = static_cast<uint64_t>(prod);
            carry = static_cast<uint64_t>(prod >> 64);
        }
        // Keep scanning: an invalid character anywhere takes precedence.
        if (carry != 0) overflow = true;
        pos += static_cast<size_t>(len);
    }
    if (overflow) return Base58Status::TooLong;

    // Counts the significant bytes: each zero limb from the top removes 8, and the first non-zero
    // limb removes its leading zero bytes. E.g. a top limb of 0x00ff... has clz 8, which leaves
    // 31; an all-zero value leaves 0.
    size_t value_bytes = 32;
    for (int li = 3; li >= 0 && value_bytes > 0; --li) {
        if (limbs[li] == 0) {
            value_bytes -= 8;
            continue;
        }
        value_bytes -= static_cast<size_t>(__builtin_clzll(limbs[li]) / 8);
        break;
    }
    // Leading '1's count as zero bytes, so exactly 32 means, for example, one '1' followed by a
    // 31-byte value.
    size_t total = zeros + value_bytes;
    if (total > 32) return Base58Status::TooLong;
    if (total < 32) return Base58Status::TooShort;

    // Limbs are little-endian and bytes are taken low first, so out[31] is the lowest byte of
    // limbs[0] and out[0] the highest of limbs[3]; the zero high bytes fill the positions the
    // leading '1's stand for.
    for (size_t li = 0; li < 4; ++li) {
        uint64_t v = limbs[li];
        for (size_t k = 0; k < 8; ++k) {
            out[31 - (li * 8 + k)] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    }
    return Base58Status::Ok;
}

Result<std::array<uint8_t, 32>> base58_decode32(std::string_view text) {
    std::array<uint8_t, 32> out;
    switch (base58_decode32_into(text, out)) {
        case Base58Status::Ok:
            return out;
        case Base58Status::InvalidCharacter:
            // The status carries no position, so the text is scanned again to name the first bad
            // character; this status is only returned when such a character exists.
            return std::unexpected(invalid_char_error(text, *first_invalid(text)));
        case Base58Status::TooLong:
            return fail("Base58 text decodes to more than 32 bytes");
        case Base58Status::TooShort:
            break;
    }
    // TooShort needs the actual length for its message, so the general decoder runs only on this
    // path.
    auto decoded = base58_decode(text);
    return failf("Base58 text decodes to {} bytes, expected 32", decoded ? decoded->size() : 0);
}

}  // namespace tarvik
