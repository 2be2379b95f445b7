// tarvik-fakenet: the four fake peers as a small local network for trying
// tarvik out. Writes the thirteen settings (.env lines) to the file named by
// --env-file, or prints them, then serves until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/fake_network.hpp"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--env-file PATH]\n", program);
    return 2;
}

bool write_atomically(const std::string& path, const std::string& text) {
    // Whoever waits for the file never sees half of it.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string env_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--env-file" && i + 1 < argc) {
            env_file = argv[++i];
        } else {
            return usage(argv[0]);
        }
    }

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tarvik::fakenet::NetworkOptions options;
    options.available = 2;
    options.pool_grows = true;
    options.min_available = 5;
    options.poll_interval_secs = 2;
    tarvik::fakenet::FakeNetwork network(options);

    const std::string settings = network.env_text();
    if (env_file.empty()) {
        std::fwrite(settings.data(), 1, settings.size(), stdout);
        std::fflush(stdout);
    } else if (!write_atomically(env_file, settings)) {
        std::fprintf(stderr, "tarvik-fakenet: cannot write %s\n", env_file.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "tarvik-fakenet: Sui node %s, gas station %s, brevane node %s, completion service %s; "
                 "%zu of %d sweep accounts available\n",
                 network.sui_front.url().c_str(), network.gas_front.url().c_str(), network.brevane_front.url().c_str(),
                 network.completion_front.url().c_str(), options.available, static_cast<int>(options.min_available));

    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
