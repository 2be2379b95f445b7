// Resident memory of a tarvik process after 10 and after 1,000 iterations,
// each creating and reporting one sweep account against the fake peers with
// no pause between iterations. Prints both figures; asserts nothing.
//
// usage: bench_memory_soak [path/to/tarvik]   (default: the build tree's src/tarvik)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tarvik_process.hpp"
#include "fakenet/fake_network.hpp"

namespace {

using namespace std::chrono_literals;

// VmRSS from /proc, in KiB; 0 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::filesystem::path default_binary() {
    // bench/bench_memory_soak sits beside src/tarvik in the build tree.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "tarvik";
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path binary = argc > 1 ? std::filesystem::path(argv[1]) : default_binary();
    if (!std::filesystem::exists(binary)) {
        std::fprintf(stderr, "no tarvik binary at %s (build the tarvik target first)\n", binary.c_str());
        return 2;
    }
    // This file sits in bench/, the fixtures in tests/fixtures/.
    const auto fixtures = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";

    tarvik::fakenet::NetworkOptions options;
    options.fixtures = fixtures.string();
    options.available = 0;
    options.min_available = 1;
    options.poll_interval_secs = 0;
    tarvik::fakenet::FakeNetwork net(options);

    tarvik::e2e::TarvikProcess::Options run;
    run.binary = binary.string();
    run.env = net.settings();
    run.env.emplace_back("TARVIK_LOG", "info");
    tarvik::e2e::TarvikProcess p(run);

    const auto started = std::chrono::steady_clock::now();
    long at_10 = 0, at_1000 = 0;
    std::size_t from = 0;
    for (int iteration = 1; iteration <= 1000; ++iteration) {
        // An iteration is over once its report was answered.
        const auto line = p.wait_for("[1/1] Completion service accepted", 60s, from);
        if (!line) {
            std::fprintf(stderr, "iteration %d did not finish:\n%s%s", iteration, p.out_text().c_str(),
                         p.err_text().c_str());
            return 1;
        }
        from = *line + 1;
        if (iteration == 10) at_10 = resident_kib(p.pid());
        if (iteration == 1000) at_1000 = resident_kib(p.pid());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p.kill();

    std::printf("resident memory at iteration 10:    %ld KiB\n", at_10);
    std::printf("resident memory at iteration 1,000: %ld KiB\n", at_1000);
    std::printf("(1,000 iterations, one account created and reported in each, %.1f s; %zu accounts reported, "
                "%zu gas coins left reserved)\n",
                seconds, net.reports().size(), net.sponsor.reserved().size());
    return 0;
}
