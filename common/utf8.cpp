/*
 * Validates and repairs UTF-8 byte strings around one decoder: read_utf8_sequence classifies the
 * sequence at the front of a view, and the other functions walk a view by calling it and dropping
 * seq.length bytes each time. decode_utf8_lossy copies valid sequences and writes one U+FFFD per
 * ill-formed unit. debug_quoted runs it first, so its own walk meets only valid sequences, then
 * escapes quotes, backslashes and control code points.
 */
#include "common/utf8.hpp"

#include <fmt/format.h>

namespace tarvik {

// `s` must not be empty, since s[0] is read unchecked. Example: "\xE2\x82\xAC" gives cp 0x2, then
// 0x82, then (0x82 << 6) | 0x2C = 0x20AC, length 3.
Utf8Sequence read_utf8_sequence(std::string_view s) noexcept {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t len = 0;
    char32_t cp = 0;
    // Bounds of the second byte are what keep out overlongs, surrogates and
    // values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // Leads 0xC0 and 0xC1 could only start overlong forms, so they fall to the else branch with
    // stray continuation bytes and 0xF5 to 0xFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, 0};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= s.size()) return {k, false, 0};
        const auto b = static_cast<unsigned char>(s[k]);
        // A failing byte is left out of the length, so the next read starts on it: "\xE0\x80"
        // gives {1, false}, then 0x80 alone, two U+FFFD.
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {len, true, cp};
}

bool is_valid_utf8(std::string_view s) noexcept {
    while (!s.empty()) {
        const auto seq = read_utf8_sequence(s);
        if (!seq.valid) return false;
        // Length is at least 1, so the loop always advances.
        s.remove_prefix(seq.length);
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const auto seq = read_utf8_sequence(s);
        if (seq.valid) {
            out.append(s.substr(0, seq.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        s.remove_prefix(seq.length);
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    const std::string s = decode_utf8_lossy(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto seq = read_utf8_sequence(std::string_view(s).substr(i));
        const char32_t cp = seq.code_point;
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(s, i, seq.length);
                }
        }
        i += seq.length;
    }
    out += '"';
    return out;
}

}  // namespace tarvik
