#pragma once
// Typed reading of whole values for RpcClient::send. The readers, their
// field tables and their messages ("missing field `slot`", "invalid type:
// null, expected struct UiAccount") are the common JSON kit's.

#include "common/json.hpp"

namespace brevane::json {

using namespace tarvik::json;

// Specialised next to each type that has a reader.
template <class T>
tarvik::Result<T> from_value(const Value& value);

}  // namespace brevane::json
