#pragma once
// Turning the entries of a getProgramAccounts reply into decoded accounts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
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

// Why an entry gave no pair: what could not be read ("Pubkey" or "Account
// from rpc"), or a bound of the reading that its data broke.
struct EntryFailure {
    enum class Kind { ParseFailed, Bound };
    Kind kind = Kind::ParseFailed;
    std::string text;

    // ParseFailed as an RpcFailure; a bound as the body-decoding failure, like
    // the transport's bound on the reply itself.
    client_error::Error to_error(const RpcRequest& request) const;
};

// The pair: the address, then the data (with `decoder`, which counts it
// against the reply's bounds), then the owner.
std::expected<std::pair<Pubkey, Account>, EntryFailure> convert_keyed_account(const KeyedAccountFields& fields,
                                                                              AccountDataDecoder& decoder);

// Where the pairs of a reply go, in reply order.
class KeyedAccountsSink {
public:
    virtual ~KeyedAccountsSink() = default;
    // Whether expect() is worth a counting pass over the entries.
    virtual bool wants_expected_count() const { return false; }
    virtual void expect(size_t entries) { (void)entries; }
    // False when only the pairs' number matters: the data is then checked
    // as strictly but reaches take() empty.
    virtual bool keeps_data() const { return true; }
    virtual void take(std::pair<Pubkey, Account> pair) = 0;
    // Forgets every pair taken: the reading starts over.
    virtual void clear() = 0;
};

// The first entry that cannot be converted fails the whole list with a
// ParseFailed naming `request`, or with the bound it broke; no pairs are
// returned then.
ClientResult<ProgramAccounts> parse_keyed_accounts(std::vector<RpcKeyedAccount>&& accounts, const RpcRequest& request);

}  // namespace brevane
