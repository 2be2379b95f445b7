// The .env loader on arbitrary file text, against an in-memory environment;
// read from a file in small pieces, the same text must load the same way.

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "fuzz/check.hpp"
#include "src/dotenv.hpp"

namespace {

using Vars = std::map<std::string, std::string>;

// Variables already set must survive whatever the file says.
const Vars& preset() {
    static const Vars vars = {{"HOME", "/root"}, {"SUI_RPC_URL", "http://127.0.0.1:9000"}};
    return vars;
}

tarvik::DotenvEnv access(Vars& env) {
    return tarvik::DotenvEnv{
        .get = [&env](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        .set =
            [&env](const std::string& name, const std::string& value) {
                FUZZ_CHECK(!env.contains(name));
                FUZZ_CHECK(!name.empty());
                FUZZ_CHECK(value.find('\0') == std::string::npos);
                env[name] = value;
            },
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tarvik::fuzz::as_text(data, size);
    Vars env = preset();
    const bool complete = tarvik::apply_dotenv_text(text, access(env));
    for (const auto& [name, value] : preset()) FUZZ_CHECK(env.at(name) == value);

    const int fd = ::memfd_create("dotenv", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    Vars from_file = preset();
    // A piece size that puts line ends and multi-byte characters across pieces.
    const bool file_complete = tarvik::apply_dotenv_file(fd, access(from_file), 1 + size % 5);
    ::close(fd);
    FUZZ_CHECK(file_complete == complete);
    FUZZ_CHECK(from_file == env);
    return 0;
}
