#include "rpc-client/http_sender.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "rpc-client-api/simulation.hpp"

// The transport's records carry the client's module path.
static constexpr std::string_view kLogTarget = "brevane_rpc_client::http_sender";

namespace brevane {
namespace {

using json::Value;
using tarvik::http::Failure;
using tarvik::http::FailureKind;

constexpr int kMaxRetries = 5;
constexpr tarvik::Duration kDefaultPause = std::chrono::milliseconds{500};
constexpr uint64_t kMaxRetryAfterSecs = 119;
constexpr int64_t kSimulationFailedCode = -32002;
constexpr int64_t kNodeUnhealthyCode = -32005;
// Copying and printing a JSON value recurse once per level: a deeper reply
// could exhaust the stack.
constexpr int kMaxNesting = 128;
// About 330,000 program accounts; a pool of the default thousand is 0.4 MB.
constexpr std::size_t kMaxReplyBody = std::size_t{128} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Exact for valid JSON; for anything else the parser's own verdict follows
// unless the text is already too deep.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Failure decode_failure(std::string message) {
    Failure failure;
    failure.kind = FailureKind::Decode;
    failure.causes.push_back(std::move(message));
    return failure;
}

// A reply whose body did not arrive whole, or broke the bound, could not be
// decoded: the transport's message stands for the reader's.
Failure as_decode_failure(Failure failure) {
    failure.kind = FailureKind::Decode;
    failure.url.reset();
    failure.status.reset();
    failure.timeout = false;
    return failure;
}

// Where `at` stands, as the JSON reader counts: lines and columns from 1.
std::string position_text(std::string_view text, size_t at) {
    const std::string_view before = text.substr(0, at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("line {}, column {}", line, column);
}

Failure nul_failure(std::string_view body, size_t at) {
    return decode_failure(fmt::format("parse error at {}: unexpected NUL byte", position_text(body, at)));
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string reader_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string debug_response(const tarvik::http::Response& response) {
    std::string headers;
    for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += ", ";
        headers += fmt::format("{:?}: {:?}", name, value);
    }
    return fmt::format("Response {{ url: {:?}, status: {}, headers: {{{}}} }}", response.url, response.status,
                       headers);
}

constexpr json::Field kErrorObjectFields[] = {{"code", true}, {"message", true}};
constexpr json::RecordShape kErrorObjectShape{"struct RpcErrorObject", "struct RpcErrorObject with 2 elements",
                                              kErrorObjectFields};

constexpr json::Field kNodeUnhealthyFields[] = {{"numSlotsBehind", false}};
constexpr json::RecordShape kNodeUnhealthyShape{"struct NodeUnhealthyErrorData",
                                                "struct NodeUnhealthyErrorData with 1 element", kNodeUnhealthyFields};

ResponseErrorData error_data(int64_t code, const Value& data) {
    if (code == kSimulationFailedCode) {
        auto result = json::from_value<RpcSimulateTransactionResult>(data);
        if (result) return ResponseErrorData::SimulationFailure{std::move(*result)};
        tarvik::log::debug(kLogTarget, "Failed to deserialize RpcSimulateTransactionResult: {}",
                           fmt::format("JsonError {{ message: {:?} }}", result.error().message));
        return ResponseErrorData::NoData{};
    }
    if (code == kNodeUnhealthyCode) {
        auto unhealthy = read_node_unhealthy_error_data(data);
        if (unhealthy) return ResponseErrorData::NodeBehind{unhealthy->num_slots_behind};
    }
    return ResponseErrorData::NoData{};
}

}  // namespace

std::string Version::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
    }
    if (value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t secs = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (secs > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        secs = secs * 10 + digit;
    }
    if (secs > kMaxRetryAfterSecs) return std::nullopt;
    return std::chrono::seconds(secs);
}

std::string debug_duration(std::chrono::nanoseconds duration) {
    using namespace std::chrono;
    const auto ns = duration.count();
    if (ns != 0 && ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
    if (ns != 0 && ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
    if (ns != 0 && ns % 1'000 == 0) return fmt::format("{}µs", ns / 1'000);
    return fmt::format("{}ns", ns);
}

json::ReadResult<NodeUnhealthyErrorData> read_node_unhealthy_error_data(const Value& value) {
    NodeUnhealthyErrorData out;
    auto r = json::read_record(value, kNodeUnhealthyShape, json::ExtraElements::ElementsInSequence,
                               [&](size_t, const Value& v) -> json::ReadResult<void> {
                                   auto n = json::read_optional<uint64_t>(v, json::read_u64);
                                   if (!n) return std::unexpected(std::move(n.error()));
                                   out.num_slots_behind = *n;
                                   return {};
                               });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

RpcError rpc_error_from_object(const Value& error) {
    int64_t code = 0;
    std::string message;
    auto r = json::read_record(error, kErrorObjectShape, json::ExtraElements::ElementsInSequence,
                               [&](size_t i, const Value& v) -> json::ReadResult<void> {
                                   if (i == 0) {
                                       auto c = json::read_i64(v);
                                       if (!c) return std::unexpected(std::move(c.error()));
                                       code = *c;
                                       return {};
                                   }
                                   auto m = json::read_string(v);
                                   if (!m) return std::unexpected(std::move(m.error()));
                                   message = std::move(*m);
                                   return {};
                               });
    if (!r) {
        return RpcError::RequestFailed{
            fmt::format("Failed to deserialize RPC error response: {} [{}]",
                        error.dump(-1, ' ', false, Value::error_handler_t::replace), r.error().message)};
    }
    const auto data = error.find("data");
    const Value null_data;
    return RpcError::ResponseError{code, std::move(message), error_data(code, data != error.end() ? *data : null_data)};
}

ClientResult<Value> read_reply_body(std::string_view body) {
    // The JSON reader would skip the mark, and take a NUL byte for the end of
    // the text whatever follows it.
    if (body.starts_with(kByteOrderMark)) {
        return std::unexpected(
            client_error::Error::http(decode_failure("parse error at line 1, column 1: unexpected byte order mark")));
    }
    if (!nesting_within_limit(body)) {
        return std::unexpected(
            client_error::Error::http(decode_failure(fmt::format("JSON nested deeper than {} levels", kMaxNesting))));
    }
    const size_t nul = body.find('\0');
    Value reply;
    try {
        reply = Value::parse(body.begin(), body.end());
    } catch (const Value::parse_error& e) {
        if (nul != std::string_view::npos && e.byte == nul + 1) {
            return std::unexpected(client_error::Error::http(nul_failure(body, nul)));
        }
        return std::unexpected(client_error::Error::http(decode_failure(reader_message(e.what()))));
    } catch (const std::exception& e) {
        return std::unexpected(client_error::Error::http(decode_failure(reader_message(e.what()))));
    }
    if (nul != std::string_view::npos) return std::unexpected(client_error::Error::http(nul_failure(body, nul)));
    if (!reply.is_object()) return Value();
    if (auto error = reply.find("error"); error != reply.end() && error->is_object()) {
        return std::unexpected<client_error::Error>(std::in_place,
                                                    client_error::ErrorKind::RpcFailure{rpc_error_from_object(*error)});
    }
    if (auto result = reply.find("result"); result != reply.end()) return std::move(*result);
    return Value();
}

StatsUpdater::StatsUpdater(std::shared_mutex& mutex, RpcTransportStats& stats)
    : mutex_(mutex), stats_(stats), start_(std::chrono::steady_clock::now()) {}

StatsUpdater::~StatsUpdater() {
    const auto elapsed = std::max(std::chrono::steady_clock::now() - start_, std::chrono::steady_clock::duration::zero());
    std::unique_lock lock(mutex_);
    stats_.request_count += 1;
    stats_.elapsed_time += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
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
    return {{"brevane-client", "tvkc/" + kClientVersion.to_string()}};
}

ClientResult<Value> HttpSender::send(const RpcRequest& request, Value params) const {
    return send_offering_body(request, std::move(params), nullptr);
}

ClientResult<Value> HttpSender::send_offering_body(const RpcRequest& request, Value params,
                                                   const ReplyBodyReader& reader) const {
    StatsUpdater stats(stats_mutex_, stats_);
    const uint64_t id = request_id_.fetch_add(1, std::memory_order_relaxed);

    tarvik::http::Request post;
    post.method = "POST";
    post.url = url_;
    post.headers = {{"content-type", "application/json"}};
    try {
        post.body = request.build_request_json(id, std::move(params)).dump();
    } catch (const std::exception& e) {
        return std::unexpected(client_error::Error::json(json::JsonError{reader_message(e.what())}));
    }

    int retries = kMaxRetries;
    for (;;) {
        auto reply = client_->send(post);
        if (!reply) {
            Failure failure = std::move(reply.error());
            if (failure.kind == FailureKind::Body || failure.kind == FailureKind::ReplyTooLarge) {
                failure = as_decode_failure(std::move(failure));
            }
            return std::unexpected(client_error::Error::http(std::move(failure)));
        }
        if (reply->status >= 200 && reply->status <= 299) {
            if (reader && reader(reply->body)) return Value();
            return read_reply_body(reply->body);
        }
        if (reply->status != 429 || retries == 0) {
            return std::unexpected(client_error::Error::http(tarvik::http::status_failure(*reply)));
        }
        const auto asked = parse_retry_after(reply->header("retry-after").value_or(""));
        const tarvik::Duration pause = asked ? tarvik::Duration(*asked) : kDefaultPause;
        --retries;
        tarvik::log::debug(kLogTarget,
                           "Too many requests: server responded with {}, {} retries left, pausing for {}",
                           debug_response(*reply), retries, debug_duration(pause));
        sleep_(pause);
        stats.add_rate_limited_duration(pause);
    }
}

RpcTransportStats HttpSender::get_transport_stats() const {
    std::shared_lock lock(stats_mutex_);
    return stats_;
}

}  // namespace brevane
