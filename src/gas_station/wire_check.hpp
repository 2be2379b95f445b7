#pragma once
// Checks a reply's protobuf bytes before they are parsed, so a bad reply is
// refused with a text that names the message, the field and the reason.

#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

namespace tarvik::gas_station {

// Nothing when `bytes` decode as a `message`; otherwise the decoder's text,
// e.g. "failed to decode Protobuf message: SponsorResponse.gas_coin_used:
// invalid wire type: Varint (expected LengthDelimited)".
std::optional<std::string> check_wire(const google::protobuf::Descriptor& message, std::string_view bytes);

}  // namespace tarvik::gas_station
