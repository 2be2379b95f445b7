/*
 * Serves scripted HTTP/1.1 replies on loopback: the listener hands each accepted socket to
 * serve(), which loops reading one request at a time with read_request, asks script_ for the reply
 * and writes it, possibly delayed, encoded, cut short, reset, streamed or raw. The request reader
 * handles Expect: 100-continue, chunked bodies with trailers and content-length bodies. The body
 * encoders build valid gzip, zlib and brotli streams from stored blocks, while brotli_zeros drives
 * the real brotli encoder. stop() raises stopping_ under mutex_ and wakes any pending delay before
 * stopping the listener; restart() lowers the flag and listens on the same port again.
 */
#include "support/fake_http.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

#include <brotli/encode.h>
#include <fmt/format.h>

namespace tarvik::testing {
namespace {

// ASCII-only and locale-independent, so header names fold the same way everywhere.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Also strips a trailing carriage return from the end, in case one is left on a line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Bitwise reflected CRC-32 as the gzip trailer needs; `0u - (crc & 1u)` is all ones only when the
// low bit is set, so the polynomial is XORed in without a branch.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reducing modulo 65521 on every byte keeps a and b small, so nothing overflows; empty input
// yields 1 (b = 0, a = 1).
std::uint32_t adler32(std::string_view data) {
    std::uint32_t a = 1, b = 0;
    for (const char c : data) {
        a = (a + static_cast<unsigned char>(c)) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

// Low byte first: 0x1234 with bytes = 2 appends 0x34, then 0x12.
void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate made of stored blocks only.
std::string deflate_stored(std::string_view data) {
    std::string out;
    // A do-while, so empty input still yields one final empty stored block and a valid stream.
    do {
        const std::size_t n = std::min<std::size_t>(data.size(), 65535);
        // Header byte: final bit set only on the last block, block type stored; LEN and NLEN
        // follow little-endian. For 70000 bytes: a block of 65535 (header 0), then one of 4465
        // (header 1).
        out += static_cast<char>(n == data.size() ? 1 : 0);
        put_le(out, static_cast<std::uint32_t>(n), 2);
        put_le(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
        out.append(data.substr(0, n));
        data.remove_prefix(n);
    } while (!data.empty());
    return out;
}

// Brotli made of uncompressed meta-blocks and an empty last one.
std::string brotli_stored(std::string_view data) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs `count` bits least-significant first into acc and emits whole bytes as they fill.
    auto put = [&](std::uint32_t value, int count) {
        acc |= value << bits;
        bits += count;
        while (bits >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto flush = [&] {
        if (bits > 0) put(0, 8 - bits);
    };
    put(0, 1);  // window of 16 bits
    while (!data.empty()) {
        // Sixteen length bits hold n - 1, so a meta-block carries at most 65536 bytes.
        const std::size_t n = std::min<std::size_t>(data.size(), 65536);
        put(0, 1);  // not last
        put(0, 2);  // four nibbles of length
        put(static_cast<std::uint32_t>(n - 1), 16);
        put(1, 1);  // uncompressed
        // Uncompressed bytes must start on a byte boundary, so the partial byte is padded with
        // zeros first.
        flush();
        out.append(data.substr(0, n));
        data.remove_prefix(n);
    }
    // With empty input only the window bit and this last-and-empty pair are written, still a valid
    // stream.
    put(1, 1);  // last
    put(1, 1);  // and empty
    flush();
    return out;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial
        // sends and EINTR are retried.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads more bytes into buf; false on end of stream or error.
bool read_more(int fd, std::string& buf) {
    std::array<char, 16384> chunk;
    for (;;) {
        // One successful recv is enough; callers loop until they have what they need.
        ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }
}

bool read_until(int fd, std::string& buf, std::size_t need) {
    while (buf.size() < need) {
        if (!read_more(fd, buf)) return false;
    }
    return true;
}

// Position just after the line that starts at `from`, reading as needed.
std::optional<std::size_t> read_line(int fd, std::string& buf, std::size_t from) {
    for (;;) {
        auto eol = buf.find("\r\n", from);
        if (eol != std::string::npos) return eol + 2;
        // Gives up after 64 KiB past `from` with no CRLF, or when the peer stops sending.
        if (buf.size() - from > 65536 || !read_more(fd, buf)) return std::nullopt;
    }
}

// Cap on buffered bytes while looking for the blank line that ends the head.
constexpr std::size_t kMaxHead = 1 << 20;

// Reads one request from the connection; nullopt when the peer closed or sent junk.
std::optional<FakeRequest> read_request(int fd, std::string& buf) {
    std::size_t head_end;
    for (;;) {
        head_end = buf.find("\r\n\r\n");
        if (head_end != std::string::npos) break;
        if (buf.size() > kMaxHead || !read_more(fd, buf)) return std::nullopt;
    }
    FakeRequest req;
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // The target lies between the first and last space; a line with a single space has sp1 == sp2
    // and is rejected.
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        auto colon = line.find(':');
        // Lines without a colon are skipped rather than failing the request.
        if (colon == std::string_view::npos) continue;
        req.headers.emplace_back(to_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    // Bytes after the head stay in buf for the body or a pipelined next request, since serve keeps
    // buf across requests.
    buf.erase(0, head_end + 4);

    // Sent before reading the body so a client waiting for it goes on to send.
    if (auto expect = req.header("expect"); expect && to_lower(*expect) == "100-continue") {
        if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    auto te = req.header("transfer-encoding");
    // Chunked framing wins over any content-length also present.
    if (te && to_lower(*te).find("chunked") != std::string::npos) {
        for (;;) {
            auto after_size = read_line(fd, buf, 0);
            if (!after_size) return std::nullopt;
            std::size_t size = 0;
            try {
                // stoul stops at the first non-hex character, so a size like "1a;ext" parses as
                // 26; an empty size line throws and ends the connection.
                size = std::stoul(buf.substr(0, *after_size - 2), nullptr, 16);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            buf.erase(0, *after_size);
            if (size == 0) {
                // Trailer lines up to the empty one.
                for (;;) {
                    auto after = read_line(fd, buf, 0);
                    if (!after) return std::nullopt;
                    // A position of 2 means the line was a bare CRLF, the end of the trailers.
                    bool empty = *after == 2;
                    buf.erase(0, *after);
                    if (empty) break;
                }
                break;
            }
            // Waits for the chunk data plus its closing CRLF, both dropped afterwards.
            if (!read_until(fd, buf, size + 2)) return std::nullopt;
            req.body.append(buf, 0, size);
            buf.erase(0, size + 2);
        }
    } else if (auto cl = req.header("content-length")) {
        std::size_t size = 0;
        try {
            size = std::stoul(*cl);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!read_until(fd, buf, size)) return std::nullopt;
        req.body = buf.substr(0, size);
        buf.erase(0, size);
    }
    return req;
}

// Closing the socket afterwards sends a reset instead of an orderly end of stream.
void reset_connection(int fd) {
    linger abort{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Compares lowered names, so `name` must be given in lower case.
bool has_header(const http::Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (to_lower(h.first) == name) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    // Stored names are lowered, so lowering `name` makes the lookup case-insensitive.
    const std::string wanted = to_lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

BodyStream repeated_body(char fill, std::optional<std::size_t> total) {
    // `sent` lives in the mutable lambda; with total = 100000 it yields 65536, then 34464, then
    // false.
    return [fill, total, sent = std::size_t{0}](std::string& chunk) mutable {
        constexpr std::size_t kPiece = 64 * 1024;
        const std::size_t n = total ? std::min(kPiece, *total - sent) : kPiece;
        if (n == 0) return false;
        chunk.assign(n, fill);
        sent += n;
        return true;
    };
}

std::string encode_body(std::string_view body, ContentCoding coding) {
    switch (coding) {
        case ContentCoding::None: return std::string(body);
        case ContentCoding::Gzip: {
            // The fixed ten-byte gzip header, then stored deflate, then CRC-32 and size modulo
            // 2^32, both little-endian.
            std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
            out += deflate_stored(body);
            put_le(out, crc32(body), 4);
            put_le(out, static_cast<std::uint32_t>(body.size()), 4);
            return out;
        }
        case ContentCoding::Deflate: {
            std::string out("\x78\x01", 2);
            out += deflate_stored(body);
            const std::uint32_t a = adler32(body);
            // Unlike gzip's trailer, zlib's Adler-32 trailer is big-endian.
            for (int i = 3; i >= 0; --i) out += static_cast<char>((a >> (8 * i)) & 0xFF);
            return out;
        }
        case ContentCoding::Brotli: return brotli_stored(body);
    }
    // Reached only for a value outside the enum.
    return std::string(body);
}

std::string brotli_zeros(std::size_t size) {
    std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!state) throw std::runtime_error("brotli: out of memory");
    // Quality 5 with a large window packs gigabytes of zeros into a few kilobytes in seconds.
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, 24);
    // The same 1 MiB of zeros is fed again and again until `size` bytes have gone in.
    const std::string zeros(std::size_t{1} << 20, '\0');
    std::string out;
    std::size_t fed = 0;
    for (;;) {
        const bool last = fed >= size;
        // Once everything is fed, each round passes no input and asks the encoder to finish.
        std::size_t avail_in = last ? 0 : std::min(zeros.size(), size - fed);
        fed += avail_in;
        // Reset each round because the encoder advances next_in through the buffer.
        const auto* next_in = reinterpret_cast<const uint8_t*>(zeros.data());
        do {
            uint8_t buf[16384];
            std::size_t avail_out = sizeof buf;
            uint8_t* next_out = buf;
            if (!BrotliEncoderCompressStream(state.get(), last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                             &avail_in, &next_in, &avail_out, &next_out, nullptr)) {
                throw std::runtime_error("brotli: compression failed");
            }
            out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state.get()));
        // Otherwise loops and calls FINISH again until the encoder reports done; size 0 finishes
        // on the first round.
        if (last && BrotliEncoderIsFinished(state.get())) return out;
    }
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Handler{}) {}

// Unscripted requests without a handler get 404. listener_ is the last member, so it starts only
// after script_ and the stop state exist.
FakeHttpServer::FakeHttpServer(Handler handler)
    : script_(FakeReply{.status = 404, .body = "no reply scripted"}, std::move(handler)),
      listener_([this](int fd) { serve(fd); }) {
    listener_.start();
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::url(std::string_view path) const { return loopback_url(port()) + std::string(path); }

// True when the full delay passed; the predicate also catches a stop() that came before the wait
// began.
bool FakeHttpServer::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeHttpServer::serve(int fd) {
    std::string buf;
    for (;;) {
        auto request = read_request(fd, buf);
        if (!request) break;
        FakeReply reply = script_.answer(*request);
        // A delay cut short by stop() closes the connection without replying.
        if (reply.delay.count() > 0 && !wait(reply.delay)) break;
        if (reply.drop == Drop::BeforeReply) break;
        if (reply.raw) {
            send_all(fd, *reply.raw);
            break;
        }

        std::string body = encode_body(reply.body, reply.coding);
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                       http::reason_phrase(reply.status).value_or("Unknown"));
        for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
        if (reply.coding != ContentCoding::None) {
            // Indexed in enum order; slot 0 is never used because None adds no header.
            constexpr std::string_view names[] = {"", "gzip", "deflate", "br"};
            head += fmt::format("content-encoding: {}\r\n", names[static_cast<int>(reply.coding)]);
        }
        // HEAD, 204 and 304 send the head only, though content-length still gives the size of the
        // unsent body.
        const bool no_body = request->method == "HEAD" || reply.status == 204 || reply.status == 304;
        // Not added for 204 or for streamed replies; a streamed body ends when the connection
        // closes.
        if (!has_header(reply.headers, "content-length") && !has_header(reply.headers, "transfer-encoding") &&
            reply.status != 204 && !reply.stream) {
            head += fmt::format("content-length: {}\r\n", body.size());
        }
        head += "\r\n";
        if (reply.drop != Drop::None) {
            send_all(fd, head + body.substr(0, body.size() / 2));
            // The stall ends when stop() wakes wait(), or after an hour.
            if (reply.drop == Drop::StallMidBody) wait(std::chrono::hours(1));
            if (reply.drop == Drop::ResetMidBody) reset_connection(fd);
            break;
        }
        if (reply.stream) {
            bool sending = send_all(fd, head + body);
            for (std::string chunk; sending && reply.stream(chunk);) sending = send_all(fd, chunk);
            break;
        }
        if (!send_all(fd, no_body ? head : head + body)) break;
        // The connection stays open for the next request unless the request or the reply asks to
        // close it.
        auto conn = request->header("connection");
        bool close = conn && to_lower(*conn) == "close";
        for (const auto& [name, value] : reply.headers) {
            close = close || (to_lower(name) == "connection" && to_lower(value) == "close");
        }
        if (close) break;
    }
}

void FakeHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    listener_.stop();
}

void FakeHttpServer::restart() {
    // Recorded requests and queued replies in script_ are kept; only the listener restarts, on the
    // port it had.
    stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    listener_.start(port());
}

}  // namespace tarvik::testing
