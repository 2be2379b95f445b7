#pragma once
// The thirteen settings of the service, read once at start-up.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tarvik {

struct AppConfig {
    std::string sui_rpc_url;
    std::string sui_keeper_keypair;
    std::string sui_bank;
    std::string sui_liquidity_pool_package_id;
    std::string sui_one_time_witness;
    std::string sui_inbox_bridge;
    std::string sui_inbox_bridge_package_id;
    std::string sui_gas_station_grpc_url;
    std::string sui_gas_station_api_key;
    std::string brevane_read_rpc_url;
    std::uint64_t min_available_sweep_accounts = 1000;
    std::uint64_t poll_interval_secs = 30;
    std::string completion_service_url;

    // Reads the command line and the environment. Prints help and exits 0,
    // or prints the parse error and exits 2; returns only with a full record.
    static AppConfig parse(int argc, char** argv);
};

// How a parse ends when it yields no record: help (status 0) or an error (status 2),
// with the text meant for standard output and standard error.
struct ConfigExit {
    int status = 0;
    std::string out;
    std::string err;
};

// A variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The whole of AppConfig::parse without touching the process: `args` is the
// argument list with the program's path first (it may be empty).
std::expected<AppConfig, ConfigExit> parse_app_config(std::span<const std::string> args, const EnvLookup& env);

}  // namespace tarvik
