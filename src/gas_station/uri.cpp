#include "src/gas_station/uri.hpp"

#include "common/ascii.hpp"
#include "common/error.hpp"
#include "common/url.hpp"

namespace tarvik::gas_station {
namespace {

constexpr std::size_t kMaxLength = 65534;
constexpr std::size_t kMaxSchemeLength = 64;

using Failure = std::unexpected<std::string>;

// Characters that may stand unescaped in an authority (RFC 3986 reserved and
// unreserved), '%' aside: it is only allowed in the user-info.
bool is_authority_char(unsigned char c) {
    if (ascii::is_alnum(static_cast<char>(c))) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*':
        case '+': case ',': case '-': case '.': case '/': case ':': case ';': case '=':
        case '?': case '@': case '[': case ']': case '_': case '~':
            return true;
        default:
            return false;
    }
}

// Paths are taken as leniently as common servers take them: '"', '{' and '}'
// pass unescaped, spaces, controls and bytes above 0x7e do not.
bool is_path_char(unsigned char c) {
    return c == 0x21 || (c >= 0x24 && c <= 0x3b) || c == 0x3d || (c >= 0x40 && c <= 0x5f) ||
           (c >= 0x61 && c <= 0x7a) || c == 0x7c || c == 0x7e || c == '"' || c == '{' || c == '}';
}

bool is_query_char(unsigned char c) {
    return c == 0x21 || (c >= 0x24 && c <= 0x3b) || c == 0x3d || (c >= 0x3f && c <= 0x7e);
}

std::expected<std::string, std::string> parse_path_and_query(std::string_view s) {
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '?' || c == '#') break;
        if (!is_path_char(c)) return Failure("invalid uri character");
    }
    if (i < s.size() && s[i] == '?') {
        for (++i; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '#') break;
            if (!is_query_char(c)) return Failure("invalid uri character");
        }
    }
    // The fragment never reaches the server.
    return std::string(s.substr(0, i));
}

// Where the authority at the start of `s` ends.
std::expected<std::size_t, std::string> authority_end(std::string_view s) {
    // An IPv6 literal holds at most seven; more is no address.
    constexpr int kMaxColons = 8;
    int colons = 0;
    bool open_bracket = false;
    bool close_bracket = false;
    bool percent = false;
    std::optional<std::size_t> at_sign;
    std::size_t end = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '/' || c == '?' || c == '#') {
            end = i;
            break;
        }
        if (c == ':') {
            if (colons >= kMaxColons) return Failure("invalid authority");
            ++colons;
        } else if (c == '[') {
            if (percent || open_bracket) return Failure("invalid authority");
            open_bracket = true;
        } else if (c == ']') {
            if (!open_bracket || close_bracket) return Failure("invalid authority");
            close_bracket = true;
            // Those colons belonged to the IPv6 literal.
            colons = 0;
            percent = false;
        } else if (c == '@') {
            // Colons and escapes so far were the user-info's.
            at_sign = i;
            colons = 0;
            percent = false;
        } else if (c == '%') {
            percent = true;
        } else if (!is_authority_char(c)) {
            return Failure("invalid uri character");
        }
    }
    if (open_bracket != close_bracket) return Failure("invalid authority");
    // Outside a literal and the user-info only host:port has a colon.
    if (colons > 1) return Failure("invalid authority");
    // A user-info with no host after it.
    if (end > 0 && at_sign == end - 1) return Failure("invalid authority");
    if (percent) return Failure("invalid authority");
    return end;
}

// Splits a checked authority into host and port.
std::expected<void, std::string> split_authority(Uri& uri) {
    std::string_view rest = uri.authority;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);

    std::string_view port_text;
    bool has_port = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        uri.host = std::string(rest.substr(0, close + 1));
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Failure("invalid authority");
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        if (rest.find('[') != std::string_view::npos) return Failure("invalid authority");
        const auto colon = rest.find(':');
        uri.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
            has_port = true;
        }
    }
    // An empty port means the scheme's default; anything else must be a
    // 16-bit number, so a typo never silently lands on another port.
    if (has_port && !port_text.empty()) {
        if (port_text.size() > 5) return Failure("invalid port");
        unsigned value = 0;
        for (const char c : port_text) {
            if (!ascii::is_digit(c)) return Failure("invalid port");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return Failure("invalid port");
        uri.port = static_cast<std::uint16_t>(value);
    }
    return {};
}

// The length of the scheme before "://", if `s` starts with one.
std::expected<std::optional<std::size_t>, std::string> scheme_length(std::string_view s) {
    if (ascii::iequals(s.substr(0, 7), "http://")) return 4;
    if (ascii::iequals(s.substr(0, 8), "https://")) return 5;
    // No room for a scheme before "://", so "://" alone is a bad format, not a bad scheme.
    if (s.size() <= 3) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ':') {
            if (s.substr(i + 1, 2) != "//") return std::nullopt;
            if (i > kMaxSchemeLength) return Failure("scheme too long");
            // A scheme begins with a letter.
            if (i == 0 || !ascii::is_alpha(s[0])) return Failure("invalid scheme");
            return i;
        }
        if (!url::is_scheme_char(static_cast<char>(c))) return std::nullopt;
    }
    return std::nullopt;
}

std::expected<Uri, std::string> authority_only(std::string_view s) {
    Uri uri;
    uri.authority = std::string(s);
    TARVIK_TRY(split_authority(uri));
    return uri;
}

}  // namespace

std::expected<Uri, std::string> parse_uri(std::string_view text) {
    if (text.size() > kMaxLength) return Failure("uri too long");
    if (text.empty()) return Failure("empty string");

    // A request target on its own.
    if (text.front() == '/' || text == "*") {
        Uri uri;
        uri.path_and_query = TARVIK_TRY(parse_path_and_query(text));
        return uri;
    }
    // A single character is read as a host alone; one that would end a host
    // ("?", "#") is named as a character, not as a format.
    if (text.size() == 1) {
        const std::size_t end = TARVIK_TRY(authority_end(text));
        if (end != text.size()) return Failure("invalid uri character");
        return authority_only(text);
    }

    const std::optional<std::size_t> scheme = TARVIK_TRY(scheme_length(text));
    std::string_view rest = text;
    Uri uri;
    if (scheme) {
        uri.scheme = ascii::to_lower(text.substr(0, *scheme));
        rest.remove_prefix(*scheme + 3);
    }

    const std::size_t end = TARVIK_TRY(authority_end(rest));
    if (!scheme) {
        // Without a scheme the whole text must be an authority.
        if (end != rest.size()) return Failure("invalid format");
        return authority_only(rest);
    }
    if (end == 0) return Failure("invalid format");

    uri.authority = std::string(rest.substr(0, end));
    TARVIK_TRY(split_authority(uri));
    uri.path_and_query = TARVIK_TRY(parse_path_and_query(rest.substr(end)));
    return uri;
}

}  // namespace tarvik::gas_station
