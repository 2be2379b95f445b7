#pragma once
// A map standing in for the process environment in .env tests.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/dotenv.hpp"

namespace tarvik::testing {

using Vars = std::map<std::string, std::string>;

// A DotenvEnv over `env`.
inline DotenvEnv access(Vars& env) {
    return DotenvEnv{
        .get = [&env](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        .set = [&env](const std::string& name, const std::string& value) { env[name] = value; },
    };
}

// Applies `text` to a copy of `before`; the fake environment behaves like the real one.
inline std::pair<Vars, bool> apply_to(std::string_view text, Vars before = {}) {
    Vars env = std::move(before);
    const bool complete = apply_dotenv_text(text, access(env));
    return {env, complete};
}

}  // namespace tarvik::testing
