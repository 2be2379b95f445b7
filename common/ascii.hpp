#pragma once
// ASCII character classes, case folding and trimming that never consult the
// locale: <cctype> answers by the process's locale, and what a peer or an
// operator wrote must read the same whatever a library sets it to.

#include <string>
#include <string_view>

namespace tarvik::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Blank sets differ from one grammar to the next; each reader names its own.
// HTTP's optional whitespace.
constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
// The encoding standard's ASCII whitespace.
constexpr bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// What std::isspace answers in the C locale: the vertical tab as well.
constexpr bool is_c_space(char c) { return is_whitespace(c) || c == '\v'; }
// What URL readers strip from both ends of a URL.
constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_lower(std::string_view s);
bool is_ascii(std::string_view s);
// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

using CharClass = bool (*)(char);
std::string_view trim_front(std::string_view s, CharClass blank);
std::string_view trim_back(std::string_view s, CharClass blank);
std::string_view trim(std::string_view s, CharClass blank);

}  // namespace tarvik::ascii
