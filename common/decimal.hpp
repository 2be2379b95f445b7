#pragma once
// Unsigned decimal integers written as text: ASCII digits, leading zeros
// allowed, an optional "+" first where the caller allows it.

#include <cstdint>
#include <expected>
#include <string_view>

namespace tarvik {

enum class DecimalError {
    Empty,         // nothing at all
    InvalidDigit,  // a character that is not a digit, "+" alone included
    TooLarge,      // above 18446744073709551615
};

enum class PlusSign { Allowed, Refused };

// Read from left to right, so a value that overflows before a stray
// character is TooLarge, as the usual integer parsers report it.
std::expected<std::uint64_t, DecimalError> parse_u64_decimal(std::string_view text,
                                                             PlusSign plus = PlusSign::Allowed);

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view decimal_error_text(DecimalError error);

}  // namespace tarvik
