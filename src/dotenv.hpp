#pragma once
// Loads a .env file into the process environment, silently.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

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

}  // namespace tarvik
