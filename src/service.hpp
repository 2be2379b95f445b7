#pragma once
// The process entry, start-up and the crank loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "src/gas_station/client.hpp"

namespace tarvik {

// The longest pause the loop takes: thirty years of 365 days.
inline constexpr Duration kLongestPause = std::chrono::seconds{946'080'000};

// The pause for a poll interval, capped where the wake-up time would not fit the clock.
Duration pause_for(std::uint64_t poll_interval_secs);

struct CrankLoop {
    std::uint64_t poll_interval_secs = 30;
    std::function<Result<void>()> iteration;
    Sleeper sleep;
    // Ends the loop after this many passes (tests only); the service never ends it.
    std::optional<std::uint64_t> passes;
};

// Runs iterations forever (or for `passes`), logging each failure and
// pausing after every pass, measured from the iteration's end.
void run_crank_loop(const CrankLoop& loop);

// Start-up's connection to the gas station, logged with the URL as
// configured but without its password.
Result<gas_station::GasStationClient> connect_gas_station(std::string_view url, std::string_view api_key);

// Start-up and the crank loop; returns the exit status when start-up ends.
int run_service(int argc, char** argv);

}  // namespace tarvik
