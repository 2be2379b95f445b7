#pragma once
// An in-process HTTP/1.1 peer on 127.0.0.1 for tests: it records every
// request and plays scripted replies, including slow and broken ones.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http.hpp"
#include "support/loopback.hpp"
#include "support/reply_script.hpp"

namespace tarvik::testing {

struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent (absolute form when sent to a proxy)
    http::Headers headers;  // names in lower case, in arrival order
    std::string body;     // chunked bodies already joined

    std::optional<std::string> header(std::string_view name) const;
};

enum class ContentCoding { None, Gzip, Deflate, Brotli };

enum class Drop {
    None,
    BeforeReply,   // close the connection without answering
    MidBody,       // send the head and half the body, then close
    StallMidBody,  // send the head and half the body, then hold the connection open until stop()
    ResetMidBody,  // send the head and half the body, then reset the connection
};

// Fills `chunk` with the next piece of a streamed body; false ends the body.
using BodyStream = std::function<bool(std::string& chunk)>;

// A body of `total` bytes of `fill`, in pieces of 64 KiB; without a total, endless.
BodyStream repeated_body(char fill, std::optional<std::size_t> total = std::nullopt);

struct FakeReply {
    int status = 200;
    http::Headers headers{};  // sent as given; content-length is added unless set
    std::string body{};
    ContentCoding coding = ContentCoding::None;  // compresses the body and sets content-encoding
    std::chrono::milliseconds delay{0};          // before anything is sent
    Drop drop = Drop::None;
    // Sent after the head and `body` until it ends or the client goes away;
    // then the connection closes. No content-length is added for it.
    BodyStream stream{};
    // Sent in place of a formatted reply, then the connection closes: for
    // peers that do not speak HTTP.
    std::optional<std::string> raw{};
};

// Valid streams of each coding (stored, not compressed), for replies built by hand.
std::string encode_body(std::string_view body, ContentCoding coding);

// A real brotli stream of `size` zero bytes: a few kilobytes that decode to
// far more, as a decompression bomb would.
std::string brotli_zeros(std::size_t size);

class FakeHttpServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    // Starts listening at once on an ephemeral port.
    FakeHttpServer();
    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path = "/") const;

    // Queued replies are played first, in order; then the handler answers;
    // without one the reply is 404.
    void reply(FakeReply reply) { script_.queue(std::move(reply)); }
    void set_handler(Handler handler) { script_.set_handler(std::move(handler)); }

    std::vector<FakeRequest> requests() const { return script_.calls(); }
    std::size_t connections_accepted() const { return listener_.connections_accepted(); }

    // Closes the listener and every connection; pending delays end at once.
    void stop();
    // Listens again on the same port; what was recorded is kept.
    void restart();

private:
    void serve(int fd);
    // False when the server is stopping.
    bool wait(std::chrono::milliseconds delay);

    std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    ReplyScript<FakeRequest, FakeReply> script_;
    ConnectionListener listener_;  // last: its workers call serve()
};

}  // namespace tarvik::testing
