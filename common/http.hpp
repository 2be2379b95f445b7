#pragma once
// The shared HTTP client layer over libcurl. Each Client keeps a pool of
// transfer handles, each with its own connections, and hands out the one
// given back last, so a caller alone keeps its connections; calls on one
// Client run concurrently.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/url.hpp"

namespace tarvik::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    // Sent on every request, in this order, before the request's own headers.
    Headers default_headers{};
    // Whole request, reply body included; nullopt = no limit.
    std::optional<std::chrono::milliseconds> timeout{};
    // Pooled connections idle for longer are closed.
    std::chrono::seconds idle_timeout{90};
    // Send "accept-encoding: gzip, br, deflate" and decode replies transparently.
    bool decompress = false;
    std::optional<std::size_t> max_request_body{};
    // Decoded reply body, checked as it arrives; nullopt = no limit.
    std::optional<std::size_t> max_reply_body{};
    // Redirects (301, 302, 303, 307, 308 with a Location) followed in a row;
    // 0: none, a 3xx is the reply. Any other 3xx is always the reply.
    long max_redirects = 10;
    // When false a reply outside 2xx ends at its header: its body is never
    // read and the Response's body stays empty.
    bool read_error_bodies = true;
    // The conventional proxy variables (http_proxy, HTTPS_PROXY, ...).
    bool proxies_from_environment = true;
    // The roots named by SSL_CERT_FILE and SSL_CERT_DIR where set; otherwise,
    // and when false, the operating system's.
    bool roots_from_environment = true;
    // Plain http uses HTTP/1.1; https offers h2 and http/1.1 through ALPN.
};

struct Request {
    std::string method = "POST";
    std::string url{};
    Headers headers{};
    std::string body{};
};

struct Response {
    int status = 0;
    std::string url{};  // the URL that answered, after redirects, masked by mask_url
    Headers headers{};  // reply headers in arrival order, names in lower case
    std::string body{};

    // First value of a header (name compared without case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// The failure classes of an HTTP call and their texts.
enum class FailureKind {
    Builder,          // "builder error"
    Request,          // "error sending request"
    Redirect,         // "error following redirect"
    Status,           // "HTTP status client error (404 Not Found)" / "HTTP status server error (...)"
    Body,             // "request or response body error"
    Decode,           // "error decoding response body"
    RequestTooLarge,  // "The request body was too large": over ClientOptions::max_request_body, nothing sent
    ReplyTooLarge,    // "The HTTP message was too big": decoded reply body over ClientOptions::max_reply_body;
                      // the cause names the bound
};

struct Failure {
    FailureKind kind = FailureKind::Request;
    std::optional<std::string> url{};   // masked by mask_url
    std::optional<int> status{};        // for Status, and for Body and ReplyTooLarge: the reply whose body failed
    bool timeout = false;               // the call ran out of time
    std::vector<std::string> causes{};  // underlying chain; the first reads "operation timed out" on a timeout

    // "error sending request for url (http://h/)": the class text and the URL.
    std::string text() const;
    // text() followed by ": " and the first cause where there is one.
    std::string text_with_cause() const;
    // message text_with_cause(), causes as the chain.
    Error to_error() const;
};

// The text of a failure class alone; `status` only counts for Status.
std::string class_text(FailureKind kind, int status = 0);

template <class T>
using HttpResult = std::expected<T, Failure>;

class Client {
public:
    // Fails only when the TLS back end cannot be initialised.
    static Result<std::shared_ptr<Client>> create(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Any status is a Response; callers decide what a status means
    // (status_failure() gives the standard failure for one).
    HttpResult<Response> send(const Request& request);

    // Connections opened so far (for tests of pooling).
    std::size_t connections_opened() const;

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" without a standard phrase.
std::string status_text(int status);

// The Status failure for a reply outside 2xx: client error for 4xx, server error otherwise.
Failure status_failure(const Response& response);

// Under http:: too, where the callers that mask their calls' URLs look for it.
using url::mask_url;

}  // namespace tarvik::http
