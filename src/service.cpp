#include "src/service.hpp"

#include <csignal>
#include <cstdio>
#include <limits>

#include "common/allocator.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "rpc-client/rpc_client.hpp"
#include "src/app_config.hpp"
#include "src/completion_service/completion_service_client.hpp"
#include "src/crank_iteration.hpp"
#include "src/dotenv.hpp"
#include "sui/node_client/node_client.hpp"

static constexpr std::string_view kLogTarget = "tarvik";

namespace tarvik {

Duration pause_for(std::uint64_t poll_interval_secs) {
    // The clock counts nanoseconds in 64 bits: leave room for "now".
    using namespace std::chrono;
    const auto now = Clock::now().time_since_epoch();
    const auto room = duration_cast<seconds>(Clock::duration::max() - now).count();
    if (poll_interval_secs > static_cast<std::uint64_t>(room)) return kLongestPause;
    return seconds(static_cast<seconds::rep>(poll_interval_secs));
}

void run_crank_loop(const CrankLoop& loop) {
    for (std::uint64_t pass = 0; !loop.passes || pass < *loop.passes; ++pass) {
        if (auto done = loop.iteration(); !done) {
            log::error(kLogTarget, "Crank iteration failed: {}", done.error().message());
        }
        loop.sleep(pause_for(loop.poll_interval_secs));
    }
}

Result<gas_station::GasStationClient> connect_gas_station(std::string_view url, std::string_view api_key) {
    auto client = gas_station::connect(url, api_key);
    // A password in the URL's user-info is a secret like the key.
    if (client) log::info(kLogTarget, "Connected to gas station at: {}", http::mask_url(url));
    return client;
}

namespace {

int start_up_failed(const Error& error) {
    const std::string report = error.report();
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    return 1;
}

// An HTTP client that cannot be set up stops the process at once, without the final report.
int client_setup_failed(const Error& error) {
    std::string text = error.message();
    for (const auto& cause : error.causes()) text += ": " + cause;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return 101;
}

}  // namespace

int run_service(int argc, char** argv) {
    // A write to a pipe or socket whose reader went away (the log's reader,
    // a peer) must fail as an error the caller handles, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    keep_freed_memory();
    load_dotenv();
    log::install(log::settings_from_environment());
    const AppConfig config = AppConfig::parse(argc, argv);
    log::info(kLogTarget, "Starting tarvik (min_available={})", config.min_available_sweep_accounts);

    auto sui_client = sui::SuiNodeClient::build(config.sui_rpc_url);
    if (!sui_client) return start_up_failed(sui_client.error());
    auto gas_station = connect_gas_station(config.sui_gas_station_grpc_url, config.sui_gas_station_api_key);
    if (!gas_station) return start_up_failed(gas_station.error());
    auto rpc_client = brevane::RpcClient::create(config.brevane_read_rpc_url);
    if (!rpc_client) return client_setup_failed(rpc_client.error());
    auto completion = CompletionServiceClient::create(config.completion_service_url);
    if (!completion) {
        return client_setup_failed(Error::wrap("Failed to create completion service HTTP client", completion.error()));
    }

    CrankLoop loop;
    loop.poll_interval_secs = config.poll_interval_secs;
    loop.iteration = [&] { return run_crank_iteration(config, *sui_client, *gas_station, *rpc_client, *completion); };
    run_crank_loop(loop);
    return 0;
}

}  // namespace tarvik
