#pragma once
// The thirteen settings of the service, read once at start-up.

#include <cstdint>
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

}  // namespace tarvik
