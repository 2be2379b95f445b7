#pragma once
// The golden Sui vectors, loaded once, and helpers to read their fields.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "sui/object_id.hpp"

namespace sui::testing {

inline const nlohmann::json& vectors() {
    static const nlohmann::json doc = [] {
        std::ifstream in(std::string(TARVIK_FIXTURES) + "/sui/sui.json");
        return nlohmann::json::parse(in);
    }();
    return doc;
}

inline std::vector<uint8_t> hex(const nlohmann::json& v) { return tarvik::hex_decode(v.get<std::string>()).value(); }

inline ObjectID object_id(const nlohmann::json& v) { return ObjectID::parse(v.get<std::string>()).value(); }

inline uint64_t u64(const nlohmann::json& v) { return std::stoull(v.get<std::string>()); }

inline const nlohmann::json& key_named(const std::string& name) {
    for (const auto& k : vectors()["keys"]) {
        if (k["name"] == name) return k;
    }
    throw std::runtime_error("no key " + name);
}

}  // namespace sui::testing
