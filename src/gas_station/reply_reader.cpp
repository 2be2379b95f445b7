/*
 * ReplyReader turns the events of one HTTP/2 reply stream into the call's result. The connection
 * feeds it header() per field, headers_end() after each header block, data() per DATA chunk and
 * end_stream(). The first block carries the HTTP status and grpc-encoding and may settle a
 * trailers-only reply; any later block is kept as trailers. DATA is read as a 5-byte prefix, a
 * flag byte and a big-endian length, followed by the one message. Every entry point returns at
 * once when done(); finish() weighs trailer status, HTTP status, body faults and the message in
 * that order, and take() moves out the outcome.
 */
#include "src/gas_station/reply_reader.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "common/decimal.hpp"
#include "common/hex.hpp"

namespace tarvik::gas_station {
namespace {

// "0" to "16" as written, without a sign or leading zeros; anything else is
// a code this client does not know.
Code parse_code(std::string_view text) {
    // "7" gives 7 and "16" gives 16, while "17", "07" and "100" all become Unknown.
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return Code::Unknown;
    const auto n = parse_u64_decimal(text, PlusSign::Refused);
    return n && *n <= 16 ? static_cast<Code>(*n) : Code::Unknown;
}

// A '%' without two hex digits after it stands for itself.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test needs two bytes after '%': in "a%20b" the "%20" becomes a blank, while "%z" or
        // a trailing "%" is copied as is.
        if (text[i] == '%' && i + 2 < text.size()) {
            if (const auto byte = hex_decode(text.substr(i + 1, 2))) {
                out += static_cast<char>(byte->front());
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Status status_of(const std::string& grpc_status, const std::optional<std::string>& grpc_message) {
    // A missing grpc-message gives an empty message, not an error.
    return Status{parse_code(grpc_status), grpc_message ? percent_decode(*grpc_message) : std::string(), std::nullopt};
}

Code code_of_http_status(int status) {
    switch (status) {
        case 400: return Code::Internal;
        case 401: return Code::Unauthenticated;
        case 403: return Code::PermissionDenied;
        case 404: return Code::Unimplemented;
        case 429:
        case 502:
        case 503:
        case 504: return Code::Unavailable;
        default: return Code::Unknown;
    }
}

int parse_http_status(const std::optional<std::string>& text) {
    // A missing or malformed status gives 0, which never equals 200 and maps to Unknown.
    if (!text || text->size() != 3) return 0;
    const auto n = parse_u64_decimal(*text, PlusSign::Refused);
    return n ? static_cast<int>(*n) : 0;
}

}  // namespace

void ReplyReader::header(std::string_view name, std::string_view value) {
    if (done()) return;
    // Each field costs its name, its value and 32 bytes, the way HTTP/2 sizes a header list; the
    // sum restarts with each block.
    block_.bytes += name.size() + value.size() + 32;
    if (block_.bytes > kMaxHeaderListBytes) {
        fail({Code::Internal, fmt::format("reply header list larger than {} bytes", kMaxHeaderListBytes), {}});
        return;
    }
    // Only what decides the call is kept; a repeated field keeps its first value.
    auto keep = [&](std::optional<std::string>& slot) {
        if (!slot) slot = std::string(value);
    };
    if (name == ":status") keep(block_.status);
    else if (name == "grpc-status") keep(block_.grpc_status);
    else if (name == "grpc-message") keep(block_.grpc_message);
    else if (name == "grpc-encoding") keep(block_.grpc_encoding);
}

void ReplyReader::headers_end(bool end_stream) {
    if (done()) return;
    // Resetting block_ lets the next block start from zero bytes and empty slots.
    Block block = std::move(block_);
    block_ = {};
    // Once the first real block is accepted, every later block is treated as trailers, and a
    // second one replaces the first.
    if (phase_ != Phase::Headers) {
        trailers_ = std::move(block);
        phase_ = Phase::Trailers;
        if (end_stream) finish();
        return;
    }

    const int status = parse_http_status(block.status);
    // An informational reply comes before the real one.
    if (status >= 100 && status < 200 && !end_stream) return;
    http_status_ = status;
    headers_ = std::move(block);
    phase_ = Phase::Body;

    if (headers_.grpc_encoding && *headers_.grpc_encoding != "identity") {
        fail({Code::Unimplemented,
              fmt::format("Content is compressed with `{}` which isn't supported", *headers_.grpc_encoding), {}});
        return;
    }
    // A trailers-only reply: its status is the whole answer.
    if (headers_.grpc_status) {
        auto s = status_of(*headers_.grpc_status, headers_.grpc_message);
        if (s.code != Code::Ok) {
            fail(std::move(s));
        } else {
            // An OK status in a trailers-only reply still means no message came.
            fail({Code::Internal, "Missing response message.", {}});
        }
        return;
    }
    // On a non-200 reply, body faults are held back so that finish() can first report the trailer
    // status or the mapped HTTP status.
    tentative_body_ = http_status_ != 200;
    if (end_stream) finish();
}

void ReplyReader::data(std::string_view bytes) {
    // DATA before the headers, after a body fault or after the first full message is ignored.
    if (done() || phase_ != Phase::Body || body_fault_ || message_complete_) return;
    if (!length_) {
        // The prefix may span chunks: with chunks of 3 and 4 bytes, the first is kept and returns,
        // and the second gives 2 bytes to the prefix and 2 to the message.
        const std::size_t take = std::min(bytes.size(), 5 - prefix_.size());
        prefix_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (prefix_.size() < 5) return;
        const auto flag = static_cast<std::uint8_t>(prefix_[0]);
        if (flag == 1) {
            body_fault({Code::Internal,
                        "protocol error: received message with compressed-flag but no grpc-encoding was specified", {}});
            return;
        }
        if (flag != 0) {
            body_fault({Code::Internal,
                        fmt::format("protocol error: received message with invalid compression flag: {} (valid flags "
                                    "are 0 and 1)",
                                    flag),
                        {}});
            return;
        }
        std::uint32_t length = 0;
        // Big-endian: bytes 00 00 01 00 give a length of 256.
        for (std::size_t i = 1; i < 5; ++i) length = (length << 8) | static_cast<std::uint8_t>(prefix_[i]);
        // Refused from the prefix alone, before a byte of the message is kept.
        if (length > kMaxReplyBytes) {
            body_fault({Code::OutOfRange,
                        fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                                    length, kMaxReplyBytes),
                        {}});
            return;
        }
        length_ = length;
        message_.reserve(length);
    }
    // A length of 0 marks the message complete at once with an empty string.
    const std::size_t take = std::min<std::size_t>(bytes.size(), *length_ - message_.size());
    message_.append(bytes.substr(0, take));
    // Whatever follows the first message is dropped unread.
    message_complete_ = message_.size() == *length_;
}

void ReplyReader::end_stream() {
    if (done()) return;
    finish();
}

void ReplyReader::body_fault(Status status) {
    if (tentative_body_) {
        body_fault_ = std::move(status);
    } else {
        fail(std::move(status));
    }
}

void ReplyReader::fail(Status status) {
    if (!done()) outcome_.emplace(std::unexpected(std::move(status)));
}

// Dereferences outcome_ without a check, so it is valid only after an outcome has been set.
std::expected<std::string, Status> ReplyReader::take() { return std::move(*outcome_); }

void ReplyReader::finish() {
    // A non-OK trailer status outranks everything; an OK one lets the body decide even when the
    // HTTP status was not 200.
    if (trailers_.grpc_status) {
        auto s = status_of(*trailers_.grpc_status, trailers_.grpc_message);
        if (s.code != Code::Ok) return fail(std::move(s));
    } else if (http_status_ != 200) {
        return fail({code_of_http_status(http_status_),
                     fmt::format("grpc-status header missing, mapped from HTTP status code {}", http_status_), {}});
    }
    if (body_fault_) return fail(std::move(*body_fault_));
    if (message_complete_) return succeed();
    // A prefix announced 10 bytes but the stream ended after 3, for example.
    if (length_) {
        return fail({Code::Internal,
                     fmt::format("reply ended inside a message: {} of {} bytes received", message_.size(), *length_),
                     {}});
    }
    if (!prefix_.empty()) return fail({Code::Internal, "reply ended inside a message's length prefix", {}});
    fail({Code::Internal, "Missing response message.", {}});
}

void ReplyReader::succeed() { outcome_.emplace(std::move(message_)); }

Code code_of_http2_error(std::uint32_t error_code) {
    // STREAM_CLOSED (0x5), FRAME_SIZE_ERROR (0x6), HTTP_1_1_REQUIRED (0xd) and any unlisted code
    // fall to Unknown.
    switch (error_code) {
        case 0x0:   // NO_ERROR
        case 0x1:   // PROTOCOL_ERROR
        case 0x2:   // INTERNAL_ERROR
        case 0x3:   // FLOW_CONTROL_ERROR
        case 0x4:   // SETTINGS_TIMEOUT
        case 0x9:   // COMPRESSION_ERROR
        case 0xa:   // CONNECT_ERROR
            return Code::Internal;
        case 0x7: return Code::Unavailable;        // REFUSED_STREAM
        case 0x8: return Code::Cancelled;          // CANCEL
        case 0xb: return Code::ResourceExhausted;  // ENHANCE_YOUR_CALM
        case 0xc: return Code::PermissionDenied;   // INADEQUATE_SECURITY
        default: return Code::Unknown;
    }
}

std::string http2_error_name(std::uint32_t error_code) {
    static constexpr const char* names[] = {
        "NO_ERROR",       "PROTOCOL_ERROR", "INTERNAL_ERROR",    "FLOW_CONTROL_ERROR",  "SETTINGS_TIMEOUT",
        "STREAM_CLOSED",  "FRAME_SIZE_ERROR", "REFUSED_STREAM",  "CANCEL",              "COMPRESSION_ERROR",
        "CONNECT_ERROR",  "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
    };
    // The table is indexed by code, so 0x7 gives "REFUSED_STREAM", while 0x1f lies past its end
    // and gives "0x1f".
    if (error_code < std::size(names)) return names[error_code];
    return fmt::format("0x{:x}", error_code);
}

}  // namespace tarvik::gas_station
