#include "rpc-client-api/keyed_accounts.hpp"

namespace brevane {

std::expected<std::pair<Pubkey, Account>, std::string_view> convert_keyed_account(const KeyedAccountFields& fields) {
    constexpr std::string_view kPubkey = "Pubkey";
    constexpr std::string_view kAccount = "Account from rpc";
    auto pubkey = Pubkey::from_str(fields.pubkey);
    if (!pubkey) return std::unexpected(kPubkey);
    auto data = decode_account_data(fields.data);
    if (!data) return std::unexpected(kAccount);
    auto owner = Pubkey::from_str(fields.owner);
    if (!owner) return std::unexpected(kAccount);
    return std::pair{*pubkey, Account{fields.lamports, std::move(*data), *owner, fields.executable, fields.rent_epoch}};
}

ClientResult<ProgramAccounts> parse_keyed_accounts(std::vector<RpcKeyedAccount>&& accounts, const RpcRequest& request) {
    // Taken over so each entry's texts are released once its pair is built.
    std::vector<RpcKeyedAccount> entries = std::move(accounts);
    ProgramAccounts pairs;
    pairs.reserve(entries.size());
    for (auto& entry : entries) {
        RpcKeyedAccount taken = std::move(entry);
        const UiAccount& account = taken.account;
        auto pair = convert_keyed_account({taken.pubkey, account.data.view(), account.owner, account.lamports,
                                           account.executable, account.rent_epoch});
        if (!pair) {
            return std::unexpected(
                client_error::Error(client_error::ErrorKind::RpcFailure{RpcError::ParseFailed{std::string(pair.error())}},
                                    request));
        }
        pairs.push_back(std::move(*pair));
    }
    return pairs;
}

}  // namespace brevane
