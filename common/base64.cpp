/*
 * Encodes bytes as padded standard Base64 and decodes it strictly through decode_core, which all
 * three public decoders share. decode_core handles the complete padding-free quads in a fast loop
 * that spots any invalid symbol with one bit test. It then checks the final full or partial quad
 * on its own for pad placement, length and unused bits. A null output turns the same pass into a
 * check that only returns the decoded length, so base64_check and base64_decode give the same
 * verdicts and sizes.
 */
#include "common/base64.hpp"

#include <array>

namespace tarvik {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Bytes outside the alphabet map to 0xff; its top two bits are set, which the quad loop relies on,
// while every real value is below 64.
constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> kTable = make_table();

uint8_t value_of(char c) { return kTable[static_cast<uint8_t>(c)]; }

std::unexpected<Error> invalid_symbol(size_t offset, char c) {
    return failf("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<uint8_t>(c)), offset);
}

std::string encode_raw(const uint8_t* data, size_t size) {
    std::string out;
    // Every started group of three bytes yields four characters; e.g. 4 bytes give 8 characters
    // ending in two '='.
    out.resize((size + 2) / 3 * 4);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form 24 bits, which split into four 6-bit indices, most significant first.
        uint32_t n = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out[o++] = kAlphabet[n >> 18];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kAlphabet[n & 63];
    }
    // One leftover byte gives two symbols and two pads; two leftover bytes give three symbols and
    // one pad. The unused low bits are zero, so the strict decoder accepts the output.
    if (size - i == 1) {
        uint32_t n = uint32_t{data[i]} << 16;
        out[o++] = kAlphabet[n >> 18];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kPad;
        out[o++] = kPad;
    } else if (size - i == 2) {
        uint32_t n = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
        out[o++] = kAlphabet[n >> 18];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kPad;
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) { return encode_raw(bytes.data(), bytes.size()); }

std::string base64_encode(std::string_view bytes) {
    return encode_raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// The one decoder: with `out` null it only checks and counts, so that callers
// that need the length or the verdict do not pay for the bytes.
Result<size_t> decode_core(std::string_view text, uint8_t* out) {
    const size_t len = text.size();
    const size_t rem = len % 4;

    // A lone stray last byte (a newline, say) is reported before anything else.
    if (rem == 1 && text[len - 1] != kPad && value_of(text[len - 1]) == kInvalid) {
        return invalid_symbol(len - 1, text[len - 1]);
    }

    // Every quad but the last is free of padding; the last one (complete or not)
    // is checked on its own below.
    size_t body = len - rem;
    // When the length is an exact multiple of four, the last full quad may hold padding, so it
    // moves to the tail check; e.g. length 8 gives a body of 4 and a tail of 4.
    if (rem == 0 && body >= 4) body -= 4;

    uint8_t* o = out;
    for (size_t i = 0; i < body; i += 4) {
        const uint8_t a = value_of(text[i]);
        const uint8_t b = value_of(text[i + 1]);
        const uint8_t c = value_of(text[i + 2]);
        const uint8_t d = value_of(text[i + 3]);
        // Any value of 64 or more, which here can only be kInvalid, sets bit 6 or 7. On a hit the
        // quad is rescanned to find the offending symbol, and that scan always stops within the
        // quad.
        if ((a | b | c | d) & 0xc0) [[unlikely]] {
            for (size_t j = i;; ++j) {
                if (value_of(text[j]) == kInvalid) return invalid_symbol(j, text[j]);
            }
        }
        if (out != nullptr) {
            const uint32_t n = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
            o[0] = static_cast<uint8_t>(n >> 16);
            o[1] = static_cast<uint8_t>(n >> 8);
            o[2] = static_cast<uint8_t>(n);
            o += 3;
        }
    }

    // Tail state: up to four symbol values, the number of pads and the position of the first, and
    // the last real symbol for the error text.
    uint8_t morsels[4] = {0, 0, 0, 0};
    size_t morsel_count = 0;
    size_t pad_count = 0;
    size_t first_pad = 0;
    char last_symbol = 0;
    for (size_t i = body; i < len; ++i) {
        const char ch = text[i];
        if (ch == kPad) {
            // A pad in the first two tail positions can never be valid, because a single symbol
            // carries less than a byte.
            if (i - body < 2) return invalid_symbol(i, ch);
            if (pad_count == 0) first_pad = i;
            ++pad_count;
            continue;
        }
        // A symbol after padding is reported at the offset of the first pad.
        if (pad_count > 0) return invalid_symbol(first_pad, kPad);
        const uint8_t v = value_of(ch);
        if (v == kInvalid) return invalid_symbol(i, ch);
        last_symbol = ch;
        morsels[morsel_count++] = v;
    }
    // E.g. "QUJDQ" leaves one symbol in its tail and fails with length 5; the reported length
    // counts body characters plus tail symbols.
    if (len > 0 && morsel_count < 2) return failf("Invalid input length: {}", body + morsel_count);
    // Tail symbols and pads must fill a quad, so unpadded "QQ" fails here.
    if ((pad_count + morsel_count) % 4 != 0) return fail("Invalid padding");

    // Two symbols (12 bits) give one byte; three (18 bits) give two.
    const size_t tail_bytes = morsel_count * 6 / 8;
    const uint32_t n = uint32_t{morsels[0]} << 26 | uint32_t{morsels[1]} << 20 | uint32_t{morsels[2]} << 14 |
                       uint32_t{morsels[3]} << 8;
    // The mask covers the bits below the tail bytes, which must be zero. E.g. "QQ==" passes, but
    // in "QR==" the second symbol leaves a set bit, so it is refused.
    const uint32_t mask = tail_bytes == 0 ? ~uint32_t{0} : ~uint32_t{0} >> (tail_bytes * 8);
    if (morsel_count > 0 && (n & mask) != 0) {
        return failf("Invalid last symbol {}, offset {}.", static_cast<unsigned>(static_cast<uint8_t>(last_symbol)),
                     body + morsel_count - 1);
    }
    if (out != nullptr) {
        for (size_t k = 0; k < tail_bytes; ++k) *o++ = static_cast<uint8_t>(n >> (24 - 8 * k));
    }
    // Each body quad gives three bytes, and the tail adds its own.
    return body / 4 * 3 + tail_bytes;
}

}  // namespace

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    // Sized with the same formula as base64_decoded_room, so decode_core can write without bounds
    // checks; the vector is then trimmed to the real length.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    const size_t n = TARVIK_TRY(decode_core(text, out.data()));
    out.resize(n);
    return out;
}

Result<size_t> base64_decode_into(std::string_view text, std::span<uint8_t> out) {
    // decode_core writes without checking, so the full room is required up front even when the
    // text would decode to less.
    if (out.size() < base64_decoded_room(text.size())) return fail("Base64 output buffer too small");
    return decode_core(text, out.data());
}

Result<size_t> base64_check(std::string_view text) { return decode_core(text, nullptr); }

}  // namespace tarvik
