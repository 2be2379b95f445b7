#pragma once
// A raw HTTP/2 server on 127.0.0.1 (libnghttp2's server side, plain TCP) for
// the gas station client: it records every call exactly as it arrived and
// answers each with a scripted sequence of frames, including shapes no gRPC
// server would send. It serves from a thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::testing {

using H2Fields = std::vector<std::pair<std::string, std::string>>;

struct H2Call {
    std::string path;
    H2Fields headers;  // every field as received, pseudo-headers included, in order
    std::string body;  // the request's DATA, gRPC framing included

    std::size_t count(std::string_view name) const;
    // The first value of `name`.
    std::optional<std::string> header(std::string_view name) const;
    // The body without its five-byte gRPC prefix.
    std::string message() const;
};

// One reply, played frame by frame. Whatever the steps leave open stays open:
// a reply without steps never answers.
class H2Reply {
public:
    struct Step {
        enum class Kind { Headers, Data, Endless, Reset, GoAway, Close };
        Kind kind;
        H2Fields fields;          // Headers
        std::string bytes;        // Data; Endless: what comes before the filler
        bool end_stream = false;  // Headers, Data
        std::uint32_t error_code = 0;
        std::int32_t last_stream_id = 0;  // GoAway
    };

    // Response headers: ":status", then `fields`.
    H2Reply& headers(int status, H2Fields fields = {}, bool end_stream = false);
    // One DATA frame (split only where the flow-control window makes nghttp2 split it).
    H2Reply& data(std::string bytes, bool end_stream = false);
    // A HEADERS frame with END_STREAM.
    H2Reply& trailers(H2Fields fields);
    // An empty DATA frame with END_STREAM.
    H2Reply& end();
    H2Reply& reset(std::uint32_t error_code);
    // For `last_stream_id`: the stream the client opened before this call, so
    // the GOAWAY leaves out this call alone.
    static constexpr std::int32_t kStreamBeforeThisCall = -1;
    H2Reply& goaway(std::uint32_t error_code, std::int32_t last_stream_id = 0);
    // Closes the connection once what came before is sent.
    H2Reply& close();
    // DATA: `first`, then filler for as long as the client's window allows.
    H2Reply& endless(std::string first);

    // A well-formed unary reply carrying `message`, status OK.
    static H2Reply grpc(std::string message);
    // A trailers-only reply with `code` and, when not empty, `message` (sent as given).
    static H2Reply grpc_status(int code, std::string message = {});
    // The gRPC length-prefixed framing of `message`.
    static std::string frame(std::string_view message, std::uint8_t flag = 0);

    std::vector<Step> steps;
};

class FakeH2Server {
public:
    // Decides the reply to a call that no scripted reply is left for.
    using Handler = std::function<H2Reply(const H2Call&)>;

    // Listens on 127.0.0.1:`port`; 0 picks a free port.
    explicit FakeH2Server(std::uint16_t port = 0);
    ~FakeH2Server();
    FakeH2Server(const FakeH2Server&) = delete;
    FakeH2Server& operator=(const FakeH2Server&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    // Queues a reply for the next call; queued replies go out in order.
    void script(H2Reply reply);
    // Without a handler an unscripted call gets grpc("").
    void set_handler(Handler handler);

    std::vector<H2Call> calls() const;
    std::size_t connections_accepted() const;
    // True once `n` connections were accepted in all, false after `timeout`.
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;

    // Stops listening and closes every connection.
    void stop();
    // Listens again on the same port.
    void start();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::testing
