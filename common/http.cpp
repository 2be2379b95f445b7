#include "common/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/ascii.hpp"

namespace tarvik::http {
namespace {

using ascii::iequals;

// Header lines and libcurl's error texts: blanks in front, and the line's
// end as well behind.
std::string_view trim(std::string_view s) {
    return ascii::trim_back(ascii::trim_front(s, ascii::is_space_or_tab),
                           [](char c) { return ascii::is_space_or_tab(c) || c == '\r' || c == '\n'; });
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

CURLcode global_init() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    return rc;
}

struct ParsedUrl {
    std::string text;  // normalised written form, credentials included
    std::string scheme;
    bool has_host = false;
    std::string origin{};  // scheme, host and port, where there is a host
};

// An absolute URL without a host, such as "localhost:8080": libcurl would
// refuse it, yet its text names the request that cannot be built.
std::optional<ParsedUrl> authorityless_url(std::string_view text) {
    text = url::trim(text);
    auto scheme = url::authorityless_scheme(text);
    if (!scheme) return std::nullopt;
    ParsedUrl out{.text = *scheme + ":", .scheme = *scheme};
    for (char c : text.substr(text.find(':') + 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            out.text += fmt::format("%{:02X}", byte);
        } else {
            out.text += c;
        }
    }
    return out;
}

// The parser's reason when the text is not an absolute URL. With a base, the
// text may also be a reference relative to it (a redirect's Location).
std::expected<ParsedUrl, std::string> parse_url(std::string_view text, const std::string* base = nullptr) {
    if (auto parsed = authorityless_url(text)) return std::move(*parsed);
    auto u = url::Url::parse(text, {.base = base, .encode = true});
    if (!u) return std::unexpected(std::move(u.error().text));
    ParsedUrl out;
    out.scheme = u->scheme().value_or("");
    auto host = u->host();
    out.has_host = host.has_value() && !host->empty();
    if (out.has_host) {
        // Host names compare without case; write them the one way.
        std::optional<std::string> written = url::written_host(*host);
        if (!written || (*written != *host && !u->set_host(*written))) {
            return std::unexpected(std::string("invalid international domain name"));
        }
        out.origin = fmt::format("{}://{}:{}", out.scheme, *written, u->port_or_default().value_or(""));
    }
    out.text = u->text(/*drop_default_port=*/true).value_or(std::string(text));
    return out;
}

bool is_token_char(char c) {
    if (ascii::is_alnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// A value that could smuggle a second header or request line is refused.
bool valid_header_value(std::string_view v) {
    for (char c : v) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(SList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
    SList& operator=(SList&&) = delete;
    ~SList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

std::optional<std::size_t> header_size(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key != name) continue;
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return h.first == name; });
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange: a request and its reply, redirects being exchanges of their own.
struct Transfer {
    // Where the reply stands. libcurl's callbacks move it on; it never goes back.
    enum class Phase {
        // No final header block yet (a 1xx block is not one). libcurl takes a
        // block that a close cuts off for a whole reply, so only leaving this
        // phase tells that a reply arrived.
        AwaitingHeader,
        ReadingBody,
        // A redirect to follow: a short announced body is read and dropped,
        // any other is not waited for.
        Redirect,
        // Ended at its header on purpose: the status and headers are the reply.
        StoppedAtStatus,
        // The body is over the bound; the exchange was aborted.
        TooLarge,
    };
    Phase phase = Phase::AwaitingHeader;

    // From the client's options and the request.
    std::optional<std::size_t> limit;
    bool follows_redirects = true;
    bool read_error_bodies = true;
    bool decodes = false;  // curl decodes content-encoding, so content-length is not the body's size
    bool no_body = false;

    int block_status = 0;  // of the header block being read
    Headers headers;
    std::string body;
};
using Phase = Transfer::Phase;

// A redirect's body is read only when it is short and announced, which keeps
// the connection; any other ends the exchange at its header.
constexpr std::size_t kRedirectBodyToRead = 64 * 1024;

// The reply's final header block has ended: sets where the exchange goes.
// False ends it before its body.
bool after_final_header(Transfer& t) {
    const int status = t.block_status;
    const auto length = header_size(t.headers, "content-length");
    if (t.follows_redirects && is_redirect(status) && has_header(t.headers, "location")) {
        t.phase = Phase::Redirect;
        return length && *length <= kRedirectBodyToRead;
    }
    // An empty body costs nothing to read and keeps the connection.
    if (!t.read_error_bodies && (status < 200 || status > 299) && length != 0) {
        t.phase = Phase::StoppedAtStatus;
        return false;
    }
    if (t.limit && !t.no_body && length && *length > *t.limit &&
        !(t.decodes && has_header(t.headers, "content-encoding"))) {
        t.phase = Phase::TooLarge;
        return false;
    }
    t.phase = Phase::ReadingBody;
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new reply (after a 1xx): only the last one's headers count.
        t->headers.clear();
        t->block_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            int code = 0;
            for (std::size_t i = 0; i < rest.size() && i < 3 && ascii::is_digit(rest[i]); ++i) {
                code = code * 10 + (rest[i] - '0');
            }
            t->block_status = code;
        }
        return n;
    }
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
        // Trailers come here too, once the body has begun, but with no line
        // that ends them; a 1xx block is followed by the reply's own.
        if (t->phase != Phase::AwaitingHeader || (t->block_status > 0 && t->block_status < 200)) return n;
        // A status line without a code: its body is read as it comes.
        if (t->block_status == 0) {
            t->phase = Phase::ReadingBody;
            return n;
        }
        // Anything short of n makes curl abort the transfer.
        return after_final_header(*t) ? n : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        auto& value = t->headers.back().second;
        if (!value.empty()) value += ' ';
        value += trimmed;
        return n;
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return n;
    t->headers.emplace_back(ascii::to_lower(trim(trimmed.substr(0, colon))),
                            std::string(trim(trimmed.substr(colon + 1))));
    return n;
}

// The request body is handed to curl through a reader that rewinds only for a
// redirect. curl would otherwise send a request again, unasked, when a reused
// connection closes without a reply, and the peer may already have acted on it.
struct Upload {
    const std::string* body;
    std::size_t offset;
};

std::size_t on_upload_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->body->size() - u->offset);
    std::memcpy(buffer, u->body->data() + u->offset, n);
    u->offset += n;
    return n;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto* u = static_cast<Upload*>(user);
    if (origin == SEEK_SET && offset == 0 && u->offset == 0) {
        u->offset = 0;
        return CURL_SEEKFUNC_OK;
    }
    return CURL_SEEKFUNC_CANTSEEK;
}

// Sizing the body once, before it arrives, avoids copying a large reply
// while it grows and leaving each outgrown buffer behind (freed memory stays
// in the process). Where the size is not known, a bounded reply reserves its
// bound: that is address space, not memory, until the bytes are written. The
// spare bytes let JSON readers that need padding read in place.
constexpr std::size_t kReplyPadding = 64;
constexpr std::size_t kLargestReservation = std::size_t{512} << 20;

void reserve_for_reply(Transfer& t) {
    auto length = header_size(t.headers, "content-length");
    // Then it counts the encoded bytes.
    if (t.decodes && has_header(t.headers, "content-encoding")) length.reset();
    if (t.limit) {
        t.body.reserve(std::min(length.value_or(*t.limit), *t.limit) + kReplyPadding);
    } else if (length) {
        t.body.reserve(std::min(*length, kLargestReservation) + kReplyPadding);
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->phase == Phase::Redirect) return n;
    if (t->limit && n > *t->limit - t->body.size()) {
        t->phase = Phase::TooLarge;
        return 0;  // anything short of n makes curl abort the transfer
    }
    if (t->body.empty()) reserve_for_reply(*t);
    t->body.append(data, n);
    return n;
}

Failure make_failure(FailureKind kind, std::optional<std::string> url, std::vector<std::string> causes = {}) {
    Failure f;
    f.kind = kind;
    if (url) f.url = mask_url(*url);
    f.causes = std::move(causes);
    return f;
}

Failure timed_out(const std::string& url) {
    Failure f = make_failure(FailureKind::Request, url, {"operation timed out"});
    f.timeout = true;
    return f;
}

// The target of a request that can be sent: an absolute http or https URL
// with a host, and a method that is a token.
HttpResult<ParsedUrl> checked_target(const Request& request) {
    auto parsed = parse_url(request.url);
    if (!parsed) return std::unexpected(make_failure(FailureKind::Builder, std::nullopt, {parsed.error()}));
    const std::string& url = parsed->text;
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return std::unexpected(make_failure(FailureKind::Builder, url, {"URL scheme is not allowed"}));
    }
    if (!parsed->has_host) return std::unexpected(make_failure(FailureKind::Builder, url, {"URL has no host"}));
    if (!valid_token(request.method)) {
        return std::unexpected(make_failure(FailureKind::Builder, url, {"invalid HTTP method"}));
    }
    return std::move(*parsed);
}

// The request's own headers replace default headers of the same name.
Headers merged_headers(const Headers& defaults, const Headers& own) {
    Headers headers;
    for (const auto& h : defaults) {
        bool overridden = false;
        for (const auto& r : own) overridden = overridden || iequals(r.first, h.first);
        if (!overridden) headers.push_back(h);
    }
    headers.insert(headers.end(), own.begin(), own.end());
    return headers;
}

HttpResult<SList> header_lines(const Headers& headers, const std::string& url) {
    SList lines;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
        if (!valid_token(name)) return std::unexpected(make_failure(FailureKind::Builder, url, {"invalid header name"}));
        if (!valid_header_value(value)) {
            return std::unexpected(make_failure(FailureKind::Builder, url, {"invalid header value"}));
        }
        has_content_type = has_content_type || iequals(name, "content-type");
        // curl drops a header written "name:" with nothing after it; "name;" sends it empty.
        if (!lines.add(value.empty() ? name + ";" : name + ": " + value)) {
            return std::unexpected(make_failure(FailureKind::Builder, url, {"out of memory"}));
        }
    }
    // curl would otherwise label a body as a form, and wait for "100 Continue" on large ones.
    if (!has_content_type && !lines.add("Content-Type:")) {
        return std::unexpected(make_failure(FailureKind::Builder, url, {"out of memory"}));
    }
    if (!lines.add("Expect:")) return std::unexpected(make_failure(FailureKind::Builder, url, {"out of memory"}));
    return lines;
}

Transfer transfer_for(const ClientOptions& options, const Request& request) {
    Transfer t;
    t.limit = options.max_reply_body;
    t.follows_redirects = options.max_redirects > 0;
    t.read_error_bodies = options.read_error_bodies;
    t.decodes = options.decompress;
    t.no_body = request.method == "HEAD";
    return t;
}

void set_transfer(CURL* h, const std::string& url, const SList& header_lines, Transfer& t, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl would otherwise time name lookups out with SIGALRM.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // A proxy's answer to CONNECT would otherwise read as the reply's header.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void set_protocol_and_tls(CURL* h, const ClientOptions& options) {
    // h2 is offered through ALPN on TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Otherwise libcurl's built-in roots: the operating system's.
    if (options.roots_from_environment) {
        if (const char* file = env("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
        if (const char* dir = env("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    }
}

void set_proxy(CURL* h, const ClientOptions& options, const std::string& scheme) {
    if (!options.proxies_from_environment) {
        // The empty text also keeps curl from reading the variables itself.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else if (scheme == "http" && env("http_proxy") == nullptr && env("REQUEST_METHOD") == nullptr) {
        // curl reads the other proxy variables itself but ignores upper-case
        // HTTP_PROXY; honour it too, except under CGI where a client can set it.
        if (const char* proxy = env("HTTP_PROXY")) curl_easy_setopt(h, CURLOPT_PROXY, proxy);
    }
}

// Redirects are followed here, not by curl, which would follow any 3xx with a
// Location, a reply cut off in its header included.
void set_limits(CURL* h, const ClientOptions& options, std::optional<std::chrono::milliseconds> time_left) {
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout.count()));
    if (time_left) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left->count()));
    if (options.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, br, deflate");
}

void set_method_and_body(CURL* h, const Request& request, Upload& upload) {
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_upload_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_upload_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Where a finished exchange ended up.
struct Outcome {
    std::string answered;  // the URL that answered, normalised
    int status = 0;
};

// The failure class of an exchange that curl ended with `rc`.
Failure transfer_failure(CURLcode rc, const char* errbuf, const Transfer& t, const Outcome& o) {
    const std::string cause = errbuf[0] != '\0' ? std::string(trim(errbuf)) : std::string(curl_easy_strerror(rc));
    const bool reply_started = t.phase != Phase::AwaitingHeader;
    // A body that fails still has the status of its reply; callers may report it.
    auto body_failure = [&](FailureKind kind, std::optional<std::string> at, std::vector<std::string> causes) {
        Failure f = make_failure(kind, std::move(at), std::move(causes));
        if (o.status > 0) f.status = o.status;
        return f;
    };
    if (t.phase == Phase::TooLarge) {
        return body_failure(FailureKind::ReplyTooLarge, o.answered,
                            {fmt::format("reply body larger than {} bytes", *t.limit)});
    }
    switch (rc) {
        case CURLE_URL_MALFORMAT:
            return make_failure(FailureKind::Builder, o.answered, {cause});
        case CURLE_OPERATION_TIMEDOUT: {
            if (!reply_started) return timed_out(o.answered);
            Failure f = body_failure(FailureKind::Body, std::nullopt, {"operation timed out"});
            f.timeout = true;
            return f;
        }
        case CURLE_SEND_FAIL_REWIND:
            return make_failure(FailureKind::Request, o.answered,
                                {"connection closed before any reply; the request is not sent again"});
        case CURLE_BAD_CONTENT_ENCODING:
            return body_failure(FailureKind::Decode, std::nullopt, {cause});
        default:
            if (reply_started) return body_failure(FailureKind::Body, std::nullopt, {cause});
            return make_failure(FailureKind::Request, o.answered, {cause});
    }
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::string status_text(int status) {
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

std::string class_text(FailureKind kind, int status) {
    switch (kind) {
        case FailureKind::Builder: return "builder error";
        case FailureKind::Request: return "error sending request";
        case FailureKind::Redirect: return "error following redirect";
        case FailureKind::Status:
            return fmt::format("HTTP status {} error ({})", (status >= 400 && status <= 499) ? "client" : "server",
                               status_text(status));
        case FailureKind::Body: return "request or response body error";
        case FailureKind::Decode: return "error decoding response body";
        case FailureKind::RequestTooLarge: return "The request body was too large";
        case FailureKind::ReplyTooLarge: return "The HTTP message was too big";
    }
    return {};
}

std::string Failure::text() const {
    std::string out = class_text(kind, status.value_or(0));
    if (url) out += fmt::format(" for url ({})", *url);
    return out;
}

std::string Failure::text_with_cause() const {
    std::string out = text();
    if (!causes.empty()) out += fmt::format(": {}", causes.front());
    return out;
}

Error Failure::to_error() const {
    Error e(text_with_cause());
    for (const auto& cause : causes) e.caused_by(cause);
    return e;
}

struct Client::Impl {
    using Clock = std::chrono::steady_clock;
    struct Idle {
        CURL* handle;
        Clock::time_point since;
    };

    ClientOptions options;
    // Name lookups and TLS sessions are shared by every handle of this client;
    // connections are not: each handle keeps its own.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_mutex;
    std::vector<Idle> idle;  // the handle given back last at the back
    std::atomic<std::size_t> connections{0};

    // Handles before the share they use, and both before the locks the
    // share calls back into, which as members outlive this body.
    ~Impl() {
        for (const Idle& i : idle) curl_easy_cleanup(i.handle);
        if (share != nullptr) curl_share_cleanup(share);
    }

    CURL* take_handle();
    void give_back(CURL* h);
    HttpResult<Response> send(const Request& request);
    // One exchange on `h`; a redirect's target is fetched by the caller.
    HttpResult<Response> exchange(CURL* h, const Request& request, const ParsedUrl& target,
                                  std::optional<Clock::time_point> deadline, Transfer& t);
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Client::Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user) {
    static_cast<Client::Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
}

// The request that follows a redirect, as browsers and curl make it: 301 and
// 302 turn a POST, and 303 anything but HEAD, into a GET without a body.
Request redirected_request(const Request& previous, int status, const ParsedUrl& from, const ParsedUrl& to) {
    Request next{.method = previous.method, .url = to.text, .headers = previous.headers, .body = previous.body};
    const bool to_get = ((status == 301 || status == 302) && previous.method == "POST") ||
                        (status == 303 && previous.method != "HEAD" && previous.method != "GET");
    if (to_get) {
        next.method = "GET";
        next.body.clear();
        std::erase_if(next.headers, [](const auto& h) {
            return iequals(h.first, "content-type") || iequals(h.first, "content-length") ||
                   iequals(h.first, "content-encoding") || iequals(h.first, "transfer-encoding");
        });
    }
    // Credentials go to no one but the origin they were given for.
    if (from.origin != to.origin) {
        std::erase_if(next.headers, [](const auto& h) {
            return iequals(h.first, "authorization") || iequals(h.first, "proxy-authorization") ||
                   iequals(h.first, "cookie");
        });
    }
    return next;
}

}  // namespace

CURL* Client::Impl::take_handle() {
    std::vector<CURL*> expired;
    CURL* h = nullptr;
    {
        std::lock_guard lock(pool_mutex);
        // The handles at the front have waited longest; once they have waited
        // out the idle timeout their connections are of no further use.
        const auto now = Clock::now();
        auto fresh = std::ranges::find_if(idle, [&](const Idle& i) { return now - i.since <= options.idle_timeout; });
        for (auto it = idle.begin(); it != fresh; ++it) expired.push_back(it->handle);
        idle.erase(idle.begin(), fresh);
        if (!idle.empty()) {
            h = idle.back().handle;
            idle.pop_back();
        }
    }
    for (CURL* old : expired) curl_easy_cleanup(old);
    if (h != nullptr) return h;
    h = curl_easy_init();
    if (h != nullptr && curl_easy_setopt(h, CURLOPT_SHARE, share) != CURLE_OK) {
        curl_easy_cleanup(h);
        return nullptr;
    }
    return h;
}

void Client::Impl::give_back(CURL* h) {
    // Leave no pointer into the finished call's frame behind in a kept handle.
    curl_easy_reset(h);
    std::lock_guard lock(pool_mutex);
    idle.push_back({h, Clock::now()});
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
    if (CURLcode rc = global_init(); rc != CURLE_OK) {
        return failf("HTTP client initialisation failed: {}", curl_easy_strerror(rc));
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->share = curl_share_init();
    if (impl->share == nullptr) return fail("HTTP client initialisation failed: no shared cache");
    const bool shared = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &lock_shared) == CURLSHE_OK &&
                        curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &unlock_shared) == CURLSHE_OK &&
                        curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK &&
                        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!shared) return fail("HTTP client initialisation failed: no shared cache");
    // A first handle now, so that a client that cannot make one fails here.
    CURL* first = impl->take_handle();
    if (first == nullptr) return fail("HTTP client initialisation failed: no transfer handle");
    impl->give_back(first);
    return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

HttpResult<Response> Client::send(const Request& request) { return impl_->send(request); }

std::size_t Client::connections_opened() const { return impl_->connections.load(); }

HttpResult<Response> Client::Impl::send(const Request& request) {
    ParsedUrl target = TARVIK_TRY(checked_target(request));
    if (options.max_request_body && request.body.size() > *options.max_request_body) {
        return std::unexpected(make_failure(FailureKind::RequestTooLarge, target.text));
    }
    // The time limit bounds the call as a whole, redirects included.
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;

    CURL* h = take_handle();
    if (h == nullptr) return std::unexpected(make_failure(FailureKind::Builder, target.text, {"out of memory"}));
    // Declared before `current` and each Transfer, so it runs after they are
    // gone while h still points into them: safe only because nothing calls
    // into h after the last exchange, and give_back() resets h before
    // another caller can take it. A call on h after an exchange belongs in
    // exchange(), while its locals live.
    struct Return {
        Impl* impl;
        CURL* h;
        ~Return() { impl->give_back(h); }
    } give_back_at_end{this, h};

    Request current = request;
    current.headers = merged_headers(options.default_headers, request.headers);
    for (long redirects = 0;; ++redirects) {
        Transfer t = transfer_for(options, current);
        auto reply = TARVIK_TRY(exchange(h, current, target, deadline, t));
        if (t.phase != Phase::Redirect) return reply;

        const std::string location(*reply.header("location"));
        if (redirects == options.max_redirects) {
            return std::unexpected(make_failure(FailureKind::Redirect, target.text,
                                                {fmt::format("Maximum ({}) redirects followed", redirects)}));
        }
        auto next = parse_url(location, &target.text);
        if (!next || (next->scheme != "http" && next->scheme != "https") || !next->has_host) {
            return std::unexpected(make_failure(FailureKind::Redirect, target.text,
                                                {"the redirect's target is not an http or https URL"}));
        }
        current = redirected_request(current, reply.status, target, *next);
        target = std::move(*next);
    }
}

HttpResult<Response> Client::Impl::exchange(CURL* h, const Request& request, const ParsedUrl& target,
                                            std::optional<Clock::time_point> deadline, Transfer& t) {
    const std::string& url = target.text;
    std::optional<std::chrono::milliseconds> time_left;
    if (deadline) {
        time_left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (*time_left <= std::chrono::milliseconds::zero()) return std::unexpected(timed_out(url));
    }
    auto header_list = TARVIK_TRY(header_lines(request.headers, url));

    // From here until its next reset h points at header_list, errbuf, upload
    // and t, and libcurl writes into errbuf and t during the perform: all of
    // them are declared before h is set up, so they outlive every call into h.
    curl_easy_reset(h);
    char errbuf[CURL_ERROR_SIZE] = {0};
    Upload upload{&request.body, 0};
    set_transfer(h, url, header_list, t, errbuf);
    set_protocol_and_tls(h, options);
    set_proxy(h, options, target.scheme);
    set_limits(h, options, time_left);
    set_method_and_body(h, request, upload);

    const CURLcode rc = curl_easy_perform(h);

    long connects = 0;
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
        connections += static_cast<std::size_t>(connects);
    }
    // Where libcurl recorded no code, the status line read so far still names the reply.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    const Outcome outcome{.answered = url, .status = code > 0 ? static_cast<int>(code) : t.block_status};
    if (t.phase == Phase::Redirect) {
        // Once a redirect's header is in, its body does not matter; the time does.
        if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(timed_out(url));
    } else if (rc != CURLE_OK && t.phase != Phase::StoppedAtStatus) {
        return std::unexpected(transfer_failure(rc, errbuf, t, outcome));
    }
    if (t.phase == Phase::AwaitingHeader) {
        // The peer closed the connection in the middle of the reply's header.
        return std::unexpected(
            make_failure(FailureKind::Request, url, {"connection closed before the end of the reply header"}));
    }

    Response response;
    response.status = outcome.status;
    response.url = mask_url(url);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    return response;
}

Failure status_failure(const Response& response) {
    Failure f;
    f.kind = FailureKind::Status;
    f.status = response.status;
    f.url = mask_url(response.url);
    return f;
}

}  // namespace tarvik::http
