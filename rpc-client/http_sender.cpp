/*
 * Sends JSON-RPC requests by HTTP POST, retries on status 429 up to a fixed budget, and keeps
 * transport statistics shared between calls. send_reading_body builds the body, then loops on
 * client_->send until it gets a 2xx reply, a status other than 429, or runs out of retries, and
 * hands a 2xx body to the caller's reader. A StatsUpdater made at the start of each send adds the
 * count, elapsed time and rate-limited pauses under the stats mutex when it is destroyed.
 * get_transport_stats reads them under a shared lock. Request ids come from an atomic counter, so
 * concurrent sends get distinct ids.
 */
#include "rpc-client/http_sender.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/decimal.hpp"
#include "common/log.hpp"

namespace brevane {
namespace {

using json::Value;
using tarvik::http::Failure;
using tarvik::http::FailureKind;

// Five retries allow up to six sends of one request.
constexpr int kMaxRetries = 5;
constexpr tarvik::Duration kDefaultPause = std::chrono::milliseconds{500};
// A Retry-After above 119 seconds is ignored, and the 500 ms default pause is used in its place.
constexpr uint64_t kMaxRetryAfterSecs = 119;
// About 330,000 program accounts; a pool of the default thousand is 0.4 MB.
constexpr std::size_t kMaxReplyBody = std::size_t{128} << 20;

// A reply whose body did not arrive whole, or broke the bound, could not be
// decoded: the transport's message stands for the reader's.
void make_decode_failure(Failure& failure) {
    // The url, status and timeout flag are cleared so that the error is not reported as tied to a
    // request or a status.
    failure.kind = FailureKind::Decode;
    failure.url.reset();
    failure.status.reset();
    failure.timeout = false;
}

// Quotes each header name and value with fmt's debug format, for the retry log line.
std::string debug_response(const tarvik::http::Response& response) {
    std::string headers;
    for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += ", ";
        headers += fmt::format("{:?}: {:?}", name, value);
    }
    return fmt::format("Response {{ url: {:?}, status: {}, headers: {{{}}} }}", response.url, response.status,
                       headers);
}

}  // namespace

std::string Version::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// Accepts only delta-seconds made of printable ASCII or tab: "30" gives 30 s, while "120", an HTTP
// date or an empty value gives nullopt.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
    }
    const auto secs = tarvik::parse_u64_decimal(value);
    if (!secs || *secs > kMaxRetryAfterSecs) return std::nullopt;
    return std::chrono::seconds(*secs);
}

// Uses the largest unit that divides the value exactly: 500 ms prints as "500ms", 1.5 s as
// "1500ms", and zero as "0ns".
std::string debug_duration(std::chrono::nanoseconds duration) {
    using namespace std::chrono;
    const auto ns = duration.count();
    if (ns != 0 && ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
    if (ns != 0 && ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
    if (ns != 0 && ns % 1'000 == 0) return fmt::format("{}µs", ns / 1'000);
    return fmt::format("{}ns", ns);
}

StatsUpdater::StatsUpdater(std::shared_mutex& mutex, RpcTransportStats& stats)
    : mutex_(mutex), stats_(stats), start_(std::chrono::steady_clock::now()) {}

StatsUpdater::~StatsUpdater() {
    const auto elapsed = std::max(std::chrono::steady_clock::now() - start_, std::chrono::steady_clock::duration::zero());
    // An exclusive lock, because this writes the totals that get_transport_stats reads under a
    // shared lock.
    std::unique_lock lock(mutex_);
    stats_.request_count += 1;
    stats_.elapsed_time += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    // Adds the pauses that were passed to add_rate_limited_duration during this send.
    stats_.rate_limited_time += rate_limited_;
}

HttpSender::HttpSender(std::string url, std::shared_ptr<tarvik::http::Client> client, tarvik::Sleeper sleep)
    : url_(std::move(url)), client_(std::move(client)), sleep_(std::move(sleep)) {}

tarvik::Result<std::unique_ptr<HttpSender>> HttpSender::new_with_timeout(std::string url,
                                                                        std::chrono::milliseconds timeout,
                                                                        tarvik::Sleeper sleep) {
    tarvik::http::ClientOptions options;
    options.default_headers = default_headers();
    options.timeout = timeout;
    // The cast cuts toward zero, so a 1500 ms timeout gives a 1 s idle timeout, and anything under
    // 1000 ms gives zero.
    options.idle_timeout = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    options.decompress = true;
    options.max_reply_body = kMaxReplyBody;
    options.max_redirects = 10;
    // The status decides before any of the body is read, so a broken,
    // stalled or huge body cannot hide it or hold up a retry.
    options.read_error_bodies = false;
    auto client = tarvik::http::Client::create(std::move(options));
    if (!client) return tarvik::failf("build rpc client: {}", client.error().message());
    return std::unique_ptr<HttpSender>(new HttpSender(std::move(url), std::move(*client), std::move(sleep)));
}

tarvik::http::Headers HttpSender::default_headers() {
    // The value is "tvkc/" followed by the client version, for example "tvkc/1.2.3".
    return {{"brevane-client", "tvkc/" + kClientVersion.to_string()}};
}

ClientResult<void> HttpSender::send_reading_body(const RpcRequest& request, Value params,
                                                 const ReplyBodyReader& read) const {
    // Made first so that its destructor records every return path, including body building, all
    // retries and sleeps, and the caller's read.
    StatsUpdater stats(stats_mutex_, stats_);
    // Relaxed order is enough because the counter only has to hand out distinct ids.
    const uint64_t id = request_id_.fetch_add(1, std::memory_order_relaxed);

    tarvik::http::Request post;
    post.method = "POST";
    post.url = url_;
    post.headers = {{"content-type", "application/json"}};
    // Any exception from building or dumping the envelope becomes a json client error, and nothing
    // is sent.
    try {
        post.body = request.build_request_json(id, std::move(params)).dump();
    } catch (const std::exception& e) {
        return std::unexpected(client_error::Error::json(tarvik::Error(json::reader_message(e.what()))));
    }

    int retries = kMaxRetries;
    for (;;) {
        auto reply = client_->send(post);
        if (!reply) {
            Failure failure = std::move(reply.error());
            // Body and ReplyTooLarge failures are reported as decode failures. Every transport
            // failure returns at once, without a retry.
            if (failure.kind == FailureKind::Body || failure.kind == FailureKind::ReplyTooLarge) {
                make_decode_failure(failure);
            }
            return std::unexpected(client_error::Error::http(std::move(failure)));
        }
        // The reader's result becomes the result of the whole send.
        if (reply->status >= 200 && reply->status <= 299) return read(reply->body);
        // Any status outside 2xx other than 429, or a 429 once the retries are spent, becomes a
        // status failure.
        if (reply->status != 429 || retries == 0) {
            return std::unexpected(client_error::Error::http(tarvik::http::status_failure(*reply)));
        }
        // A missing header reads as "", which gives nullopt and so the 500 ms default.
        const auto asked = parse_retry_after(reply->header("retry-after").value_or(""));
        const tarvik::Duration pause = asked ? tarvik::Duration(*asked) : kDefaultPause;
        --retries;
        tarvik::log::debug(kTransportLogTarget,
                           "Too many requests: server responded with {}, {} retries left, pausing for {}",
                           debug_response(*reply), retries, debug_duration(pause));
        sleep_(pause);
        // The pause is added after the sleep, so the stats count the time that was requested, not
        // the time measured.
        stats.add_rate_limited_duration(pause);
    }
}

RpcTransportStats HttpSender::get_transport_stats() const {
    std::shared_lock lock(stats_mutex_);
    // Returns a copy taken under the lock, so the caller sees a consistent snapshot.
    return stats_;
}

}  // namespace brevane
