#pragma once
// The outcome of a failed gas station call, and its text form for errors and logs.

#include <optional>
#include <string>

#include "common/error.hpp"

namespace tarvik::gas_station {

enum class Code : int {
    Ok = 0,
    Cancelled = 1,
    Unknown = 2,
    InvalidArgument = 3,
    DeadlineExceeded = 4,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    ResourceExhausted = 8,
    FailedPrecondition = 9,
    Aborted = 10,
    OutOfRange = 11,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    DataLoss = 15,
    Unauthenticated = 16,
};

// "Internal error", "The service is currently unavailable", ...; a number
// outside the table reads as Unknown.
const char* description(Code code);

struct Status {
    Code code = Code::Unknown;
    std::string message;
    std::optional<std::string> source;  // the underlying error, where there is one

    // "code: '<description>'", then ", message: \"...\"" when the message is
    // not empty, then ", source: ..." when there is a source.
    std::string text() const;
    Error to_error() const { return Error(text()); }
};

}  // namespace tarvik::gas_station
