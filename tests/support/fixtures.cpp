/*
 * Reads fixture files by their path under the TARVIK_FIXTURES folder, as raw text or bytes. JSON
 * fixtures are parsed into a cache that every caller shares for the life of the program.
 * named_entry picks one object out of a parsed array by its "name" member.
 */
#include "support/fixtures.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tarvik::testing {

std::string read_fixture(std::string_view relative_path) {
    const std::string path = std::string(TARVIK_FIXTURES) + "/" + std::string(relative_path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read fixture " + path);
    // Binary mode and the stream iterators keep every byte as stored, including newlines and NUL
    // bytes.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> read_fixture_bytes(std::string_view relative_path) {
    const std::string text = read_fixture(relative_path);
    return {text.begin(), text.end()};
}

const nlohmann::ordered_json& load_json_fixture(std::string_view relative_path) {
    // Fake peers may load fixtures from their own threads.
    static std::mutex mutex;
    static std::map<std::string, nlohmann::ordered_json, std::less<>> loaded;
    std::lock_guard lock(mutex);
    // std::less<> lets the string_view key be looked up without building a std::string. Entries
    // are never erased, so each returned reference stays valid.
    if (auto it = loaded.find(relative_path); it != loaded.end()) return it->second;
    // If parse throws on malformed JSON, nothing is cached, so a later call reads and parses the
    // file again.
    auto doc = nlohmann::ordered_json::parse(read_fixture(relative_path));
    return loaded.emplace(std::string(relative_path), std::move(doc)).first->second;
}

const nlohmann::ordered_json& named_entry(const nlohmann::ordered_json& list, std::string_view name) {
    for (const auto& entry : list) {
        // Entries that are not objects are skipped, and when names repeat the first match wins.
        if (entry.is_object() && entry.value("name", "") == name) return entry;
    }
    throw std::runtime_error("no entry named " + std::string(name));
}

}  // namespace tarvik::testing
