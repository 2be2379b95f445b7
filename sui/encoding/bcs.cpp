/*
 * Implements the BCS Writer and Reader. Fixed-width integers are little-endian, while lengths and
 * variant indices are ULEB128, and both sides apply Sui's sequence-length and container-depth
 * limits. The Writer keeps appending after a broken limit but records the first error, and
 * finish() then returns that error instead of the bytes. The Reader advances a position over a
 * borrowed span, fails any read past its end, and its finish() insists every byte was consumed.
 */
#include "sui/encoding/bcs.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "common/varint.hpp"

namespace sui::bcs {

namespace {

constexpr const char* kEof = "unexpected end of input";
constexpr const char* kTooBig = "ULEB128-encoded integer did not fit in the target size";

// Maps varint errors to Sui's decoder texts. Cut-off input reads as end of input, and both too
// many bytes and a value past the width read as "did not fit".
const char* uleb128_error(tarvik::VarintError error) {
    switch (error) {
        case tarvik::VarintError::CutOff: return kEof;
        case tarvik::VarintError::NotCanonical: return "ULEB128 encoding was not minimal in size";
        case tarvik::VarintError::TooLong:
        case tarvik::VarintError::Overflow: break;
    }
    return kTooBig;
}

}  // namespace

void Writer::little_endian(uint64_t v, int width) {
    // Byte i carries bits 8i to 8i+7, so 0x0102 with width 2 is written as 02 01.
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::uleb128(uint32_t v) {
    // Seven bits go in each byte, low group first, with the high bit set on every byte but the
    // last: 300 (0x12C) becomes AC 02.
    while (v >= 0x80) {
        out_.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
}

void Writer::length(size_t n) {
    if (n > kMaxSequenceLength) {
        // Only the first error is kept, so the reported cause is the earliest one.
        if (!failed_) {
            failed_ = true;
            error_ = tarvik::Error(fmt::format("exceeded max sequence length: {}", n));
        }
        // Zero is written so that appending can go on; finish() still refuses the result.
        n = 0;
    }
    uleb128(static_cast<uint32_t>(n));
}

bool Writer::enter(std::string_view name) {
    if (depth_ >= kMaxContainerDepth) {
        if (!failed_) {
            failed_ = true;
            error_ = tarvik::Error(fmt::format("exceeded max container depth while entering: {}", name));
        }
        // depth_ is not raised on failure, so the caller must not call leave() after a false
        // return.
        return false;
    }
    ++depth_;
    return true;
}

tarvik::Result<std::vector<uint8_t>> Writer::finish() && {
    if (failed_) return std::unexpected(error_);
    return std::move(out_);
}

tarvik::Result<const uint8_t*> Reader::take(size_t n) {
    // n is checked against the bytes left before the position moves, so a huge declared length
    // fails without overflow and without allocating.
    if (n > remaining()) return tarvik::fail(kEof);
    const uint8_t* p = input_.data() + pos_;
    pos_ += n;
    return p;
}

tarvik::Result<uint8_t> Reader::u8() {
    return *TARVIK_TRY(take(1));
}

namespace {

template <class T>
T read_le(const uint8_t* p) {
    T v = 0;
    // p[0] is the least significant byte, so 02 01 read as uint16_t gives 0x0102.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

}  // namespace

tarvik::Result<uint16_t> Reader::u16() {
    return read_le<uint16_t>(TARVIK_TRY(take(2)));
}

tarvik::Result<uint32_t> Reader::u32() {
    return read_le<uint32_t>(TARVIK_TRY(take(4)));
}

tarvik::Result<uint64_t> Reader::u64() {
    return read_le<uint64_t>(TARVIK_TRY(take(8)));
}

tarvik::Result<bool> Reader::boolean() {
    const uint8_t b = TARVIK_TRY(u8());
    if (b > 1) return tarvik::failf("expected boolean (0 or 1), found {}", b);
    return b == 1;
}

tarvik::Result<bool> Reader::option_tag() {
    const uint8_t b = TARVIK_TRY(u8());
    if (b > 1) return tarvik::failf("expected option tag (0 or 1), found {}", b);
    return b == 1;
}

tarvik::Result<uint32_t> Reader::uleb128() {
    // Five bytes hold 32 bits; Sui's decoder stops there.
    auto value = tarvik::read_varint(input_, pos_, {.max_bytes = 5});
    if (!value) return tarvik::fail(uleb128_error(value.error()));
    // Five bytes can hold up to 35 bits, so an oversized value still decodes and is refused here.
    if (*value > UINT32_MAX) return tarvik::fail(kTooBig);
    return static_cast<uint32_t>(*value);
}

tarvik::Result<uint32_t> Reader::length() {
    const uint32_t n = TARVIK_TRY(uleb128());
    if (n > kMaxSequenceLength) return tarvik::failf("exceeded max sequence length: {}", n);
    return n;
}

tarvik::Result<std::vector<uint8_t>> Reader::bytes() {
    const uint32_t n = TARVIK_TRY(length());
    // take() has checked n against the remaining input, so the vector is sized from a length the
    // input can actually fill.
    const uint8_t* p = TARVIK_TRY(take(n));
    return std::vector<uint8_t>(p, p + n);
}

tarvik::Result<std::string> Reader::string() {
    const uint32_t n = TARVIK_TRY(length());
    const uint8_t* p = TARVIK_TRY(take(n));
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    // Invalid UTF-8 is refused even when the length is right.
    if (!tarvik::is_valid_utf8(text)) return tarvik::fail("malformed utf8");
    return std::string(text);
}

tarvik::Result<void> Reader::enter(std::string_view name) {
    if (depth_ >= kMaxContainerDepth) {
        return tarvik::failf("exceeded max container depth while entering: {}", name);
    }
    ++depth_;
    return {};
}

tarvik::Result<void> Reader::finish() const {
    // Trailing unread bytes fail; reading only a prefix of the input is not enough.
    if (pos_ != input_.size()) return tarvik::fail("remaining input");
    return {};
}

std::unexpected<tarvik::Error> unknown_variant(std::string_view type, uint32_t index) {
    return tarvik::failf("unknown variant index {} for enum {}", index, type);
}

}  // namespace sui::bcs
