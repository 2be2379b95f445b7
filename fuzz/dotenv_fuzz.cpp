// The .env loader on arbitrary file text, against an in-memory environment.

#include <map>
#include <optional>
#include <string>

#include "fuzz/check.hpp"
#include "src/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Variables already set must survive whatever the file says.
    const std::map<std::string, std::string> preset = {{"HOME", "/root"}, {"SUI_RPC_URL", "http://127.0.0.1:9000"}};
    std::map<std::string, std::string> env = preset;
    std::map<std::string, int> writes;
    const tarvik::DotenvEnv access{
        .get = [&](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        .set =
            [&](const std::string& name, const std::string& value) {
                FUZZ_CHECK(!env.contains(name));
                FUZZ_CHECK(!name.empty());
                FUZZ_CHECK(value.find('\0') == std::string::npos);
                ++writes[name];
                env[name] = value;
            },
    };
    tarvik::apply_dotenv_text(tarvik::fuzz::as_text(data, size), access);
    for (const auto& [name, value] : preset) FUZZ_CHECK(env.at(name) == value);
    return 0;
}
