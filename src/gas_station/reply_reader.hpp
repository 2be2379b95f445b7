#pragma once
// What a unary gRPC reply says, read from its HTTP/2 parts as they arrive:
// either the first message's bytes or the status the call fails with. Knows
// nothing of sockets, so every reply shape can be fed to it directly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/gas_station/status.hpp"

namespace tarvik::gas_station {

// Reply messages larger than this are refused.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// Each block of reply headers or trailers, counted as HTTP/2 counts a header
// list (name, value and 32 bytes per field); also advertised to the peer.
inline constexpr std::size_t kMaxHeaderListBytes = 16 * 1024;

class ReplyReader {
public:
    // One field of the current header block: the response headers first, then the trailers.
    void header(std::string_view name, std::string_view value);
    // The end of a header block; `end_stream` when the reply ends with it.
    void headers_end(bool end_stream);
    void data(std::string_view bytes);
    // The reply ended with a DATA frame.
    void end_stream();
    // Ends the call with `status` unless the reply already decided it.
    void fail(Status status);

    bool done() const { return outcome_.has_value(); }
    // The first message's bytes, or the status; only once done(), and only once.
    std::expected<std::string, Status> take();

private:
    struct Block {
        std::size_t bytes = 0;
        std::optional<std::string> status;  // ":status"
        std::optional<std::string> grpc_status;
        std::optional<std::string> grpc_message;
        std::optional<std::string> grpc_encoding;
    };

    void finish();
    void succeed();
    // A framing fault of the body: fails the call, or waits for the end
    // while the body is only tentatively gRPC.
    void body_fault(Status status);

    enum class Phase { Headers, Body, Trailers };
    Phase phase_ = Phase::Headers;
    Block block_;  // the block being read
    Block headers_;
    Block trailers_;
    int http_status_ = 0;
    // A reply that is not HTTP 200 and names no grpc-status in its headers
    // may be a proxy's page: its body is read as gRPC, but only trailers with
    // a grpc-status make its first fault count. Nothing more is read after it.
    bool tentative_body_ = false;
    std::optional<Status> body_fault_;

    std::string prefix_;                  // up to five bytes: flag and length
    std::optional<std::uint32_t> length_;  // the first message's, once its prefix is in
    std::string message_;
    bool message_complete_ = false;

    std::optional<std::expected<std::string, Status>> outcome_;
};

// The gRPC code an HTTP/2 error code stands for when a stream or connection ends with it.
Code code_of_http2_error(std::uint32_t error_code);
// "CANCEL", "PROTOCOL_ERROR", ...; an unknown code in hexadecimal.
std::string http2_error_name(std::uint32_t error_code);

}  // namespace tarvik::gas_station
