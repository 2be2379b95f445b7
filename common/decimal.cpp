/*
 * Parses unsigned decimal text digit by digit, checking for overflow before each step, and maps
 * each failure kind to its fixed message.
 */
#include "common/decimal.hpp"

#include <limits>

#include "common/ascii.hpp"

namespace tarvik {

std::expected<std::uint64_t, DecimalError> parse_u64_decimal(std::string_view text, PlusSign plus) {
    if (text.empty()) return std::unexpected(DecimalError::Empty);
    if (plus == PlusSign::Allowed && text.front() == '+') text.remove_prefix(1);
    // A lone "+" is empty by now and reports InvalidDigit, not Empty.
    if (text.empty()) return std::unexpected(DecimalError::InvalidDigit);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!ascii::is_digit(c)) return std::unexpected(DecimalError::InvalidDigit);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check runs before multiplying, so nothing wraps: a value of 1844674407370955161
        // accepts a next digit of 5 (reaching the maximum) but returns TooLarge on 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::unexpected(DecimalError::TooLarge);
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string_view decimal_error_text(DecimalError error) {
    switch (error) {
        case DecimalError::Empty: return "cannot parse integer from empty string";
        case DecimalError::InvalidDigit: return "invalid digit found in string";
        case DecimalError::TooLarge: return "number too large to fit in target type";
    }
    // Reached only for a value outside the enumerators, which reads as the digit error.
    return "invalid digit found in string";
}

}  // namespace tarvik
