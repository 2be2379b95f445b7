/*
 * Parses and prints Pubkeys as Base58 text, and names each parse error.
 */
#include "sdk/pubkey.hpp"

#include "common/base58.hpp"

namespace brevane {

std::string_view to_string(PubkeyParseError error) {
    switch (error) {
        case PubkeyParseError::BadLength:
            return "wrong length for a Pubkey";
        case PubkeyParseError::BadBase58:
            return "invalid Base58 text for a Pubkey";
    }
    return "invalid Pubkey";
}

std::expected<Pubkey, PubkeyParseError> Pubkey::from_str(std::string_view text) {
    // Text longer than 44 characters is rejected as BadLength before any decoding.
    if (text.size() > kMaxBase58Len) return std::unexpected(PubkeyParseError::BadLength);
    std::array<uint8_t, kBytes> bytes;
    // The TooShort status maps to BadLength; the InvalidCharacter and TooLong statuses map to
    // BadBase58, and bytes is read only on Ok.
    switch (tarvik::base58_decode32_into(text, bytes)) {
        case tarvik::Base58Status::Ok:
            return Pubkey(bytes);
        case tarvik::Base58Status::TooShort:
            return std::unexpected(PubkeyParseError::BadLength);
        case tarvik::Base58Status::InvalidCharacter:
        case tarvik::Base58Status::TooLong:
            break;
    }
    return std::unexpected(PubkeyParseError::BadBase58);
}

// Appends to sink rather than replacing its content.
void Pubkey::write_as_base58(std::string& sink) const { sink += tarvik::base58_encode(bytes_); }

std::string Pubkey::to_string() const { return tarvik::base58_encode(bytes_); }

}  // namespace brevane
