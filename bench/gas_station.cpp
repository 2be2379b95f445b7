// The gas station client's cost: the round trip of one call against the
// in-process gRPC fake (median over many calls), and what an idle tarvik
// process holds (threads, resident memory) with the size of its binary.
// Prints the figures; asserts nothing.
//
// usage: bench_gas_station [calls=5000] [path/to/tarvik]   (default: the build tree's src/tarvik)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/gas_station/client.hpp"
#include "support/crank_run.hpp"
#include "support/fake_gas_station.hpp"

namespace {

namespace e2e = tarvik::e2e;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Times one ReleaseGasCoin call after 200 untimed warm-up calls. Failed calls are counted but
// still timed.
int round_trip(int calls) {
    tarvik::testing::FakeGasStation station;
    auto client = tarvik::gas_station::connect(station.url(), "bench-key");
    if (!client) {
        std::fprintf(stderr, "connect failed: %s\n", client.error().report().c_str());
        return 1;
    }
    gasstation::ReleaseRequest request;
    request.set_gas_coin("0x" + std::string(64, 'c'));
    request.set_request_id("2f1a6c0e-8f0b-4e44-9a53-7c2d1f3b9e11");
    for (int i = 0; i < 200; ++i) (void)client->release_gas_coin(request);

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(calls));
    int failed = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        failed += client->release_gas_coin(request) ? 0 : 1;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Quantile by truncated index into the sorted times: with 5000 calls, q = 0.99 gives 0.99 *
    // 4999 = 4949.01, so index 4949.
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("round trip of one ReleaseGasCoin call (%d calls, %d failed): median %.1f us, p10 %.1f us, p90 %.1f us, "
                "p99 %.1f us\n",
                calls, failed, at(0.5), at(0.1), at(0.9), at(0.99));
    return 0;
}

// Starts a real tarvik process against a fake network, waits for its first count log line, then
// reads its threads and memory from /proc.
int idle_process(const std::string& binary) {
    tarvik::fakenet::FakeNetwork net(e2e::network_options(1, 1, 3600));
    auto run = e2e::crank_options(net);
    run.binary = binary;
    e2e::TarvikProcess p(run);
    if (!p.wait_for("Available SUI sweep accounts: 1 (min: 1)", 30s)) {
        std::fprintf(stderr, "the crank did not count:\n%s%s", p.out_text().c_str(), p.err_text().c_str());
        return 1;
    }
    // Settled into its pause.
    std::this_thread::sleep_for(1s);
    std::printf("idle process: %zu threads, VmRSS %ld KiB, VmHWM %ld KiB\n", e2e::thread_count(p.pid()),
                e2e::proc_status_kib(p.pid(), "VmRSS"), e2e::proc_status_kib(p.pid(), "VmHWM"));
    std::printf("binary %s: %ju bytes\n", binary.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(binary)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::string binary = argc > 2 ? argv[2] : e2e::tarvik_binary();
    // atoi gives 0 for non-numeric text, so a bad calls argument also lands here.
    if (calls <= 0 || !std::filesystem::exists(binary)) {
        std::fprintf(stderr, "usage: bench_gas_station [calls=5000] [path/to/tarvik] (build the tarvik target first)\n");
        return 2;
    }
    // The idle-process figures are taken only if the round-trip part succeeded.
    if (const int rc = round_trip(calls); rc != 0) return rc;
    return idle_process(binary);
}
