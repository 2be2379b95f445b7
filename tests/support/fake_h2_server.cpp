/*
 * Runs a raw HTTP/2 server on loopback on its own thread, built on nghttp2 with HTTP message
 * checks off, so tests can send any sequence of frames. The thread polls a wake pipe, the
 * listening socket and every connection. Received bytes are fed to the nghttp2 session, whose
 * callbacks collect each request stream's headers and body into an H2Call. When a request stream
 * ends, the shared script picks an H2Reply. pump() then submits its steps in order and send()
 * writes them out, pausing at each DATA step until its bytes are taken. While the thread runs,
 * other threads touch only the script and the accept counter, under the mutex.
 */
#include "support/fake_h2_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/loopback.hpp"
#include "support/reply_script.hpp"

namespace tarvik::testing {

std::size_t H2Call::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& field) { return field.first == name; }));
}

std::optional<std::string> H2Call::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// Drops the 5-byte gRPC prefix of the first message and keeps everything after it, so a body
// holding two messages keeps the second one's prefix inside.
std::string H2Call::message() const { return body.size() >= 5 ? body.substr(5) : std::string(); }

H2Reply& H2Reply::headers(int status, H2Fields fields, bool end_stream) {
    // :status goes first, because HTTP/2 requires pseudo-headers to lead.
    fields.insert(fields.begin(), {":status", std::to_string(status)});
    steps.push_back({Step::Kind::Headers, std::move(fields), {}, end_stream});
    return *this;
}

H2Reply& H2Reply::data(std::string bytes, bool end_stream) {
    steps.push_back({Step::Kind::Data, {}, std::move(bytes), end_stream});
    return *this;
}

H2Reply& H2Reply::trailers(H2Fields fields) {
    // Trailers are a HEADERS step that always ends the stream.
    steps.push_back({Step::Kind::Headers, std::move(fields), {}, true});
    return *this;
}

H2Reply& H2Reply::end() { return data({}, true); }

H2Reply& H2Reply::reset(std::uint32_t error_code) {
    steps.push_back({Step::Kind::Reset, {}, {}, false, error_code});
    return *this;
}

H2Reply& H2Reply::goaway(std::uint32_t error_code, std::int32_t last_stream_id) {
    steps.push_back({Step::Kind::GoAway, {}, {}, false, error_code, last_stream_id});
    return *this;
}

H2Reply& H2Reply::close() {
    steps.push_back({Step::Kind::Close, {}, {}});
    return *this;
}

H2Reply& H2Reply::endless(std::string first) {
    steps.push_back({Step::Kind::Endless, {}, std::move(first)});
    return *this;
}

// Headers, one framed message, then trailers with grpc-status 0: a complete successful unary gRPC
// answer.
H2Reply H2Reply::grpc(std::string message) {
    H2Reply r;
    r.headers(200, {{"content-type", "application/grpc"}}).data(frame(message)).trailers({{"grpc-status", "0"}});
    return r;
}

H2Reply H2Reply::grpc_status(int code, std::string message) {
    H2Fields fields = {{"content-type", "application/grpc"}, {"grpc-status", std::to_string(code)}};
    if (!message.empty()) fields.emplace_back("grpc-message", std::move(message));
    H2Reply r;
    // A trailers-only answer: status, content type and grpc-status in one HEADERS frame that ends
    // the stream.
    r.headers(200, std::move(fields), true);
    return r;
}

// Builds the gRPC length prefix: the flag byte, then the length as four big-endian bytes. A
// 300-byte message gets 00 00 01 2C.
std::string H2Reply::frame(std::string_view message, std::uint8_t flag) {
    std::string out(5, '\0');
    out[0] = static_cast<char>(flag);
    const auto n = static_cast<std::uint32_t>(message.size());
    for (std::size_t i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
    return out.append(message);
}

namespace {

struct StreamState {
    H2Call call;
    std::deque<H2Reply::Step> steps;
    bool answering = false;   // steps were handed out
    bool providing = false;   // a DATA step is being sent
    std::size_t offset = 0;   // into the DATA step's bytes
};

// One accepted socket with its nghttp2 session. out holds the chunk nghttp2 last produced, and
// out_pos counts how much of it the socket has taken.
struct Conn {
    FakeH2Server::Impl* owner = nullptr;
    int fd = -1;
    nghttp2_session* session = nullptr;
    std::string out;
    std::size_t out_pos = 0;
    // Set by a Close step. No further steps are submitted, and the connection dies once every
    // queued byte is out.
    bool closing = false;
    // Marks the connection for removal at the end of the current poll round.
    bool dead = false;
    std::map<int32_t, std::unique_ptr<StreamState>> streams;

    ~Conn() {
        if (session != nullptr) nghttp2_session_del(session);
        // A FIN, not a reset: unread bytes at close() would make the kernel send RST.
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        // Discards whatever the peer had already sent, without blocking, before the close.
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(fd);
    }
};

// Borrows the strings' bytes; with NGHTTP2_NV_FLAG_NONE, nghttp2 copies the name and value when
// they are submitted.
nghttp2_nv nv(const std::string& name, const std::string& value) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct FakeH2Server::Impl {
    std::uint16_t port = 0;
    int listen_fd = -1;
    // A byte written to wake[1] makes the server thread's poll return, and the thread then stops.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::list<std::unique_ptr<Conn>> conns;  // only the server thread touches these while it runs

    ReplyScript<H2Call, H2Reply> script{H2Reply::grpc("")};
    mutable std::mutex mutex;
    // Counts every accepted connection, including those from before a stop(), since it is never
    // reset.
    std::size_t accepted = 0;
    std::condition_variable accepted_cv;

    void listen_on(std::uint16_t p) {
        // Nonblocking, so accept never stalls the loop. The port read back is the one actually
        // bound, even when 0 asked for any free port.
        const LoopbackSocket s = listen_loopback(p, SOCK_NONBLOCK);
        listen_fd = s.fd;
        port = s.port;
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        thread = std::thread([this] { run(); });
    }

    void shut() {
        if (listen_fd < 0) return;
        // The write result is ignored, since the thread returns on any event on the wake pipe.
        const char byte = 0;
        (void)!::write(wake[1], &byte, 1);
        // Joined before the connections are cleared, because only the thread may touch them while
        // it runs.
        thread.join();
        conns.clear();
        ::close(listen_fd);
        ::close(wake[0]);
        ::close(wake[1]);
        // Marks the server as stopped, both for a repeated shut() and for start().
        listen_fd = -1;
    }

    void run() {
        for (;;) {
            // Rebuilt every round because connections come and go. Index 0 is the wake pipe, index
            // 1 the listener, and from index 2 on there is one entry per connection in list order.
            std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
            for (auto& c : conns) {
                // Only bytes the socket did not take: nghttp2's own queue is drained after every read.
                const bool out = c->out_pos < c->out.size();
                fds.push_back({c->fd, static_cast<short>(POLLIN | (out ? POLLOUT : 0)), 0});
            }
            // Waits with no timeout; any poll error other than EINTR ends the thread.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents & POLLIN) accept_one();
            std::size_t i = 2;
            for (auto& c : conns) {
                // A connection accepted this round was appended after the pollfd list was built,
                // so it has no entry. It was already progressed in accept_one().
                if (i >= fds.size()) break;
                const auto revents = fds[i++].revents;
                if (revents & (POLLIN | POLLHUP | POLLERR)) receive(*c);
                if (!c->dead) progress(*c);
            }
            // Removing dead connections runs their destructors, which close the sockets.
            conns.remove_if([](const auto& c) { return c->dead; });
        }
    }

    void accept_one() {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // On failure nothing changes, and the next poll round tries again.
        if (fd < 0) return;
        // Turns off Nagle so that small frames go out at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->owner = this;
        c->fd = fd;
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
        nghttp2_option* option = nullptr;
        nghttp2_option_new(&option);
        // Record whatever arrives and send whatever the script says, valid HTTP or not.
        nghttp2_option_set_no_http_messaging(option, 1);
        // The Conn is the callbacks' user data, which is how each callback reaches its connection
        // and streams.
        nghttp2_session_server_new2(&c->session, cb, c.get(), option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(cb);
        // Queues the server's SETTINGS frame, which an HTTP/2 server must send first; progress()
        // below writes it out.
        nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, nullptr, 0);
        {
            std::lock_guard lock(mutex);
            ++accepted;
        }
        accepted_cv.notify_all();
        progress(*c);
        conns.push_back(std::move(c));
    }

    void receive(Conn& c) {
        std::array<uint8_t, 16384> buf;
        const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
        // Nothing to read yet, so the connection stays.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // 0 is the peer's orderly close, and a negative result from nghttp2 means the bytes broke
        // the protocol. In either case the connection is dropped.
        if (n <= 0 || nghttp2_session_mem_recv(c.session, buf.data(), static_cast<std::size_t>(n)) < 0) {
            c.dead = true;
        }
    }

    // Plays the scripts as far as they go now and writes what the socket takes.
    void progress(Conn& c) {
        // Each round submits what the steps allow, then writes until the socket would block. The
        // 64-round cap bounds the work done per poll wakeup.
        for (int round = 0; round < 64 && !c.dead; ++round) {
            for (auto& [id, s] : c.streams) pump(c, id, *s);
            send(c);
            // Sending may have finished a DATA step, so the steps after it can go.
            const bool more = std::any_of(c.streams.begin(), c.streams.end(), [&](const auto& entry) {
                const auto& s = *entry.second;
                return s.answering && !s.providing && !s.steps.empty() && !c.closing;
            });
            if (!more) break;
        }
        // A Close step ends the connection only once nghttp2 has nothing left to send and the
        // socket has taken every byte.
        if (c.closing && c.out_pos == c.out.size() && nghttp2_session_want_write(c.session) == 0) c.dead = true;
    }

    void send(Conn& c) {
        while (!c.dead) {
            // Asks nghttp2 for the next chunk only after the previous one is fully written. A
            // return of 0 means nothing is queued.
            if (c.out_pos == c.out.size()) {
                const uint8_t* data = nullptr;
                const ssize_t n = nghttp2_session_mem_send(c.session, &data);
                if (n <= 0) {
                    if (n < 0) c.dead = true;
                    return;
                }
                // Copied because nghttp2's pointer stays valid only until the next call into the
                // session.
                c.out.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
                c.out_pos = 0;
            }
            const ssize_t w = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
            if (w < 0) {
                // The socket is full; POLLOUT on the next round resumes from out_pos.
                if (errno == EAGAIN || errno == EINTR) return;
                c.dead = true;
                return;
            }
            c.out_pos += static_cast<std::size_t>(w);
        }
    }

    // Submits the stream's next steps up to the first that must wait.
    static void pump(Conn& c, int32_t id, StreamState& s) {
        while (s.answering && !s.providing && !s.steps.empty() && !c.closing) {
            auto& step = s.steps.front();
            switch (step.kind) {
                case H2Reply::Step::Kind::Headers: {
                    std::vector<nghttp2_nv> nva;
                    for (const auto& [n, v] : step.fields) nva.push_back(nv(n, v));
                    nghttp2_submit_headers(c.session, step.end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE,
                                           id, nullptr, nva.data(), nva.size(), nullptr);
                    s.steps.pop_front();
                    break;
                }
                case H2Reply::Step::Kind::Data:
                case H2Reply::Step::Kind::Endless: {
                    nghttp2_data_provider provider{};
                    // read_data gets the stream back through this pointer and reads the front
                    // step's bytes.
                    provider.source.ptr = &s;
                    provider.read_callback = read_data;
                    s.providing = true;
                    s.offset = 0;
                    nghttp2_submit_data(c.session, step.end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, id,
                                        &provider);
                    // Stops here: later steps wait until read_data hands out the last byte and
                    // clears providing.
                    return;
                }
                case H2Reply::Step::Kind::Reset:
                    nghttp2_submit_rst_stream(c.session, NGHTTP2_FLAG_NONE, id, step.error_code);
                    s.steps.pop_front();
                    break;
                case H2Reply::Step::Kind::GoAway:
                    // Client streams have odd ids rising by 2, so id - 2 is the client's previous
                    // stream. For stream 5 the GOAWAY names 3, and for stream 1 it names 0.
                    nghttp2_submit_goaway(c.session, NGHTTP2_FLAG_NONE,
                                          step.last_stream_id == H2Reply::kStreamBeforeThisCall ? std::max(0, id - 2)
                                                                                                : step.last_stream_id,
                                          step.error_code, nullptr, 0);
                    s.steps.pop_front();
                    break;
                case H2Reply::Step::Kind::Close:
                    // What was submitted before still goes out.
                    s.steps.pop_front();
                    // Steps after Close stay queued but never run, because the loop condition
                    // checks closing.
                    c.closing = true;
                    break;
            }
        }
    }

    static ssize_t read_data(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void*) {
        auto& s = *static_cast<StreamState*>(source->ptr);
        auto& step = s.steps.front();
        // Copies up to the buffer size, starting where the previous call left off.
        std::size_t n = std::min(length, step.bytes.size() - s.offset);
        std::memcpy(buf, step.bytes.data() + s.offset, n);
        s.offset += n;
        if (step.kind == H2Reply::Step::Kind::Endless) {
            // Once the first bytes run out, the rest of every buffer is filled with 'x' and EOF is
            // never set, so the stream never ends on its own.
            std::memset(buf + n, 'x', length - n);
            return static_cast<ssize_t>(length);
        }
        // The last byte has been handed out. EOF lets nghttp2 add END_STREAM if the step asked for
        // it, and clearing providing lets pump() go on to the next step.
        if (s.offset == step.bytes.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            s.steps.pop_front();
            s.providing = false;
        }
        return static_cast<ssize_t>(n);
    }

    static Conn& conn_of(void* user_data) { return *static_cast<Conn*>(user_data); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // Only a request's opening HEADERS creates a stream record; trailers find it already
        // there.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            conn_of(user_data).streams.emplace(frame->hd.stream_id, std::make_unique<StreamState>());
        }
        return 0;
    }

    static StreamState* stream(void* user_data, int32_t id) {
        auto& streams = conn_of(user_data).streams;
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user_data) {
        // Header fields are recorded only until the call is answered, in arrival order and with
        // duplicates kept.
        if (auto* s = stream(user_data, frame->hd.stream_id); s != nullptr && !s->answering) {
            std::string n(reinterpret_cast<const char*>(name), namelen);
            std::string v(reinterpret_cast<const char*>(value), valuelen);
            if (n == ":path") s->call.path = v;
            s->call.headers.emplace_back(std::move(n), std::move(v));
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                             void* user_data) {
        if (auto* s = stream(user_data, id); s != nullptr && !s->answering) {
            s->call.body.append(reinterpret_cast<const char*>(data), len);
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // Only a HEADERS or DATA frame that ends the request stream triggers the answer, because
        // the request is complete at that point.
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        auto* s = stream(user_data, frame->hd.stream_id);
        if (s == nullptr || s->answering) return 0;
        auto& c = conn_of(user_data);
        auto reply = c.owner->script.answer(s->call);
        s->steps.assign(reply.steps.begin(), reply.steps.end());
        s->answering = true;
        return 0;
    }

    static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user_data) {
        // Drops the stream's record along with any reply steps it had not yet sent.
        conn_of(user_data).streams.erase(id);
        return 0;
    }
};

FakeH2Server::FakeH2Server(std::uint16_t port) : impl_(std::make_unique<Impl>()) { impl_->listen_on(port); }

FakeH2Server::~FakeH2Server() { impl_->shut(); }

std::uint16_t FakeH2Server::port() const { return impl_->port; }

std::string FakeH2Server::url() const { return loopback_url(impl_->port); }

void FakeH2Server::script(H2Reply reply) { impl_->script.queue(std::move(reply)); }

void FakeH2Server::set_handler(Handler handler) { impl_->script.set_handler(std::move(handler)); }

std::vector<H2Call> FakeH2Server::calls() const { return impl_->script.calls(); }

std::size_t FakeH2Server::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

// Counts connections accepted since construction, including those before a stop(). Returns false
// if n is not reached within the timeout.
bool FakeH2Server::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->accepted_cv.wait_for(lock, timeout, [&] { return impl_->accepted >= n; });
}

// Closes every connection, but keeps the port number for start().
void FakeH2Server::stop() { impl_->shut(); }

void FakeH2Server::start() {
    // Does nothing while the server is running. After stop() it listens again on the port it had,
    // even one picked when 0 was asked.
    if (impl_->listen_fd < 0) impl_->listen_on(impl_->port);
}

}  // namespace tarvik::testing
