/*
 * Applies the per-character ASCII helpers across whole strings: lowercasing a copy, checking every
 * byte is below 0x80, comparing without regard to letter case, and stripping characters of a class
 * the caller picks from either end or both.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace tarvik::ascii {

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

bool is_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return is_ascii(c); });
}

bool iequals(std::string_view a, std::string_view b) {
    // std::ranges::equal answers false when the lengths differ, so "ab" and "abc" never match.
    return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

std::string_view trim_front(std::string_view s, CharClass blank) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim_back(std::string_view s, CharClass blank) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A view made only of blanks comes back empty.
std::string_view trim(std::string_view s, CharClass blank) { return trim_back(trim_front(s, blank), blank); }

}  // namespace tarvik::ascii
