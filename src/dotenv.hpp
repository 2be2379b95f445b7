#pragma once
// Loads a .env file into the process environment, silently.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// How much one file may set, names and values together, and in how many
// assignments; a line may not be longer either. Far past any real file: past
// them loading stops as at a malformed line, so a runaway file cannot fill memory.
inline constexpr std::size_t kDotenvMaxBytes = std::size_t{16} << 20;
inline constexpr std::size_t kDotenvMaxAssignments = 16384;

// Looks for ".env" from the working directory up to the root and loads the first found.
void load_dotenv();

// The same search, starting from `dir` instead of the working directory.
void load_dotenv_from(const std::filesystem::path& dir);

// The environment as the loader sees it; the loader itself decides never to overwrite.
struct DotenvEnv {
    std::function<std::optional<std::string>(const std::string& name)> get;
    std::function<void(const std::string& name, const std::string& value)> set;
};

// Applies the assignments of a .env file's text in order and stops at the first
// malformed line, keeping what earlier lines set. Returns false when it stopped early.
bool apply_dotenv_text(std::string_view text, const DotenvEnv& env);

// The same, reading the file from `fd` `chunk` bytes at a time: it never holds
// more of the file than the line in hand, and reads no further than it parses.
// A read error stops it as a malformed line would.
bool apply_dotenv_file(int fd, const DotenvEnv& env, std::size_t chunk = std::size_t{64} << 10);

}  // namespace tarvik
