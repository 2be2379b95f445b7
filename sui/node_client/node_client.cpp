#include "sui/node_client/node_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <utility>

#include <curl/curl.h>
#include "common/base64.hpp"
#include "common/http.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

static constexpr std::string_view kLogTarget = "sui_node_client";

namespace sui {

using tarvik::Error;
using tarvik::Result;
namespace http = tarvik::http;
namespace log = tarvik::log;
using Json = tarvik::json::Value;
namespace json = tarvik::json;

namespace {

constexpr std::string_view kApiVersion = "1.61.2";
constexpr std::string_view kSdkType = "tarvik";
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr std::size_t kMaxRequestBody = std::size_t{2} * 1024 * 1024 * 1024;
constexpr std::size_t kMaxReplyBody = std::size_t{10} * 1024 * 1024;
constexpr std::size_t kTraceChars = 4096;

// Errors whose chain repeats their own text once, as the start-up report shows them.
Error self_caused(std::string message) {
    Error e(message);
    e.caused_by(std::move(message));
    return e;
}

Error url_error(std::string_view reason) { return self_caused(fmt::format("Invalid Url: {}", reason)); }

Error parse_error(const std::string& reason) {
    Error e(fmt::format("Parse error: {}", reason));
    e.caused_by(reason);
    return e;
}

Error data_error(std::string_view text) { return Error(fmt::format("Data error: {}", text)); }

Error from_http_failure(const http::Failure& f) {
    if (f.timeout) return Error("Request timeout");
    switch (f.kind) {
        case http::FailureKind::RequestTooLarge:
            return self_caused("The request body was too large");
        case http::FailureKind::ReplyTooLarge:
            return self_caused("The HTTP message was too big");
        default: {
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
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

// ---- endpoint URL ----

struct CurlUrlFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

std::optional<std::string> url_part(CURLU* h, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
}

std::string_view url_parse_reason(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_SCHEME:
        case CURLUE_NO_SCHEME:
            return "relative URL without a base";
        case CURLUE_BAD_PORT_NUMBER:
            return "invalid port number";
        case CURLUE_BAD_HOSTNAME:
            return "invalid domain character";
        case CURLUE_BAD_IPV6:
            return "invalid IPv6 address";
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD:
            return "invalid character in user information";
        case CURLUE_BAD_PATH:
            return "invalid character in path";
        case CURLUE_BAD_QUERY:
            return "invalid character in query";
        case CURLUE_BAD_FRAGMENT:
            return "invalid character in fragment";
        case CURLUE_BAD_SLASHES:
            return "expected '//' after the scheme";
        case CURLUE_LACKS_IDN:
            return "international domain names are not supported";
        case CURLUE_OUT_OF_MEMORY:
            return "out of memory";
        default:
            return "malformed URL";
    }
}

// A scheme that is not one of the web's special ones and is not followed by
// "//" names no host (as in "localhost:9000" or "mailto:a@b"); curl would
// either refuse such a text or invent a host from its path.
bool names_no_authority(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    std::string lower(scheme);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array kSpecial{"http", "https", "ws", "wss", "ftp", "file"};
    if (std::ranges::find(kSpecial, lower) != kSpecial.end()) return false;
    return !text.substr(colon + 1).starts_with("//");
}

struct Endpoint {
    std::string url;  // without fragment and user information
    std::optional<std::string> authorization;
};

Result<Endpoint> parse_endpoint(std::string_view text) {
    // Leading and trailing blanks and control characters are not part of a URL.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);

    if (names_no_authority(text)) return std::unexpected(url_error("Invalid host"));

    CurlUrl h(curl_url());
    if (!h) return std::unexpected(url_error("Invalid URL: out of memory"));
    const std::string owned(text);
    if (auto rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
        if (rc == CURLUE_NO_HOST) return std::unexpected(url_error("Invalid host"));
        return std::unexpected(url_error(fmt::format("Invalid URL: {}", url_parse_reason(rc))));
    }
    const auto host = url_part(h.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::unexpected(url_error("Invalid host"));
    const auto scheme = url_part(h.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return std::unexpected(url_error("URL scheme not supported, expects 'http' or 'https'"));
    }

    Endpoint endpoint;
    // Both parts exactly as written: curl hands them back still percent-encoded.
    if (auto password = url_part(h.get(), CURLUPART_PASSWORD); password && !password->empty()) {
        const auto user = url_part(h.get(), CURLUPART_USER).value_or("");
        endpoint.authorization = "Basic " + tarvik::base64_encode(user + ":" + *password);
    }
    // Credentials travel only in our own header, so that curl never adds
    // its own and no error text can show them.
    curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(h.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(h.get(), CURLUPART_PASSWORD, nullptr, 0);
    auto url = url_part(h.get(), CURLUPART_URL);
    if (!url) return std::unexpected(url_error("Invalid URL: malformed URL"));
    endpoint.url = std::move(*url);
    return endpoint;
}

// ---- reply envelope ----

bool id_matches(const Json& reply_id, std::uint64_t request_id) {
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

Error envelope_error(const std::unexpected<Error>& failure) { return parse_error(failure.error().message()); }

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
    if (!doc.is_object()) return std::unexpected(envelope_error(json::invalid_type(doc, "a JSON-RPC reply object")));
    if (auto it = doc.find("jsonrpc"); it != doc.end() && !(it->is_string() && it->get_ref<const std::string&>() == "2.0")) {
        return std::unexpected(envelope_error(json::invalid_value(json::describe(*it), "\"2.0\"", top.key("jsonrpc"))));
    }
    const auto id = doc.find("id");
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
    if (error != doc.end()) {
        json::Members object(*error, top.key("error"), "an error object");
        const Json code = object.required("code", read_integer);
        const std::string message = object.required("message", json::read_string);
        if (!object) return std::unexpected(envelope_error(object.failure()));
        std::string text = fmt::format("Node error {}: {}", code.dump(), message);
        if (const Json* data = object.find("data")) {
            text += fmt::format(" (data: {})", data->dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        return std::unexpected(self_caused(std::move(text)));
    }
    return Reply{std::move(*id), std::move(*result)};
}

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
        if (params != nullptr) request["params"] = *params;
        http::Request req;
        req.method = "POST";
        req.url = url;
        req.body = request.dump(-1, ' ', false, Json::error_handler_t::replace);
        log::trace(kLogTarget, "Sending request: {}", cut_chars(req.body, kTraceChars));

        auto reply = http->send(req);
        if (!reply) return std::unexpected(from_http_failure(reply.error()));
        log::trace(kLogTarget, "Received reply: {}", cut_chars(reply->body, kTraceChars));
        if (reply->status < 200 || reply->status > 299) {
            return std::unexpected(self_caused(fmt::format("Request rejected `{}`", reply->status)));
        }
        return decode_envelope(reply->body);
    }

    template <class T, class Decode>
    Result<T> call(std::string_view method, const Json* params, Decode&& decode) const {
        const std::uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
        const Reply reply = TARVIK_TRY(exchange(method, params, id));
        Result<T> value = decode(reply.result);
        if (!value) return std::unexpected(parse_error(value.error().message()));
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
    if (!server_info.contains(version_at) || !server_info.at(version_at).is_string()) {
        return std::unexpected(data_error("Fail parsing server version from rpc.discover endpoint."));
    }
    const Json::json_pointer methods_at("/methods");
    if (!server_info.contains(methods_at) || !server_info.at(methods_at).is_array()) {
        return std::unexpected(data_error("Fail parsing server information from rpc.discover endpoint."));
    }
    impl->server_version = server_info.at(version_at).get<std::string>();
    for (const auto& m : server_info.at(methods_at)) {
        if (!m.is_object()) continue;
        if (auto name = m.find("name"); name != m.end() && name->is_string()) {
            impl->server_methods.push_back(name->get<std::string>());
        }
    }
    return SuiNodeClient(std::move(impl));
}

Result<std::uint64_t> SuiNodeClient::get_reference_gas_price() const {
    return impl_->call<std::uint64_t>("suix_getReferenceGasPrice", nullptr,
                                      [](const Json& v) { return read_u64_string(v, "/result"); });
}

Result<SuiObjectResponse> SuiNodeClient::get_object(const ObjectID& object_id) const {
    const Json params = Json::array({object_id.to_string(), object_data_options_json()});
    return impl_->call<SuiObjectResponse>("sui_getObject", &params,
                                          [](const Json& v) { return SuiObjectResponse::from_json(v, "/result"); });
}

Result<CoinPage> SuiNodeClient::get_coins(const ObjectID& owner, const std::optional<std::string>& coin_type,
                                          const std::optional<std::string>& cursor,
                                          std::optional<std::uint64_t> limit) const {
    Json params = Json::array();
    params.push_back(owner.to_string());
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

const std::string& SuiNodeClient::server_version() const { return impl_->server_version; }
const std::vector<std::string>& SuiNodeClient::server_methods() const { return impl_->server_methods; }

}  // namespace sui
