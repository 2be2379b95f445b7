#pragma once
// A brevane chain address: 32 bytes, written in Base58.
//
// sdk/ is the bottom of the brevane chain client: its base types and the
// chain's error types, under rpc-client-api/ and rpc-client/.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brevane {

enum class PubkeyParseError {
    BadLength,
    BadBase58,
};

std::string_view to_string(PubkeyParseError error);

class Pubkey {
public:
    static constexpr size_t kBytes = 32;
    // Longest Base58 text of 32 bytes.
    static constexpr size_t kMaxBase58Len = 44;

    constexpr Pubkey() = default;
    constexpr explicit Pubkey(const std::array<uint8_t, kBytes>& bytes) : bytes_(bytes) {}

    static std::expected<Pubkey, PubkeyParseError> from_str(std::string_view text);

    const std::array<uint8_t, kBytes>& to_bytes() const { return bytes_; }

    // Appends the Base58 text to `sink`.
    void write_as_base58(std::string& sink) const;
    std::string to_string() const;

    friend constexpr bool operator==(const Pubkey&, const Pubkey&) = default;
    friend constexpr auto operator<=>(const Pubkey&, const Pubkey&) = default;

private:
    std::array<uint8_t, kBytes> bytes_{};
};

}  // namespace brevane

// Display and debug forms are both the Base58 text; format options are ignored.
template <>
struct fmt::formatter<brevane::Pubkey> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class FormatContext>
    auto format(const brevane::Pubkey& key, FormatContext& ctx) const {
        std::string text = key.to_string();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
