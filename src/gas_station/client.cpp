/*
 * Builds a client for the gas station and runs its unary calls. connect validates the API key as a
 * metadata value, parses the URL into an Endpoint and opens a Channel at once under the connect
 * deadline; it then pairs that shared channel with an ApikeyMiddleware. Each call fills fresh
 * metadata through the middleware and sends the serialized request over the channel. The reply
 * bytes are cut down to the fields the reply type knows before protobuf parses them, and each
 * decoding failure becomes an Internal status.
 */
#include "src/gas_station/client.hpp"

#include <fmt/format.h>

#include "src/gas_station/uri.hpp"
#include "src/gas_station/wire_check.hpp"

namespace tarvik::gas_station {
namespace {

// What HTTP/2 allows in a field value: tab, and every byte from the blank up
// except DEL. Bytes above 127 pass and are sent as they are.
bool valid_metadata_value(std::string_view value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // Control bytes other than tab are refused, so a key ending in "\r\n" fails here before
        // any URL is parsed.
        if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
    }
    return true;
}

Error transport_error(std::string cause) { return Error::wrap("transport error", Error(std::move(cause))); }

}  // namespace

void ApikeyMiddleware::call(Metadata& metadata) const {
    // Metadata is a multimap, so emplace alone would leave an earlier "x-api-key" beside the new
    // one.
    metadata.erase("x-api-key");
    metadata.emplace("x-api-key", api_key_);
}

Result<GasStationClient> connect(std::string_view url, std::string_view api_key, const ConnectOptions& options) {
    if (!valid_metadata_value(api_key)) return fail("failed to parse metadata value");

    auto uri = parse_uri(url);
    if (!uri) return fail(uri.error());

    if (uri->scheme.empty()) return std::unexpected(transport_error("invalid URL, scheme is missing"));
    if (uri->host.empty()) return std::unexpected(transport_error("invalid URL, host is missing"));
    Endpoint endpoint;
    endpoint.https = uri->scheme == "https";
    endpoint.host = uri->host;
    endpoint.port = uri->port.value_or(endpoint.https ? 443 : 80);
    endpoint.authority = uri->port ? fmt::format("{}:{}", uri->host, *uri->port) : uri->host;

    // Shared so that every copy of the client sends over this one channel.
    auto channel = std::make_shared<Channel>(std::move(endpoint), options.call_timeout);
    // The deadline is fixed once from now; a failed connect keeps its cause under "transport
    // error".
    if (auto connected = channel->connect(Clock::now() + options.connect_timeout); !connected) {
        return std::unexpected(transport_error(connected.error()));
    }
    return GasStationClient(std::move(channel), std::make_shared<const ApikeyMiddleware>(std::string(api_key)));
}

template <class Reply>
CallResult<Reply> GasStationClient::unary(std::string_view path, const google::protobuf::Message& request) const {
    Metadata metadata;
    middleware_->call(metadata);
    const auto bytes = TARVIK_TRY(channel_->unary(path, metadata, request.SerializeAsString()));

    // Only the fields this client knows reach the parser, already checked.
    auto known = known_fields(*Reply::descriptor(), bytes);
    // A reply the field check refuses never reaches the parser; its message becomes an Internal
    // status.
    if (!known) return std::unexpected(Status{Code::Internal, known.error(), {}});
    Reply reply;
    if (!reply.ParseFromString(*known)) {
        return std::unexpected(
            Status{Code::Internal, fmt::format("failed to decode Protobuf message: {}", Reply::descriptor()->name()), {}});
    }
    return reply;
}

CallResult<gasstation::SponsorResponse> GasStationClient::sponsor_transaction(
    const gasstation::SponsorRequest& request) const {
    return unary<gasstation::SponsorResponse>(kSponsorTransactionPath, request);
}

CallResult<gasstation::ReleaseResponse> GasStationClient::release_gas_coin(const gasstation::ReleaseRequest& request) const {
    return unary<gasstation::ReleaseResponse>(kReleaseGasCoinPath, request);
}

}  // namespace tarvik::gas_station
