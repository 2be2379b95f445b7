#pragma once
// Turning the entries of a getProgramAccounts reply into decoded accounts.

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc-client-api/account.hpp"
#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/request.hpp"
#include "sdk/account.hpp"
#include "sdk/pubkey.hpp"

namespace brevane {

using ProgramAccounts = std::vector<std::pair<Pubkey, Account>>;

// One entry's fields as already extracted from any JSON representation.
struct KeyedAccountFields {
    std::string_view pubkey;
    UiAccountDataView data;
    std::string_view owner;
    uint64_t lamports = 0;
    bool executable = false;
    uint64_t rent_epoch = 0;
};

// The pair, or what could not be read: "Pubkey" or "Account from rpc".
std::expected<std::pair<Pubkey, Account>, std::string_view> convert_keyed_account(const KeyedAccountFields& fields);

// The first entry that cannot be converted fails the whole list with a
// ParseFailed naming `request`; no pairs are returned then.
ClientResult<ProgramAccounts> parse_keyed_accounts(std::vector<RpcKeyedAccount>&& accounts, const RpcRequest& request);

}  // namespace brevane
