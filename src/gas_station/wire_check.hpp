#pragma once
// Checks a reply's protobuf bytes before they are parsed, so a bad reply is
// refused with a text that names the message, the field and the reason.

#include <expected>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

namespace tarvik::gas_station {

// The fields of `bytes` that `message` knows, in the order they came with
// keys, lengths and varints in their shortest form, when all of `bytes`
// decodes as a `message` (unknown fields are skipped and left out);
// otherwise the decoder's text, e.g. "failed to decode Protobuf message:
// SponsorResponse.gas_coin_used: invalid wire type: Varint (expected LengthDelimited)".
std::expected<std::string, std::string> known_fields(const google::protobuf::Descriptor& message,
                                                     std::string_view bytes);

}  // namespace tarvik::gas_station
