/*
 * Wraps libcurl's URL handle in Url: parse loads an optional base and then the text into one
 * handle, the getters copy single parts out through part, and the setters edit the handle in
 * place. libcurl's error codes are folded into Fault values for callers. Hosts are brought to one
 * comparable form, international names being converted with libidn2 rather than through libcurl's
 * locale-dependent conversion. mask_url and its helpers work on the raw text alone, without
 * libcurl, so what is shown is what was written.
 */
#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <curl/curl.h>
#include <idn2.h>

namespace tarvik::url {
namespace {

// Any code not listed here becomes Malformed.
Fault fault_of(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_SCHEME:
        case CURLUE_NO_SCHEME: return Fault::NotAbsolute;
        case CURLUE_BAD_PORT_NUMBER: return Fault::BadPort;
        case CURLUE_BAD_HOSTNAME: return Fault::BadHost;
        case CURLUE_BAD_IPV6: return Fault::BadIpv6;
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD: return Fault::BadUserInfo;
        case CURLUE_BAD_PATH: return Fault::BadPath;
        case CURLUE_BAD_QUERY: return Fault::BadQuery;
        case CURLUE_BAD_FRAGMENT: return Fault::BadFragment;
        case CURLUE_BAD_SLASHES: return Fault::BadSlashes;
        case CURLUE_NO_HOST: return Fault::NoHost;
        case CURLUE_LACKS_IDN: return Fault::NoIdnSupport;
        case CURLUE_OUT_OF_MEMORY: return Fault::OutOfMemory;
        default: return Fault::Malformed;
    }
}

std::unexpected<ParseError> refused(CURLUcode code) {
    return std::unexpected(ParseError{.fault = fault_of(code), .text = curl_url_strerror(code)});
}

// Copies the part out of libcurl's allocation and frees that allocation. A failed get and an
// absent part both give nullopt, so callers cannot tell them apart.
std::optional<std::string> part(Curl_URL* handle, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(handle, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
}

// libcurl converts a UTF-8 host only where the locale's charset is UTF-8; the
// daemon runs in the C locale, so the conversion is done here, from UTF-8.
std::optional<std::string> ascii_host(const std::string& host) {
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // The transitional rules read more of the older names, as libcurl's own fallback does.
    if (rc != IDN2_OK) rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    if (rc != IDN2_OK || out == nullptr) return std::nullopt;
    std::string ascii(out);
    idn2_free(out);
    return ascii;
}

}  // namespace

std::string_view trim(std::string_view text) { return ascii::trim(text, ascii::is_c0_control_or_space); }

std::optional<std::string> authorityless_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !ascii::is_alpha(text[0])) return std::nullopt;
    const std::string_view written = text.substr(0, colon);
    if (!std::ranges::all_of(written, is_scheme_char)) return std::nullopt;
    std::string scheme = ascii::to_lower(written);
    static constexpr std::array<std::string_view, 6> kWithAuthority{"http", "https", "ws", "wss", "ftp", "file"};
    if (std::ranges::find(kWithAuthority, scheme) != kWithAuthority.end()) return std::nullopt;
    if (text.substr(colon + 1).starts_with("//")) return std::nullopt;
    return scheme;
}

void Url::Free::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

// Takes ownership of handle, which may be null; parse checks for that before any use.
Url::Url(Curl_URL* handle) : handle_(handle) {}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::expected<Url, ParseError> Url::parse(std::string_view text, const ParseOptions& options) {
    // curl_url returns null when it cannot allocate a handle.
    Url url(curl_url());
    if (!url.handle_) return std::unexpected(ParseError{.fault = Fault::OutOfMemory, .text = "out of memory"});
    // CURLU_NON_SUPPORT_SCHEME keeps libcurl from refusing schemes it cannot fetch, so any scheme
    // parses.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (options.encode ? CURLU_URLENCODE : 0U);
    // The base is set first so that setting the text onto the same handle resolves a relative
    // reference against it, while an absolute text replaces it; a bad base is reported with its
    // own fault.
    if (options.base != nullptr) {
        if (CURLUcode rc = curl_url_set(url.handle_.get(), CURLUPART_URL, options.base->c_str(), flags);
            rc != CURLUE_OK) {
            return refused(rc);
        }
    }
    // curl_url_set needs a NUL-terminated string, which a string_view need not be.
    const std::string owned(text);
    if (CURLUcode rc = curl_url_set(url.handle_.get(), CURLUPART_URL, owned.c_str(), flags); rc != CURLUE_OK) {
        return refused(rc);
    }
    return url;
}

std::optional<std::string> Url::scheme() const {
    auto written = part(handle_.get(), CURLUPART_SCHEME);
    if (written) *written = ascii::to_lower(*written);
    return written;
}

std::optional<std::string> Url::host() const { return part(handle_.get(), CURLUPART_HOST); }
std::optional<std::string> Url::user() const { return part(handle_.get(), CURLUPART_USER); }
std::optional<std::string> Url::password() const { return part(handle_.get(), CURLUPART_PASSWORD); }

std::optional<std::string> Url::port_or_default() const {
    // CURLU_DEFAULT_PORT makes libcurl supply the scheme's port when none is written.
    return part(handle_.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::optional<std::string> Url::text(bool drop_default_port) const {
    return part(handle_.get(), CURLUPART_URL, drop_default_port ? CURLU_NO_DEFAULT_PORT : 0U);
}

bool Url::set_host(const std::string& host) {
    return curl_url_set(handle_.get(), CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK;
}

// Setting a part to null clears it; the result is ignored, so clearing an absent part is not
// treated as an error.
void Url::remove_fragment() { curl_url_set(handle_.get(), CURLUPART_FRAGMENT, nullptr, 0); }

void Url::remove_user_info() {
    curl_url_set(handle_.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle_.get(), CURLUPART_PASSWORD, nullptr, 0);
}

std::optional<std::string> written_host(const std::string& host) {
    // "Example.COM" becomes "example.com" with no conversion; only non-ASCII names go through
    // libidn2.
    return ascii::is_ascii(host) ? std::optional(ascii::to_lower(host)) : ascii_host(host);
}

namespace {

// Query values are where hosted services put API keys; names stay readable.
std::string masked_query(std::string_view query) {
    // Each &-separated element keeps its name and equals sign: "key=abc&page=2&flag&x=" becomes
    // "key=***&page=***&***&x=", an empty value staying empty. An empty query gives an empty
    // string.
    std::string out;
    for (bool first = true; ; first = false) {
        const auto amp = query.find('&');
        const std::string_view element = query.substr(0, amp);
        if (!first) out += '&';
        const auto eq = element.find('=');
        if (eq == std::string_view::npos) {
            // A lone element may be the key itself.
            out += element.empty() ? "" : "***";
        } else {
            out += element.substr(0, eq + 1);
            if (eq + 1 < element.size()) out += "***";
        }
        if (amp == std::string_view::npos) return out;
        query.remove_prefix(amp + 1);
    }
}

std::string masked_password(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t auth_start = scheme_end + 3;
    std::size_t auth_end = url.find_first_of("/?#", auth_start);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    const std::string_view authority = url.substr(auth_start, auth_end - auth_start);
    // The last @ ends the user-info and the first colon ends the user, so a password containing :
    // or @ is masked whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const auto colon = authority.find(':');
    // Left unchanged when there is no password: no colon, a colon only in the host part as in
    // "u@h:80", or an empty password as in "u:@h".
    if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(url);
    std::string out(url.substr(0, auth_start + colon + 1));
    out += "***";
    out += url.substr(auth_start + at);
    return out;
}

}  // namespace

std::string mask_url(std::string_view url) {
    const auto query_start = url.find_first_of("?#");
    // A # before any ? starts the fragment, so a ? after it is not a query and nothing there is
    // masked.
    if (query_start == std::string_view::npos || url[query_start] == '#') return masked_password(url);
    // find returns npos, larger than any size, when there is no fragment, so min yields the end of
    // the text.
    const auto query_end = std::min(url.find('#', query_start), url.size());
    // The prefix passed in ends with the ?, which also bounds masked_password's authority search;
    // the fragment is then appended unchanged.
    std::string out = masked_password(url.substr(0, query_start + 1));
    out += masked_query(url.substr(query_start + 1, query_end - query_start - 1));
    out += url.substr(query_end);
    return out;
}

}  // namespace tarvik::url
