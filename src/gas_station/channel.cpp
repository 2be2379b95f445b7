/*
 * Carries unary gRPC calls over one cleartext HTTP/2 connection, driven by nghttp2 on a
 * non-blocking socket. Channel::unary frames the message, checks or reopens its Connection, and
 * hands the call to Connection::call. Connection::call submits a stream, then alternates
 * send_pending and receive under poll until the stream's ReplyReader is done or the deadline
 * passes. nghttp2 reports frames through static callbacks that find the call's Stream through the
 * stream's user data and feed its ReplyReader. A connection-level failure is recorded in broken_
 * and fails every open stream. A connection that broke, or that a call abandoned, is dropped, so
 * the next call opens a new one.
 */
#include "src/gas_station/channel.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "src/gas_station/reply_reader.hpp"

namespace tarvik::gas_station {
namespace {

std::string os_error(int err) { return std::strerror(err); }

int poll_timeout(Clock::time_point deadline) {
    // Rounding up makes a deadline 0.3 ms away give 1 ms instead of a zero timeout that would not
    // wait at all. The clamp turns a deadline already passed into 0 and keeps a far one within
    // int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

Status deadline_exceeded() { return {Code::DeadlineExceeded, "Deadline Exceeded", std::nullopt}; }

struct AddrinfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* callbacks) const { nghttp2_session_callbacks_del(callbacks); }
};
struct OptionDeleter {
    void operator()(nghttp2_option* option) const { nghttp2_option_del(option); }
};

// A connected non-blocking socket to the endpoint, or why there is none.
std::expected<UniqueFd, std::string> tcp_connect(const Endpoint& endpoint, Clock::time_point deadline) {
    std::string name = endpoint.host;
    // Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1", the bare form getaddrinfo
    // takes.
    if (name.size() >= 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto service = std::to_string(endpoint.port);
    if (const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
        // EAI_SYSTEM puts the cause in errno, so errno's text is used instead of gai_strerror.
        return std::unexpected(fmt::format("dns error: {}", rc == EAI_SYSTEM ? os_error(errno) : gai_strerror(rc)));
    }
    const AddrinfoList addresses(found);
    // Addresses are tried in order, and only the error of the last one tried is reported. This
    // text remains only when the list held no address.
    std::string last = "tcp connect error: no address";
    for (auto* a = addresses.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            last = fmt::format("tcp connect error: {}", os_error(errno));
            continue;
        }
        int err = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            // A non-blocking connect normally returns EINPROGRESS. Writability then marks the
            // attempt finished, and SO_ERROR tells whether it succeeded. The deadline is shared by
            // all addresses, so once it passes, later addresses get a zero wait.
            if (err == EINPROGRESS) {
                pollfd p{fd.get(), POLLOUT, 0};
                int ready;
                // EINTR restarts the poll with whatever time is still left.
                do ready = ::poll(&p, 1, poll_timeout(deadline));
                while (ready < 0 && errno == EINTR);
                // A timeout, or a poll error other than EINTR, is reported as ETIMEDOUT.
                if (ready <= 0) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        // err is still 0 when connect succeeded at once or SO_ERROR reported none.
        if (err == 0) return fd;
        last = fmt::format("tcp connect error: {}", os_error(err));
    }
    return std::unexpected(last);
}

// One call's stream: its request, sent from here, and what its reply says.
struct Stream {
    std::string request;  // the framed message
    // How many bytes of `request` read_request has handed to nghttp2 so far.
    std::size_t sent = 0;
    ReplyReader reply;
    // Set by on_stream_close. drop_closed_streams erases a stream only when this is true.
    bool closed = false;
};

nghttp2_nv header(std::string_view name, std::string_view value) {
    // The pair points into the caller's strings without copying, so those strings must outlive the
    // submit that uses it.
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

class Connection {
public:
    static std::expected<std::unique_ptr<Connection>, std::string> open(const Endpoint& endpoint,
                                                                         Clock::time_point deadline);
    ~Connection() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when no new call can go on this connection: the peer closed or
    // reset it, sent GOAWAY, or broke the protocol since the last call.
    bool usable();
    // False once broken, or once a call gave up on it: a connection that
    // went silent looks exactly like a slow one, so it is not trusted again.
    bool reusable() const { return !broken_ && !abandoned_; }
    std::expected<std::string, Status> call(const std::vector<nghttp2_nv>& headers, std::string request,
                                            Clock::time_point deadline);

private:
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

    bool start_session();
    void send_pending();
    void receive();
    // Bytes the socket did not take yet. Whatever else nghttp2 has is asked
    // for after each read, so waiting for POLLOUT without these would spin
    // on data the peer's flow-control window holds back.
    bool unsent() const { return out_pos_ < out_.size(); }
    // The connection is over: every call still on it ends with `status`.
    void fail_connection(Status status);
    void drop_closed_streams();

    static Stream* stream_of(nghttp2_session* session, int32_t id) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }
    static int on_header(nghttp2_session*, const nghttp2_frame*, const uint8_t*, size_t, const uint8_t*, size_t,
                         uint8_t, void*);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame*, void*);
    static int on_data_chunk(nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t, void*);
    static int on_stream_close(nghttp2_session*, int32_t, uint32_t, void*);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame*, void*);
    static ssize_t read_request(nghttp2_session*, int32_t, uint8_t*, size_t, uint32_t*, nghttp2_data_source*, void*);

    UniqueFd fd_;
    nghttp2_session* session_ = nullptr;
    std::string out_;  // bytes nghttp2 produced that the socket has not taken yet
    std::size_t out_pos_ = 0;
    // Owns every Stream whose pointer nghttp2 holds as stream user data. Entries are erased only
    // once marked closed, so the callbacks never reach a freed Stream through a stream that
    // nghttp2 still considers open.
    std::map<int32_t, std::unique_ptr<Stream>> streams_;
    // The first fatal status. Later failures do not replace it, and reusable() stays false once it
    // is set.
    std::optional<Status> broken_;
    bool abandoned_ = false;
    struct GoAway {
        uint32_t error_code;
        int32_t last_stream_id;
    };
    // Set when a GOAWAY arrives. From then on usable() refuses new calls, and on_stream_close
    // fails the streams above last_stream_id as Unavailable.
    std::optional<GoAway> goaway_;
};

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const Endpoint& endpoint,
                                                                         Clock::time_point deadline) {
    auto fd = TARVIK_TRY(tcp_connect(endpoint, deadline));
    // Only now that the TCP connection stands: an https URL whose host does
    // not answer is reported by why the connect failed, not by the missing TLS.
    if (endpoint.https) return std::unexpected("Connecting to HTTPS without TLS enabled");
    std::unique_ptr<Connection> c(new Connection(std::move(fd)));
    const int one = 1;
    ::setsockopt(c->fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!c->start_session()) return std::unexpected("the HTTP/2 session could not be set up");

    // The preface and our settings go out now; the peer's settings come with its first reply.
    for (;;) {
        // Pushes out the preface and the SETTINGS frame queued by start_session. The connection is
        // returned once the socket has taken every byte.
        c->send_pending();
        if (c->broken_) return std::unexpected(c->broken_->message);
        if (!c->unsent()) return c;
        if (Clock::now() >= deadline) return std::unexpected("tcp connect error: " + os_error(ETIMEDOUT));
        pollfd p{c->fd_.get(), POLLOUT, 0};
        // A poll that returns 0 loops back to the deadline check above. EINTR simply retries.
        if (::poll(&p, 1, poll_timeout(deadline)) < 0 && errno != EINTR) {
            return std::unexpected("connection error: " + os_error(errno));
        }
    }
}

bool Connection::start_session() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(raw_callbacks, on_frame_send);
    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    const std::unique_ptr<nghttp2_option, OptionDeleter> option(raw_option);
    // A closed stream is forgotten at once, so its reply can go with it.
    nghttp2_option_set_no_closed_streams(raw_option, 1);
    // The session copies both; they go when this returns.
    if (nghttp2_session_client_new2(&session_, raw_callbacks, this, raw_option) != 0) return false;

    // Server push is refused, and the peer is told the largest header list this side accepts.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHeaderListBytes)},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

void Connection::send_pending() {
    while (!broken_) {
        // nghttp2 is asked for more bytes only after the socket has taken all of out_.
        if (out_pos_ == out_.size()) {
            // Only when the last bytes are out, so a peer that does not read cannot make this grow.
            const uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                fail_connection({Code::Internal, fmt::format("HTTP/2 error: {}", nghttp2_strerror(static_cast<int>(n))),
                                 std::nullopt});
                return;
            }
            if (n == 0) return;
            // Copied because nghttp2's pointer is only good until its next send call.
            out_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            out_pos_ = 0;
        }
        // MSG_NOSIGNAL makes a peer's close come back as an EPIPE error instead of raising
        // SIGPIPE.
        const ssize_t w = ::send(fd_.get(), out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            // The socket is full: the rest stays in out_ until poll reports POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            fail_connection({Code::Unavailable, "connection error: " + os_error(errno), std::nullopt});
            return;
        }
        out_pos_ += static_cast<std::size_t>(w);
    }
}

void Connection::receive() {
    // One read of up to 16 KiB per call. The callers loop.
    std::array<uint8_t, 16384> buffer;
    ssize_t n;
    do n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        fail_connection({Code::Unavailable, "connection error: " + os_error(errno), std::nullopt});
        return;
    }
    // A read of 0 bytes is the peer's orderly close.
    if (n == 0) {
        fail_connection({Code::Unavailable, "connection closed before the reply ended", std::nullopt});
        return;
    }
    // nghttp2 runs the frame callbacks inside this call, so the replies of any streams may be done
    // when it returns.
    const ssize_t used = nghttp2_session_mem_recv(session_, buffer.data(), static_cast<std::size_t>(n));
    if (used < 0) {
        fail_connection(
            {Code::Internal, fmt::format("HTTP/2 error: {}", nghttp2_strerror(static_cast<int>(used))), std::nullopt});
    }
}

void Connection::fail_connection(Status status) {
    // Every stream is failed with the new status, even when broken_ keeps an older one.
    if (!broken_) broken_ = status;
    for (auto& [id, stream] : streams_) stream->reply.fail(status);
}

void Connection::drop_closed_streams() {
    std::erase_if(streams_, [](const auto& entry) { return entry.second->closed; });
}

bool Connection::usable() {
    // Take in what came since the last call (a GOAWAY, the peer's close, a
    // PING); a peer that keeps sending cannot hold the call here.
    for (int reads = 0; reads < 64 && !broken_; ++reads) {
        pollfd p{fd_.get(), POLLIN, 0};
        // A zero timeout takes in only what has already arrived. Nothing readable ends the loop.
        if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
        receive();
    }
    // Flushes what those reads produced, such as SETTINGS or PING acknowledgements, before the new
    // call goes out.
    send_pending();
    // want_read at 0 means the session has finished. Stream ids are 31-bit, so a next id above
    // INT32_MAX means no stream can be opened.
    return !broken_ && !goaway_ && nghttp2_session_want_read(session_) != 0 &&
           nghttp2_session_get_next_stream_id(session_) <= static_cast<uint32_t>(INT32_MAX);
}

std::expected<std::string, Status> Connection::call(const std::vector<nghttp2_nv>& headers, std::string request,
                                                    Clock::time_point deadline) {
    // Clears streams left closed by earlier calls before this one is added.
    drop_closed_streams();
    auto owned = std::make_unique<Stream>();
    Stream& stream = *owned;
    stream.request = std::move(request);
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = read_request;
    // &stream becomes the stream's user data, which stream_of looks up, and its body is pulled
    // through read_request.
    const int32_t id = nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &body, &stream);
    if (id < 0) {
        // The session refused the stream. Marking the connection abandoned makes Channel drop it.
        abandoned_ = true;
        return std::unexpected(
            Status{Code::Internal, fmt::format("the call could not start: {}", nghttp2_strerror(id)), std::nullopt});
    }
    // The Stream goes into streams_ before anything is sent, so every callback for this id finds
    // it alive.
    streams_.emplace(id, std::move(owned));

    while (!stream.reply.done()) {
        send_pending();
        // send_pending can end the reply itself, through fail_connection, when the socket fails.
        if (stream.reply.done()) break;
        // The session wants neither to read nor to write, and nothing is left unsent, yet the
        // reply is not done: nothing more can ever arrive.
        if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0 && !unsent()) {
            fail_connection({Code::Unavailable, "connection closed before the reply ended", std::nullopt});
            break;
        }
        if (Clock::now() >= deadline) {
            stream.reply.fail(deadline_exceeded());
            // The stream is left open, and the connection is marked so it is not trusted again.
            abandoned_ = true;
            break;
        }
        // POLLOUT is asked for only while bytes are unsent. Otherwise a writable socket would wake
        // the poll at once, again and again.
        pollfd p{fd_.get(), static_cast<short>(POLLIN | (unsent() ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, poll_timeout(deadline));
        // A poll that returns 0 loops back to the deadline check. EINTR simply loops.
        if (ready < 0 && errno != EINTR) {
            fail_connection({Code::Unavailable, "connection error: " + os_error(errno), std::nullopt});
        } else if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            receive();
        }
    }
    // Skipped on a broken or abandoned connection, which Channel drops anyway.
    if (!stream.closed && reusable()) {
        // The peer need not go on with a reply nobody reads; the connection stays.
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        send_pending();
    }
    // The result is taken before the Stream may be freed by the sweep below.
    auto result = stream.reply.take();
    drop_closed_streams();
    return result;
}

int Connection::on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                          const uint8_t* value, size_t valuelen, uint8_t, void*) {
    // Headers for a stream with no Stream attached are ignored.
    if (auto* stream = stream_of(session, frame->hd.stream_id)) {
        stream->reply.header({reinterpret_cast<const char*>(name), namelen},
                             {reinterpret_cast<const char*>(value), valuelen});
    }
    return 0;
}

int Connection::on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& self = *static_cast<Connection*>(user_data);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
        case NGHTTP2_HEADERS:
            if (auto* stream = stream_of(session, frame->hd.stream_id)) stream->reply.headers_end(end_stream);
            break;
        case NGHTTP2_DATA:
            if (auto* stream = stream_of(session, frame->hd.stream_id); stream != nullptr && end_stream) {
                stream->reply.end_stream();
            }
            break;
        case NGHTTP2_RST_STREAM:
            if (auto* stream = stream_of(session, frame->hd.stream_id)) {
                const uint32_t code = frame->rst_stream.error_code;
                stream->reply.fail({code_of_http2_error(code), "stream reset by peer: " + http2_error_name(code),
                                    std::nullopt});
            }
            break;
        case NGHTTP2_GOAWAY:
            // Only recorded here. The streams it affects are failed in on_stream_close when
            // nghttp2 closes them.
            self.goaway_ = GoAway{frame->goaway.error_code, frame->goaway.last_stream_id};
            break;
        default: break;
    }
    return 0;
}

int Connection::on_data_chunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                              void*) {
    if (auto* stream = stream_of(session, stream_id)) stream->reply.data({reinterpret_cast<const char*>(data), len});
    return 0;
}

int Connection::on_stream_close(nghttp2_session* session, int32_t stream_id, uint32_t error_code, void* user_data) {
    auto& self = *static_cast<Connection*>(user_data);
    auto* stream = stream_of(session, stream_id);
    // Streams without a Stream attached need nothing.
    if (stream == nullptr) return 0;
    stream->closed = true;
    if (self.goaway_ && stream_id > self.goaway_->last_stream_id) {
        // Above the last stream it took: the peer never acted on the call, so
        // whatever its error code, trying again is safe.
        stream->reply.fail({Code::Unavailable,
                            "connection closed by peer with GOAWAY: " + http2_error_name(self.goaway_->error_code),
                            std::nullopt});
    } else if (error_code != NGHTTP2_NO_ERROR) {
        // The peer reset or ended the stream with an error, and its HTTP/2 code maps to the status
        // code.
        stream->reply.fail(
            {code_of_http2_error(error_code), "stream error: " + http2_error_name(error_code), std::nullopt});
    } else {
        stream->reply.fail({Code::Internal, "stream closed before the reply ended", std::nullopt});
    }
    return 0;
}

int Connection::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // nghttp2 only ends the connection itself when the peer broke the protocol.
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        const uint32_t code = frame->goaway.error_code;
        // nghttp2 sending GOAWAY ends the connection, so every open call fails with its code.
        static_cast<Connection*>(user_data)->fail_connection(
            {code_of_http2_error(code), "HTTP/2 connection error: " + http2_error_name(code), std::nullopt});
    }
    return 0;
}

ssize_t Connection::read_request(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                                 nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    // Hands over at most `length` bytes per call. For example, a 20-byte request offered 16 gives
    // 16 bytes, then 4 with EOF set, which ends the DATA.
    const std::size_t n = std::min(length, stream.request.size() - stream.sent);
    std::memcpy(buffer, stream.request.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == stream.request.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

Channel::Channel(Endpoint endpoint, std::chrono::milliseconds call_timeout)
    : endpoint_(std::move(endpoint)), call_timeout_(call_timeout) {}

Channel::~Channel() = default;

std::expected<void, std::string> Channel::connect(Clock::time_point deadline) {
    connection_ = TARVIK_TRY(Connection::open(endpoint_, deadline));
    return {};
}

std::expected<std::string, Status> Channel::unary(std::string_view path, const Metadata& metadata,
                                                  std::string_view message) {
    // One deadline covers reopening the connection as well as the call itself.
    const auto deadline = Clock::now() + call_timeout_;
    // A connection is checked before each call and dropped when it cannot take a new stream.
    if (connection_ && !connection_->usable()) connection_.reset();
    if (!connection_) {
        auto opened = Connection::open(endpoint_, deadline);
        if (!opened) {
            // An open that failed because time ran out is reported as a deadline, not as a
            // transport error.
            if (Clock::now() >= deadline) return std::unexpected(deadline_exceeded());
            // The open's own message is carried in the status's third field.
            return std::unexpected(Status{Code::Unavailable, "transport error", opened.error()});
        }
        connection_ = std::move(*opened);
    }

    // The scheme is always "http", since open refuses https endpoints.
    std::vector<nghttp2_nv> headers = {
        header(":method", "POST"),
        header(":scheme", "http"),
        header(":path", path),
        header(":authority", endpoint_.authority),
        header("te", "trailers"),
        header("content-type", "application/grpc"),
        header("user-agent", kUserAgent),
    };
    // Metadata comes after the fixed headers. Its strings must stay alive until the call returns.
    for (const auto& [name, value] : metadata) headers.push_back(header(name, value));

    // Uncompressed flag, then the length in four big-endian bytes.
    std::string request(5, '\0');
    const auto length = static_cast<std::uint32_t>(message.size());
    // Big-endian length. For example, a 300-byte message gives the bytes 0x00 0x00 0x01 0x2C after
    // the flag byte 0.
    for (std::size_t i = 0; i < 4; ++i) request[1 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    request.append(message);

    auto result = connection_->call(headers, std::move(request), deadline);
    // A broken or abandoned connection is dropped here, so the next unary opens a fresh one.
    if (!connection_->reusable()) connection_.reset();
    return result;
}

}  // namespace tarvik::gas_station
