#include "src/gas_station/client.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include "common/http.hpp"
#include "common/log.hpp"
#include "src/gas_station/uri.hpp"
#include "src/gas_station/wire_check.hpp"

namespace tarvik::gas_station {
namespace {

using Clock = std::chrono::steady_clock;

// gRPC reads its resolver choice once, when it first starts, so this must run
// before any channel or server exists. Its default c-ares resolver (1.18)
// leaks the name of every "localhost" lookup that falls back to its built-in
// answer, and gRPC looks again on every reconnect; the system resolver does
// not. An operator's own setting wins.
[[maybe_unused]] const bool kSystemResolver = [] { return ::setenv("GRPC_DNS_RESOLVER", "native", 0) == 0; }();

class ApikeyInterceptor final : public grpc::experimental::Interceptor {
public:
    explicit ApikeyInterceptor(const ApikeyMiddleware& middleware) : middleware_(middleware) {}

    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
        if (methods->QueryInterceptionHookPoint(
                grpc::experimental::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
            middleware_.call(*methods->GetSendInitialMetadata());
        }
        methods->Proceed();
    }

private:
    const ApikeyMiddleware& middleware_;  // owned by the channel, which outlives its calls
};

// gRPC aborts the process on a text metadata value with a tab or a byte
// outside visible ASCII, so such a key is refused here, before any call.
bool valid_metadata_value(std::string_view value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7e) return false;
    }
    return true;
}

log::Level level_of(gpr_log_severity severity) {
    switch (severity) {
        case GPR_LOG_SEVERITY_DEBUG: return log::Level::Debug;
        case GPR_LOG_SEVERITY_INFO: return log::Level::Info;
        case GPR_LOG_SEVERITY_ERROR: return log::Level::Error;
    }
    return log::Level::Error;
}

void grpc_log(gpr_log_func_args* args) {
    const std::string_view message = args->message != nullptr ? args->message : "";
    // gRPC's header traces would print the API key.
    if (message.find("x-api-key") != std::string_view::npos) return;
    const auto level = level_of(args->severity);
    if (log::enabled(level, log::kGrpcTarget)) log::write(level, log::kGrpcTarget, message);
}

std::string os_error(int err) { return std::strerror(err); }

// Why a TCP connection to host:port cannot be made, or nothing when it can.
// Only used to name the cause of a failed connect.
std::optional<std::string> tcp_failure(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    if (const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return fmt::format("dns error: {}", rc == EAI_SYSTEM ? os_error(errno) : gai_strerror(rc));
    }
    std::string last = "tcp connect error: no address";
    for (auto* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = fmt::format("tcp connect error: {}", os_error(errno));
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
                if (ready <= 0) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        close(fd);
        if (err == 0) {
            freeaddrinfo(found);
            return std::nullopt;
        }
        last = fmt::format("tcp connect error: {}", os_error(err));
    }
    freeaddrinfo(found);
    return last;
}

Error transport_error(std::string cause) { return Error::wrap("transport error", Error(std::move(cause))); }

grpc::ChannelArguments channel_arguments() {
    grpc::ChannelArguments args;
    // Sizes are checked on the raw reply, where the refusal gets its own text.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    // No retry policy can arrive from DNS; gRPC then only replays a call whose
    // request never left this process (a connection found closed), within the deadline.
    args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
    // No compression in either direction.
    args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
    // The gas station is reached directly, never through a proxy from the environment.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // The connection lives as long as the process, however long the pauses between calls.
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, INT_MAX);
    // After a failed attempt a call fails fast until the next one: keep that
    // window short, so a gas station that is back is reached by the next call.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    // A channel of its own, sharing no connection with any other.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return args;
}

Code code_of(grpc::StatusCode code) {
    const auto n = static_cast<int>(code);
    return n >= 0 && n <= 16 ? static_cast<Code>(n) : Code::Unknown;
}

}  // namespace

void ApikeyMiddleware::call(std::multimap<std::string, std::string>& metadata) const {
    metadata.erase("x-api-key");
    metadata.emplace("x-api-key", api_key_);
}

grpc::experimental::Interceptor* ApikeyMiddleware::CreateClientInterceptor(grpc::experimental::ClientRpcInfo*) {
    return new ApikeyInterceptor(*this);
}

void route_grpc_logs() {
    static std::once_flag once;
    std::call_once(once, [] {
        gpr_set_log_function(grpc_log);
        // gRPC formats only what passes its own verbosity: let through what the filter may write.
        gpr_set_log_verbosity(log::enabled(log::Level::Debug, log::kGrpcTarget)  ? GPR_LOG_SEVERITY_DEBUG
                              : log::enabled(log::Level::Info, log::kGrpcTarget) ? GPR_LOG_SEVERITY_INFO
                                                                                 : GPR_LOG_SEVERITY_ERROR);
    });
}

Result<GasStationClient> connect(std::string_view url, std::string_view api_key, const ConnectOptions& options) {
    route_grpc_logs();
    if (!valid_metadata_value(api_key)) return fail("failed to parse metadata value");

    auto uri = parse_uri(url);
    if (!uri) return fail(uri.error());

    const auto deadline = Clock::now() + options.connect_timeout;
    if (uri->scheme.empty()) return std::unexpected(transport_error("invalid URL, scheme is missing"));
    if (uri->host.empty()) return std::unexpected(transport_error("invalid URL, host is missing"));
    const bool https = uri->scheme == "https";
    const std::uint16_t port = uri->port.value_or(https ? 443 : 80);
    if (https) {
        // No TLS here: name the TCP failure if there is one, else the missing TLS.
        if (auto tcp = tcp_failure(uri->host, port, deadline)) return std::unexpected(transport_error(*tcp));
        return std::unexpected(transport_error("Connecting to HTTPS without TLS enabled"));
    }

    // "dns:///" keeps a host such as "unix" from being read as a target scheme.
    const auto target = fmt::format("dns:///{}:{}", uri->host, port);
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
    interceptors.push_back(std::make_unique<ApikeyMiddleware>(std::string(api_key)));
    auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
        target, grpc::InsecureChannelCredentials(), channel_arguments(), std::move(interceptors));

    // Fail on the first failed attempt rather than waiting through gRPC's reconnects.
    const auto system_deadline =
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - Clock::now());
    for (auto state = channel->GetState(true); state != GRPC_CHANNEL_READY; state = channel->GetState(true)) {
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
            auto tcp = tcp_failure(uri->host, port, deadline);
            return std::unexpected(transport_error(tcp ? *tcp : "the HTTP/2 connection could not be established"));
        }
        if (!channel->WaitForStateChange(state, system_deadline)) {
            return std::unexpected(transport_error("connection timed out"));
        }
    }

    // A password in the URL's user-info is a secret like the key.
    log::info(log::kTarget, "Connected to gas station at: {}", http::mask_url(url));
    return GasStationClient(std::move(channel), options.call_timeout);
}

CallResult<std::string> GasStationClient::unary(std::string_view path, const google::protobuf::Message& request) const {
    std::string body;
    request.SerializeToString(&body);
    grpc::Slice slice(body);
    grpc::ByteBuffer request_buffer(&slice, 1);
    grpc::ByteBuffer reply_buffer;

    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + call_timeout_);
    grpc::GenericStub stub(channel_);
    std::promise<grpc::Status> done;
    auto finished = done.get_future();
    stub.UnaryCall(&context, std::string(path), grpc::StubOptions(), &request_buffer, &reply_buffer,
                   [&done](grpc::Status status) { done.set_value(std::move(status)); });
    const grpc::Status status = finished.get();

    if (!status.ok()) return std::unexpected(Status{code_of(status.error_code()), status.error_message(), {}});
    if (!reply_buffer.Valid()) return std::unexpected(Status{Code::Internal, "Missing response message.", {}});
    if (reply_buffer.Length() > kMaxReplyBytes) {
        return std::unexpected(
            Status{Code::OutOfRange,
                   fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                               reply_buffer.Length(), kMaxReplyBytes),
                   {}});
    }
    std::vector<grpc::Slice> slices;
    if (!reply_buffer.Dump(&slices).ok()) return std::unexpected(Status{Code::Internal, "Missing response message.", {}});
    std::string bytes;
    bytes.reserve(reply_buffer.Length());
    for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    return bytes;
}

template <class Reply>
CallResult<Reply> GasStationClient::decode(CallResult<std::string> bytes) const {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    Reply reply;
    if (auto bad = check_wire(*Reply::descriptor(), *bytes)) return std::unexpected(Status{Code::Internal, *bad, {}});
    if (!reply.ParseFromString(*bytes)) {
        return std::unexpected(
            Status{Code::Internal, fmt::format("failed to decode Protobuf message: {}", Reply::descriptor()->name()), {}});
    }
    // Fields this client does not know are skipped, not kept.
    reply.DiscardUnknownFields();
    return reply;
}

CallResult<gasstation::SponsorResponse> GasStationClient::sponsor_transaction(
    const gasstation::SponsorRequest& request) const {
    return decode<gasstation::SponsorResponse>(unary(kSponsorTransactionPath, request));
}

CallResult<gasstation::ReleaseResponse> GasStationClient::release_gas_coin(const gasstation::ReleaseRequest& request) const {
    return decode<gasstation::ReleaseResponse>(unary(kReleaseGasCoinPath, request));
}

}  // namespace tarvik::gas_station
