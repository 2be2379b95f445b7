// Resident memory of a tarvik process after 10 and after 1,000 iterations,
// each creating and reporting one sweep account against the fake peers with
// no pause between iterations. Prints both figures; asserts nothing.
//
// usage: bench_memory_soak [path/to/tarvik]   (default: the build tree's src/tarvik)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/crank_run.hpp"

namespace e2e = tarvik::e2e;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : e2e::tarvik_binary();
    if (!std::filesystem::exists(binary)) {
        std::fprintf(stderr, "no tarvik binary at %s (build the tarvik target first)\n", binary.c_str());
        return 2;
    }

    tarvik::fakenet::FakeNetwork net(e2e::network_options(0, 1, 0));
    auto run = e2e::crank_options(net);
    run.binary = binary;
    e2e::TarvikProcess p(run);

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
        if (iteration == 10) at_10 = e2e::proc_status_kib(p.pid(), "VmRSS");
        if (iteration == 1000) at_1000 = e2e::proc_status_kib(p.pid(), "VmRSS");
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
