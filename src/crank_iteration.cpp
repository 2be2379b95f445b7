/*
 * Runs one pass of the crank: it counts the available sweep accounts and, when there are fewer
 * than the minimum, creates the shortfall one account at a time and reports each new account to
 * the completion service. run_crank_iteration binds the real clients into IterationSteps, and
 * run_iteration_steps drives only those callables, so the same pass logic runs against any set of
 * steps. Only a failed count ends the pass with an error. A failed creation pauses and moves on,
 * and a failed report is only logged.
 */
#include "src/crank_iteration.hpp"

#include "common/hex.hpp"
#include "common/log.hpp"
#include "src/account_count.hpp"

static constexpr std::string_view kLogTarget = "tarvik";

namespace tarvik {

CreateSweepAccountRequest completion_request_for(const SweepAccountCreationResult& created) {
    CreateSweepAccountRequest request;
    request.sui_address = created.object_id.to_string();
    request.msg_version = created.inbox_event.version;
    request.msg_id = created.inbox_event.msg_id;
    // The message hash goes into the request's string field as hex text.
    request.inbox_msg_hash = hex_encode(created.inbox_event.msg_hash);
    return request;
}

Result<void> run_iteration_steps(std::uint64_t min_available, const IterationSteps& steps) {
    const std::uint64_t count = TARVIK_TRY(steps.count());
    log::info(kLogTarget, "Available SUI sweep accounts: {} (min: {})", count, min_available);
    // Reaching the minimum exactly counts as enough. Past this line count < min_available, so the
    // subtraction below cannot wrap. For example, min 10 and count 7 give needed 3 and positions 1
    // to 3.
    if (count >= min_available) return {};

    const std::uint64_t needed = min_available - count;
    log::info(kLogTarget, "Need to create {} more SUI sweep accounts", needed);
    for (std::uint64_t position = 1; position <= needed; ++position) {
        auto created = steps.create();
        if (!created) {
            log::error(kLogTarget, "[{}/{}] Failed to create sweep account: {}", position, needed,
                       created.error().message());
            // A failed creation still uses up its position, so the loop makes at most `needed`
            // creation attempts in all. The pause spaces out the next attempt.
            steps.pause(kPauseAfterFailedCreation);
            continue;
        }
        log::info(kLogTarget, "[{}/{}] Created sweep account: object_id={}, tx_digest={}, inbox_event={:?}",
                  position, needed, created->object_id.to_string(), created->tx_digest, created->inbox_event);

        auto reply = steps.report(completion_request_for(*created));
        if (!reply) {
            log::error(kLogTarget, "[{}/{}] Failed to submit to completion service: {}", position, needed,
                       reply.error().message());
        } else {
            log::info(kLogTarget, "[{}/{}] Completion service accepted: id={}, status={}, proof_hash={}", position,
                      needed, reply->id, reply->status, reply->proof_hash);
        }
    }
    return {};
}

Result<void> run_crank_iteration(const AppConfig& config, const sui::SuiNodeClient& sui_client,
                                 gas_station::GasStationClient& gas_station, const brevane::RpcClient& rpc_client,
                                 const CompletionServiceClient& completion) {
    IterationSteps steps;
    // The lambdas capture the arguments by reference. `steps` lives only for this call, so they
    // never outlive what they capture.
    steps.count = [&] { return get_available_sweep_account_count(rpc_client); };
    steps.create = [&] { return create_sweep_account(config, sui_client, gas_station); };
    steps.report = [&](const CreateSweepAccountRequest& request) { return completion.create_sweep_account(request); };
    return run_iteration_steps(config.min_available_sweep_accounts, steps);
}

}  // namespace tarvik
