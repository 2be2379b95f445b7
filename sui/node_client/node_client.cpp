/*
 * Talks to a node by JSON-RPC over HTTP POST. build parses the endpoint, configures the HTTP
 * client and calls rpc.discover before it returns a client. Each public request builds its params
 * array and goes through Impl::call. call draws a fresh id from the shared atomic counter, sends
 * through exchange, decodes the result with a per-method reader, and then checks the reply's id.
 * URL, HTTP, status, envelope and decoding failures each become a tarvik::Error with its own
 * prefix and cause chain.
 */
#include "sui/node_client/node_client.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "common/base64.hpp"
#include "common/http.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/url.hpp"

static constexpr std::string_view kLogTarget = "sui_node_client";

namespace sui {

using tarvik::Error;
using tarvik::Result;
namespace http = tarvik::http;
namespace log = tarvik::log;
namespace url = tarvik::url;
using Json = tarvik::json::Value;
namespace json = tarvik::json;

namespace {

// Sent both as the target API version and as the SDK version header.
constexpr std::string_view kApiVersion = "1.61.2";
constexpr std::string_view kSdkType = "tarvik";
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// Request bodies are capped at 2 GiB and replies at 10 MiB. Going past either makes the HTTP layer
// fail with the kinds that from_http_failure maps to "too large" texts.
constexpr std::size_t kMaxRequestBody = std::size_t{2} * 1024 * 1024 * 1024;
constexpr std::size_t kMaxReplyBody = std::size_t{10} * 1024 * 1024;
// Trace logs show at most this many code points of each body.
constexpr std::size_t kTraceChars = 4096;

// Errors whose chain repeats their own text once, as the start-up report shows them.
Error self_caused(std::string message) {
    // The message is copied into the error before it is moved into the cause, so the message and
    // its single cause hold the same text.
    Error e(message);
    e.caused_by(std::move(message));
    return e;
}

Error url_error(std::string_view reason) { return self_caused(fmt::format("Invalid Url: {}", reason)); }

Error parse_error(const std::string& reason) {
    // Unlike self_caused, the cause is the bare reason without the "Parse error: " prefix.
    Error e(fmt::format("Parse error: {}", reason));
    e.caused_by(reason);
    return e;
}

Error data_error(std::string_view text) { return Error(fmt::format("Data error: {}", text)); }

Error from_http_failure(const http::Failure& f) {
    // A timeout wins over the failure kind and carries no cause.
    if (f.timeout) return Error("Request timeout");
    switch (f.kind) {
        case http::FailureKind::RequestTooLarge:
            return self_caused("The request body was too large");
        case http::FailureKind::ReplyTooLarge:
            return self_caused("The HTTP message was too big");
        default: {
            // The failure text is both the message and the first cause, and the HTTP layer's own
            // causes follow it in order.
            Error e(f.text());
            e.caused_by(f.text());
            for (const auto& cause : f.causes) e.caused_by(cause);
            return e;
        }
    }
}

// The start of `text` holding at most `max_chars` code points.
std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are skipped, so only lead bytes are counted and a cut
        // never splits a code point. Example: "héllo" with max_chars 2 counts h and é, then
        // returns the first 3 bytes, "hé", at the lead byte of 'l'.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    // Reached when the text has max_chars code points or fewer, so it comes back whole.
    return text;
}

// ---- endpoint URL ----

std::string_view url_parse_reason(url::Fault fault) {
    // Faults not listed here fall to "malformed URL". NoHost would be one of them, but
    // parse_endpoint catches it first.
    switch (fault) {
        case url::Fault::NotAbsolute: return "relative URL without a base";
        case url::Fault::BadPort: return "invalid port number";
        case url::Fault::BadHost: return "invalid domain character";
        case url::Fault::BadIpv6: return "invalid IPv6 address";
        case url::Fault::BadUserInfo: return "invalid character in user information";
        case url::Fault::BadPath: return "invalid character in path";
        case url::Fault::BadQuery: return "invalid character in query";
        case url::Fault::BadFragment: return "invalid character in fragment";
        case url::Fault::BadSlashes: return "expected '//' after the scheme";
        case url::Fault::NoIdnSupport: return "international domain names are not supported";
        case url::Fault::OutOfMemory: return "out of memory";
        default: return "malformed URL";
    }
}

struct Endpoint {
    std::string url;  // without fragment and user information
    std::optional<std::string> authorization;
};

Result<Endpoint> parse_endpoint(std::string_view text) {
    text = url::trim(text);
    // "localhost:9000" names a scheme, not a host.
    if (url::authorityless_scheme(text)) return std::unexpected(url_error("Invalid host"));

    auto parsed = url::Url::parse(text);
    if (!parsed) {
        // A missing host gives the same "Invalid host" text as an empty host or an authorityless
        // form.
        if (parsed.error().fault == url::Fault::NoHost) return std::unexpected(url_error("Invalid host"));
        return std::unexpected(url_error(fmt::format("Invalid URL: {}", url_parse_reason(parsed.error().fault))));
    }
    const auto host = parsed->host();
    if (!host || host->empty()) return std::unexpected(url_error("Invalid host"));
    const auto scheme = parsed->scheme();
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return std::unexpected(url_error("URL scheme not supported, expects 'http' or 'https'"));
    }

    Endpoint endpoint;
    if (auto password = parsed->password(); password && !password->empty()) {
        endpoint.authorization = "Basic " + tarvik::base64_encode(parsed->user().value_or("") + ":" + *password);
    }
    // Credentials travel only in our own header, so that the HTTP layer never
    // adds its own and no error text can show them.
    parsed->remove_fragment();
    parsed->remove_user_info();
    auto written = parsed->text();
    // Writing the edited URL back out can still fail; that failure is reported as a malformed URL.
    if (!written) return std::unexpected(url_error("Invalid URL: malformed URL"));
    endpoint.url = std::move(*written);
    return endpoint;
}

// ---- reply envelope ----

bool id_matches(const Json& reply_id, std::uint64_t request_id) {
    // Only an integer equal to the request id matches. String ids, null ids, fractions and
    // negatives never match, so call reports them as an invalid request ID. Example: a reply id of
    // -1 never matches request 0.
    if (reply_id.is_number_unsigned()) return reply_id.get<std::uint64_t>() == request_id;
    if (reply_id.is_number_integer()) {
        const auto v = reply_id.get<std::int64_t>();
        return v >= 0 && static_cast<std::uint64_t>(v) == request_id;
    }
    return false;
}

struct Reply {
    Json id;
    Json result;
};

// Rewraps a failed json helper result as a parse error that keeps the helper's message.
Error envelope_error(const std::unexpected<Error>& failure) { return parse_error(failure.error().message()); }

// The code is kept as JSON, so the error text prints it with dump in the form the node sent.
Result<Json> read_integer(const Json& v, const json::Path& at) {
    if (!v.is_number_integer()) return json::invalid_type(v, "an integer", at);
    return v;
}

Result<Reply> decode_envelope(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) {
        // Our texts name the place right after "Parse error: ".
        std::string_view reason = parsed.error().message();
        if (reason.starts_with("parse error at ")) reason.remove_prefix(std::string_view("parse error at ").size());
        return std::unexpected(parse_error(std::string(reason)));
    }
    Json& doc = *parsed;
    const auto top = json::Path::root("");
    // The checks run in order: object, jsonrpc, id, then that exactly one of result and error is
    // present. The first failing check decides the message.
    if (!doc.is_object()) return std::unexpected(envelope_error(json::invalid_type(doc, "a JSON-RPC reply object")));
    // jsonrpc may be absent; when present it must be exactly the string "2.0".
    if (auto it = doc.find("jsonrpc"); it != doc.end() && !(it->is_string() && it->get_ref<const std::string&>() == "2.0")) {
        return std::unexpected(envelope_error(json::invalid_value(json::describe(*it), "\"2.0\"", top.key("jsonrpc"))));
    }
    const auto id = doc.find("id");
    // The id key must be present even if its value is null; a null id passes here and fails later
    // in id_matches.
    if (id == doc.end()) return std::unexpected(envelope_error(json::missing_field("id")));
    if (!id->is_null() && !id->is_string() && !id->is_number()) {
        return std::unexpected(envelope_error(json::invalid_type(*id, "a number, a string or null", top.key("id"))));
    }
    const auto result = doc.find("result");
    const auto error = doc.find("error");
    if (result != doc.end() && error != doc.end()) {
        return std::unexpected(parse_error("a reply carries both `result` and `error`"));
    }
    if (result == doc.end() && error == doc.end()) {
        return std::unexpected(parse_error("a reply carries neither `result` nor `error`"));
    }
    // The node's error ends the request before any result decoding. Example: code 5 and message
    // "x" give "Node error 5: x", and " (data: …)" is added only when data is present.
    if (error != doc.end()) {
        json::Members object(*error, top.key("error"), "an error object");
        const Json code = object.required("code", read_integer);
        const std::string message = object.required("message", json::read_string);
        // A missing or ill-typed code or message is reported as a parse error instead of a node
        // error.
        if (!object) return std::unexpected(envelope_error(object.failure()));
        std::string text = fmt::format("Node error {}: {}", code.dump(), message);
        if (const Json* data = object.find("data")) {
            // With the replace handler, invalid UTF-8 in data is substituted rather than making
            // dump throw.
            text += fmt::format(" (data: {})", data->dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        return std::unexpected(self_caused(std::move(text)));
    }
    // The id is handed back unchecked; call compares it only after the result has decoded.
    return Reply{std::move(*id), std::move(*result)};
}

// All seven keys are always written, false ones included.
Json transaction_options_json(const TransactionBlockResponseOptions& o) {
    Json j = Json::object();
    j["showInput"] = o.show_input;
    j["showRawInput"] = o.show_raw_input;
    j["showEffects"] = o.show_effects;
    j["showEvents"] = o.show_events;
    j["showObjectChanges"] = o.show_object_changes;
    j["showBalanceChanges"] = o.show_balance_changes;
    j["showRawEffects"] = o.show_raw_effects;
    return j;
}

// BCS is requested so that MovePackage::from_object finds a package part; display and content stay
// off.
Json object_data_options_json() {
    Json j = Json::object();
    j["showType"] = true;
    j["showOwner"] = true;
    j["showPreviousTransaction"] = true;
    j["showDisplay"] = false;
    j["showContent"] = false;
    j["showBcs"] = true;
    j["showStorageRebate"] = true;
    return j;
}

}  // namespace

struct SuiNodeClient::Impl {
    std::shared_ptr<http::Client> http;
    std::string url;
    // Mutable and atomic so that const requests can number themselves concurrently, starting at 0.
    // Relaxed ordering is enough because the counter guards no other data.
    mutable std::atomic<std::uint64_t> next_id{0};
    std::string server_version;
    std::vector<std::string> server_methods;

    // One request: the reply's "result" once the envelope, the HTTP status
    // and the node's error object have been checked; the id is checked after
    // the result has been decoded.
    Result<Reply> exchange(std::string_view method, const Json* params, std::uint64_t id) const {
        Json request = Json::object();
        request["jsonrpc"] = "2.0";
        request["id"] = id;
        request["method"] = method;
        // params is left out entirely when null, as for rpc.discover and the gas price.
        if (params != nullptr) request["params"] = *params;
        http::Request req;
        req.method = "POST";
        req.url = url;
        // The replace handler keeps dump from throwing on invalid UTF-8 in string params.
        req.body = request.dump(-1, ' ', false, Json::error_handler_t::replace);
        log::trace(kLogTarget, "Sending request: {}", cut_chars(req.body, kTraceChars));

        auto reply = http->send(req);
        if (!reply) return std::unexpected(from_http_failure(reply.error()));
        log::trace(kLogTarget, "Received reply: {}", cut_chars(reply->body, kTraceChars));
        // Any status outside 200–299 fails before the body is read. With read_error_bodies off,
        // such a body may be empty.
        if (reply->status < 200 || reply->status > 299) {
            return std::unexpected(self_caused(fmt::format("Request rejected `{}`", reply->status)));
        }
        return decode_envelope(reply->body);
    }

    template <class T, class Decode>
    Result<T> call(std::string_view method, const Json* params, Decode&& decode) const {
        // The id is taken before sending, so a failed exchange still uses up its number.
        const std::uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
        const Reply reply = TARVIK_TRY(exchange(method, params, id));
        Result<T> value = decode(reply.result);
        // Decoding failures are rewrapped as parse errors; node errors and HTTP failures come back
        // from exchange unchanged.
        if (!value) return std::unexpected(parse_error(value.error().message()));
        // A reply that fails both decoding and the id check reports the decoding failure, because
        // decoding is checked first.
        if (!id_matches(reply.id, id)) {
            return std::unexpected(Error(fmt::format("Invalid request ID: {}", reply.id.dump())));
        }
        return value;
    }
};

SuiNodeClient::SuiNodeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SuiNodeClient::SuiNodeClient(SuiNodeClient&&) noexcept = default;
SuiNodeClient& SuiNodeClient::operator=(SuiNodeClient&&) noexcept = default;
SuiNodeClient::~SuiNodeClient() = default;

// Order: endpoint, HTTP client, then rpc.discover. A URL error therefore fails without any network
// traffic.
Result<SuiNodeClient> SuiNodeClient::build(std::string_view url) {
    auto endpoint = TARVIK_TRY(parse_endpoint(url));

    http::ClientOptions options;
    options.default_headers = {
        {"content-type", "application/json"},
        {"accept", "application/json"},
        {"client-target-api-version", std::string(kApiVersion)},
        {"client-sdk-version", std::string(kApiVersion)},
        {"client-sdk-type", std::string(kSdkType)},
    };
    // The authorization header is added last, and only when the URL carried a password.
    if (endpoint.authorization) options.default_headers.emplace_back("authorization", *endpoint.authorization);
    options.timeout = kRequestTimeout;
    options.max_request_body = kMaxRequestBody;
    options.max_reply_body = kMaxReplyBody;
    // The status decides before the body, and a redirect is a rejection: a
    // signed transaction is never sent on to where a reply points.
    options.read_error_bodies = false;
    options.max_redirects = 0;
    // The node is trusted through the operating system's roots alone, reached
    // directly; the proxy and certificate variables are the other clients'.
    options.proxies_from_environment = false;
    options.roots_from_environment = false;
    auto http_client = TARVIK_TRY(http::Client::create(std::move(options)));

    auto impl = std::make_unique<Impl>();
    impl->http = std::move(http_client);
    impl->url = std::move(endpoint.url);

    const Json server_info =
        TARVIK_TRY(impl->call<Json>("rpc.discover", nullptr, [](const Json& v) -> Result<Json> { return v; }));
    const Json::json_pointer version_at("/info/version");
    // Only the version's type is checked; any string is accepted.
    if (!server_info.contains(version_at) || !server_info.at(version_at).is_string()) {
        return std::unexpected(data_error("Fail parsing server version from rpc.discover endpoint."));
    }
    const Json::json_pointer methods_at("/methods");
    if (!server_info.contains(methods_at) || !server_info.at(methods_at).is_array()) {
        return std::unexpected(data_error("Fail parsing server information from rpc.discover endpoint."));
    }
    impl->server_version = server_info.at(version_at).get<std::string>();
    // Method entries that are not objects, or that lack a string name, are skipped without error.
    for (const auto& m : server_info.at(methods_at)) {
        if (!m.is_object()) continue;
        if (auto name = m.find("name"); name != m.end() && name->is_string()) {
            impl->server_methods.push_back(name->get<std::string>());
        }
    }
    return SuiNodeClient(std::move(impl));
}

Result<std::uint64_t> SuiNodeClient::get_reference_gas_price() const {
    // The price arrives as a decimal string, read at the path "/result" so errors name it.
    return impl_->call<std::uint64_t>("suix_getReferenceGasPrice", nullptr,
                                      [](const Json& v) { return read_u64_string(v, "/result"); });
}

Result<SuiObjectResponse> SuiNodeClient::get_object(const ObjectID& object_id) const {
    // The object id text comes first, then the fixed data options.
    const Json params = Json::array({object_id.to_string(), object_data_options_json()});
    return impl_->call<SuiObjectResponse>("sui_getObject", &params,
                                          [](const Json& v) { return SuiObjectResponse::from_json(v, "/result"); });
}

Result<CoinPage> SuiNodeClient::get_coins(const ObjectID& owner, const std::optional<std::string>& coin_type,
                                          const std::optional<std::string>& cursor,
                                          std::optional<std::uint64_t> limit) const {
    Json params = Json::array();
    params.push_back(owner.to_string());
    // Absent options are sent as JSON null so each parameter keeps its position; limit defaults to
    // 1 through the declaration.
    params.push_back(coin_type ? Json(*coin_type) : Json(nullptr));
    params.push_back(cursor ? Json(*cursor) : Json(nullptr));
    params.push_back(limit ? Json(*limit) : Json(nullptr));
    return impl_->call<CoinPage>("suix_getCoins", &params,
                                 [](const Json& v) { return CoinPage::from_json(v, "/result"); });
}

Result<SuiTransactionBlockResponse> SuiNodeClient::execute_transaction_block(
    std::span<const std::uint8_t> tx_bytes, const std::vector<std::vector<std::uint8_t>>& signatures,
    const TransactionBlockResponseOptions& options) const {
    Json sigs = Json::array();
    // Each signature is encoded separately, keeping the caller's order.
    for (const auto& s : signatures) sigs.push_back(tarvik::base64_encode(std::span<const std::uint8_t>(s)));
    const Json params =
        Json::array({tarvik::base64_encode(tx_bytes), std::move(sigs), transaction_options_json(options), nullptr});
    return impl_->call<SuiTransactionBlockResponse>(
        "sui_executeTransactionBlock", &params,
        [](const Json& v) { return SuiTransactionBlockResponse::from_json(v, "/result"); });
}

Result<SuiTransactionBlockResponse> SuiNodeClient::get_transaction_block(
    const TransactionDigest& digest, const TransactionBlockResponseOptions& options) const {
    const Json params = Json::array({digest.to_string(), transaction_options_json(options)});
    return impl_->call<SuiTransactionBlockResponse>(
        "sui_getTransactionBlock", &params,
        [](const Json& v) { return SuiTransactionBlockResponse::from_json(v, "/result"); });
}

// Both return what build stored from rpc.discover; they are never refreshed.
const std::string& SuiNodeClient::server_version() const { return impl_->server_version; }
const std::vector<std::string>& SuiNodeClient::server_methods() const { return impl_->server_methods; }

}  // namespace sui
