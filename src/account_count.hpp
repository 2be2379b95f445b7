#pragma once
// The count of available sweep accounts on the brevane chain.

#include <cstdint>

#include "common/error.hpp"
#include "rpc-client-api/config.hpp"
#include "rpc-client/rpc_client.hpp"
#include "sdk/pubkey.hpp"

namespace tarvik {

// The program whose accounts are the sweep accounts
// (daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP).
inline constexpr brevane::Pubkey SWEEP_ACCOUNT_PROGRAM_ID(std::array<uint8_t, 32>{
    0x09, 0x5e, 0xef, 0xbb, 0x90, 0xda, 0x01, 0x29, 0xf9, 0xa2, 0x61, 0x31, 0x17, 0x20, 0x9d, 0x5b,
    0x10, 0xd3, 0x0c, 0x63, 0xc7, 0xc6, 0x3d, 0x15, 0x30, 0x83, 0xe6, 0x25, 0x3c, 0xf3, 0x24, 0xd6});

// Available sweep accounts hold 1 at offset 0 and 0 at offset 40; the data
// comes as base64 from the processed state.
brevane::RpcProgramAccountsConfig sweep_account_count_config();

// The number of available sweep accounts, or "Failed to fetch available SUI
// sweep account PDAs: {}" with the client's error text and no cause.
Result<uint64_t> get_available_sweep_account_count(const brevane::RpcClient& client);

}  // namespace tarvik
