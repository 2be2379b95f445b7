#pragma once
// The one URL model: libcurl's URL API behind a type of our own, so that no
// caller includes or links libcurl to read a URL. Each client puts its own
// checks and texts on top.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.hpp"

struct Curl_URL;  // libcurl's URL handle

namespace tarvik::url {

// A scheme is a letter followed by these.
constexpr bool is_scheme_char(char c) { return ascii::is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Without the C0 controls and spaces at either end, which are no part of a URL.
std::string_view trim(std::string_view text);

// The scheme, in lower case, of a trimmed text such as "localhost:8080" or
// "mailto:a@b": a scheme that is not one of the web's (http, https, ws, wss,
// ftp, file) and is not followed by "//". Such a text is an absolute URL
// without a host, which libcurl would refuse or read a host into.
std::optional<std::string> authorityless_scheme(std::string_view text);

// Why a text is not a URL, by the parts the clients tell apart.
enum class Fault {
    NotAbsolute,  // no scheme, or not one that can be read
    BadPort,
    BadHost,
    BadIpv6,
    BadUserInfo,
    BadPath,
    BadQuery,
    BadFragment,
    BadSlashes,  // no "//" after the scheme
    NoHost,
    NoIdnSupport,
    OutOfMemory,
    Malformed,  // anything else
};

struct ParseError {
    Fault fault = Fault::Malformed;
    std::string text;  // libcurl's own description
};

struct ParseOptions {
    // Where given, the text may also be a reference relative to it.
    const std::string* base = nullptr;
    // Percent-encode what cannot stand in a URL (a space in the path) rather
    // than refuse it.
    bool encode = false;
};

class Url {
public:
    // Any scheme; a text that needs no authority is not caught here (see
    // authorityless_scheme).
    static std::expected<Url, ParseError> parse(std::string_view text, const ParseOptions& options = {});

    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();

    std::optional<std::string> scheme() const;  // in lower case
    std::optional<std::string> host() const;
    // Both exactly as written: percent escapes are not decoded.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // The port as written, else the scheme's default.
    std::optional<std::string> port_or_default() const;
    // The whole URL written out; with `drop_default_port` a port equal to the
    // scheme's default is left out.
    std::optional<std::string> text(bool drop_default_port = false) const;

    bool set_host(const std::string& host);
    void remove_fragment();
    void remove_user_info();

private:
    struct Free {
        void operator()(Curl_URL* handle) const;
    };
    explicit Url(Curl_URL* handle);
    std::unique_ptr<Curl_URL, Free> handle_;
};

// A host in the one written form hosts compare in: ASCII in lower case, an
// international name converted from UTF-8 whatever the locale. nullopt when
// the name cannot be converted.
std::optional<std::string> written_host(const std::string& host);

// The URL with the password of its user-info and every query value replaced
// by "***", for texts and records. A key written in the path stays as
// written. Works on the text as given, so that one that is no URL, or that
// libcurl would rewrite, is shown as written.
std::string mask_url(std::string_view url);

}  // namespace tarvik::url
