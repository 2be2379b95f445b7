#pragma once
// One pass of the crank: count, create what is missing, report each account.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "rpc-client/rpc_client.hpp"
#include "src/app_config.hpp"
#include "src/completion_service/completion_service_client.hpp"
#include "src/sweep_account.hpp"
#include "sui/node_client/node_client.hpp"

namespace tarvik {

namespace gas_station {
class GasStationClient;
}

inline constexpr Duration kPauseAfterFailedCreation = std::chrono::milliseconds{500};

// The steps of a pass, so the pass can be driven without peers.
struct IterationSteps {
    std::function<Result<std::uint64_t>()> count;
    std::function<Result<SweepAccountCreationResult>()> create;
    std::function<Result<CompletionResponse>(const CreateSweepAccountRequest&)> report;
    Sleeper pause;
};

// Only the count can fail the pass; creations and reports end in records.
Result<void> run_iteration_steps(std::uint64_t min_available, const IterationSteps& steps);

// One pass against the service's clients.
Result<void> run_crank_iteration(const AppConfig& config, const sui::SuiNodeClient& sui_client,
                                 gas_station::GasStationClient& gas_station, const brevane::RpcClient& rpc_client,
                                 const CompletionServiceClient& completion);

// The completion request for a created account.
CreateSweepAccountRequest completion_request_for(const SweepAccountCreationResult& created);

}  // namespace tarvik
