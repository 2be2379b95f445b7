/*
 * Counts the sweep accounts on the brevane chain by asking the RPC client to count the program's
 * accounts that match two byte filters, turning a client failure into a text error.
 */
#include "src/account_count.hpp"

#include <fmt/format.h>

namespace tarvik {

brevane::RpcProgramAccountsConfig sweep_account_count_config() {
    using brevane::AccountFilter;
    brevane::RpcProgramAccountsConfig config;
    // Matches accounts whose data has byte 0x01 at offset 0 and byte 0x00 at offset 40; both
    // filters must hold.
    config.filters = std::vector<AccountFilter>{AccountFilter::memcmp_bytes(0, {0x01}),
                                                AccountFilter::memcmp_bytes(40, {0x00})};
    config.account_options.encoding = brevane::UiAccountEncoding::Base64;
    config.account_options.commitment = brevane::CommitmentConfig::processed();
    return config;
}

Result<uint64_t> get_available_sweep_account_count(const brevane::RpcClient& client) {
    auto count = client.count_program_accounts_with_config(SWEEP_ACCOUNT_PROGRAM_ID, sweep_account_count_config());
    // Only the client's error text goes into the message, so the original error object is dropped.
    if (!count) return failf("Failed to fetch available SUI sweep account PDAs: {}", count.error().to_string());
    return *count;
}

}  // namespace tarvik
