#include "src/service.hpp"

#include <cstdio>
#include <limits>
#include <thread>

#include "common/log.hpp"
#include "src/app_config.hpp"
#include "src/dotenv.hpp"

namespace tarvik {

std::chrono::seconds pause_for(std::uint64_t poll_interval_secs) {
    // The steady clock counts nanoseconds in 64 bits: leave room for "now".
    using namespace std::chrono;
    const auto now = steady_clock::now().time_since_epoch();
    const auto room = duration_cast<seconds>(steady_clock::duration::max() - now).count();
    if (poll_interval_secs > static_cast<std::uint64_t>(room)) return kLongestPause;
    return seconds(static_cast<seconds::rep>(poll_interval_secs));
}

void run_crank_loop(const CrankLoop& loop) {
    auto sleep = loop.sleep ? loop.sleep : [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    for (std::uint64_t pass = 0; !loop.passes || pass < *loop.passes; ++pass) {
        if (auto done = loop.iteration(); !done) {
            log::error(log::kTarget, "Crank iteration failed: {}", done.error().message());
        }
        sleep(pause_for(loop.poll_interval_secs));
    }
}

int run_service(int argc, char** argv) {
    load_dotenv();
    log::install();
    const AppConfig config = AppConfig::parse(argc, argv);
    log::info(log::kTarget, "Starting tarvik (min_available={})", config.min_available_sweep_accounts);

    CrankLoop loop;
    loop.poll_interval_secs = config.poll_interval_secs;
    loop.iteration = []() -> Result<void> { return {}; };
    run_crank_loop(loop);
    return 0;
}

}  // namespace tarvik
