#include "src/gas_station/status.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace tarvik::gas_station {
namespace {

// The message as a double-quoted string: quotes, backslashes and control
// characters escaped, so a peer's text cannot break a log line.
std::string quoted(const std::string& message) {
    const std::string s = decode_utf8_lossy(message);
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto seq = read_utf8_sequence(std::string_view(s).substr(i));
        const char32_t cp = seq.code_point;
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(s, i, seq.length);
                }
        }
        i += seq.length;
    }
    out += '"';
    return out;
}

}  // namespace

const char* description(Code code) {
    switch (code) {
        case Code::Ok: return "The operation completed successfully";
        case Code::Cancelled: return "The operation was cancelled";
        case Code::Unknown: return "Unknown error";
        case Code::InvalidArgument: return "Client specified an invalid argument";
        case Code::DeadlineExceeded: return "Deadline expired before operation could complete";
        case Code::NotFound: return "Some requested entity was not found";
        case Code::AlreadyExists: return "Some entity that we attempted to create already exists";
        case Code::PermissionDenied:
            return "The caller does not have permission to execute the specified operation";
        case Code::ResourceExhausted: return "Some resource has been exhausted";
        case Code::FailedPrecondition: return "The system is not in a state required for the operation's execution";
        case Code::Aborted: return "The operation was aborted";
        case Code::OutOfRange: return "Operation was attempted past the valid range";
        case Code::Unimplemented: return "Operation is not implemented or not supported";
        case Code::Internal: return "Internal error";
        case Code::Unavailable: return "The service is currently unavailable";
        case Code::DataLoss: return "Unrecoverable data loss or corruption";
        case Code::Unauthenticated: return "The request does not have valid authentication credentials";
    }
    return "Unknown error";
}

std::string Status::text() const {
    std::string out = fmt::format("code: '{}'", description(code));
    if (!message.empty()) out += ", message: " + quoted(message);
    if (source) out += ", source: " + *source;
    return out;
}

}  // namespace tarvik::gas_station
