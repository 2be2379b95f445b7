#pragma once
// Binary Canonical Serialization: the byte format of Sui transactions.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace sui::bcs {

// Limits that Sui's decoder enforces; the writer enforces them too so that
// anything written can be read back.
inline constexpr uint32_t kMaxSequenceLength = 2147483647;
inline constexpr size_t kMaxContainerDepth = 500;

class Writer {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { little_endian(v, 2); }
    void u32(uint32_t v) { little_endian(v, 4); }
    void u64(uint64_t v) { little_endian(v, 8); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void uleb128(uint32_t v);
    void fixed(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // Sequence length, variant index.
    void length(size_t n);
    void variant(uint32_t index) { uleb128(index); }
    void bytes(std::span<const uint8_t> v) {
        length(v.size());
        fixed(v);
    }
    void string(std::string_view s) {
        length(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void option_tag(bool present) { boolean(present); }

    // Containers (structs and enums) nest; past the depth limit the writer
    // records an error and the caller should stop descending.
    bool enter(std::string_view name);
    void leave() { --depth_; }

    // First error met, if any.
    const tarvik::Error* error() const { return failed_ ? &error_ : nullptr; }
    tarvik::Result<std::vector<uint8_t>> finish() &&;

private:
    void little_endian(uint64_t v, int width);

    std::vector<uint8_t> out_;
    size_t depth_ = 0;
    bool failed_ = false;
    tarvik::Error error_;
};

// Reads from a borrowed buffer; never reads past its end and never allocates
// more than the remaining input can fill.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> input) : input_(input) {}

    tarvik::Result<uint8_t> u8();
    tarvik::Result<uint16_t> u16();
    tarvik::Result<uint32_t> u32();
    tarvik::Result<uint64_t> u64();
    tarvik::Result<bool> boolean();
    tarvik::Result<uint32_t> uleb128();
    // A sequence length: ULEB128, at most kMaxSequenceLength.
    tarvik::Result<uint32_t> length();
    tarvik::Result<uint32_t> variant() { return uleb128(); }
    tarvik::Result<bool> option_tag();
    tarvik::Result<std::vector<uint8_t>> bytes();
    tarvik::Result<std::string> string();
    template <size_t N>
    tarvik::Result<std::array<uint8_t, N>> fixed() {
        const uint8_t* p = TARVIK_TRY(take(N));
        std::array<uint8_t, N> out;
        std::copy(p, p + N, out.begin());
        return out;
    }
    // Borrowed view of the next n bytes.
    tarvik::Result<const uint8_t*> take(size_t n);

    tarvik::Result<void> enter(std::string_view name);
    void leave() { --depth_; }

    size_t remaining() const { return input_.size() - pos_; }
    // Fails with "remaining input" unless every byte was read.
    tarvik::Result<void> finish() const;

private:
    std::span<const uint8_t> input_;
    size_t pos_ = 0;
    size_t depth_ = 0;
};

// Decode-time error for an enum index that the type does not have.
std::unexpected<tarvik::Error> unknown_variant(std::string_view type, uint32_t index);

}  // namespace sui::bcs
