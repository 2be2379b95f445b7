#pragma once
// The golden Sui vectors and helpers to read their fields.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "sui/encoding/object_id.hpp"
#include "support/fixtures.hpp"

namespace sui::testing {

using Json = nlohmann::ordered_json;

inline const Json& vectors() { return tarvik::testing::load_json_fixture("sui/sui.json"); }

inline std::vector<uint8_t> hex(const Json& v) { return tarvik::hex_decode(v.get<std::string>()).value(); }

inline ObjectID object_id(const Json& v) { return ObjectID::parse(v.get<std::string>()).value(); }

inline uint64_t u64(const Json& v) { return std::stoull(v.get<std::string>()); }

inline const Json& key_named(const std::string& name) { return tarvik::testing::named_entry(vectors()["keys"], name); }

}  // namespace sui::testing
