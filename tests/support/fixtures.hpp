#pragma once
// Files under tests/fixtures, named by their path relative to that folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvik::testing {

// The whole file. Throws when it cannot be read, so that a missing fixture
// fails the test by name instead of reading as empty.
std::string read_fixture(std::string_view relative_path);
std::vector<std::uint8_t> read_fixture_bytes(std::string_view relative_path);

// The fixture parsed once per program; later calls return the same document.
const nlohmann::ordered_json& load_json_fixture(std::string_view relative_path);

// The entry of the array `list` whose "name" is `name`; throws when none is.
const nlohmann::ordered_json& named_entry(const nlohmann::ordered_json& list, std::string_view name);

}  // namespace tarvik::testing
