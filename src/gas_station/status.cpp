/*
 * Gives each gRPC code a fixed English description, and builds a Status's text from that
 * description, the quoted message and any source. Status::text() is the only caller here of
 * description(), so a status's text always opens with the same sentence for the same code.
 */
#include "src/gas_station/status.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace tarvik::gas_station {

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
    // A Code made by casting a number outside the enumerators matches no case and falls through to
    // here, so it reads the same as Code::Unknown.
    return "Unknown error";
}

std::string Status::text() const {
    // For example, Code::Unavailable with an empty message and no source gives just "code: 'The
    // service is currently unavailable'".
    std::string out = fmt::format("code: '{}'", description(code));
    if (!message.empty()) out += ", message: " + debug_quoted(message);
    if (source) out += ", source: " + *source;
    return out;
}

}  // namespace tarvik::gas_station
