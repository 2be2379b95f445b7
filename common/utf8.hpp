#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

struct Utf8Sequence {
    // Bytes of the well-formed sequence; when ill-formed, bytes of its maximal
    // ill-formed subpart (at least 1), the unit that one U+FFFD stands for.
    std::size_t length = 0;
    bool valid = false;
    char32_t code_point = 0;  // only when valid
};

// The sequence at the start of `s`, which must not be empty.
Utf8Sequence read_utf8_sequence(std::string_view s) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;

// `s` with each maximal ill-formed subpart replaced by one U+FFFD, as the
// Unicode standard recommends; valid text comes back unchanged.
std::string decode_utf8_lossy(std::string_view s);

// `s` as a double-quoted debug text: quotes, backslashes and control
// characters (C0, DEL, C1) escaped ("\n", "\u{1}"), bytes that are not UTF-8
// replaced as above, so a peer's text can neither break a log line nor hide
// what it holds.
std::string debug_quoted(std::string_view s);

}  // namespace tarvik
