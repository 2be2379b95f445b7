/*
 * Converts the entries of a getProgramAccounts reply into (Pubkey, Account) pairs.
 * parse_keyed_accounts passes each entry through convert_keyed_account, sharing one decoder across
 * the whole reply. The first EntryFailure is turned into a client error that carries the request.
 */
#include "rpc-client-api/keyed_accounts.hpp"


namespace brevane {

// Both kinds get the request attached. ParseFailed gives an RpcFailure whose ParseFailed text is
// the same; Bound gives an HTTP decode failure holding the reason.
client_error::Error EntryFailure::to_error(const RpcRequest& request) const {
    if (kind == Kind::ParseFailed) {
        return client_error::Error(client_error::ErrorKind::RpcFailure{RpcError::ParseFailed{text}}, request);
    }
    auto error = body_decoding_error(text);
    error.set_request(request);
    return error;
}

std::expected<std::pair<Pubkey, Account>, EntryFailure> convert_keyed_account(const KeyedAccountFields& fields,
                                                                              AccountDataDecoder& decoder) {
    const auto unreadable = [](const char* what) {
        return std::unexpected(EntryFailure{EntryFailure::Kind::ParseFailed, what});
    };
    auto pubkey = Pubkey::from_str(fields.pubkey);
    if (!pubkey) return unreadable("Pubkey");
    auto data = decoder.decode(fields.data);
    if (!data) {
        // A broken bound keeps the decoder's own reason. Any other data failure is reported as an
        // unreadable "Account from rpc", the same as a bad owner.
        if (data.error().bound) return std::unexpected(EntryFailure{EntryFailure::Kind::Bound, std::move(data.error().reason)});
        return unreadable("Account from rpc");
    }
    auto owner = Pubkey::from_str(fields.owner);
    if (!owner) return unreadable("Account from rpc");
    return std::pair{*pubkey, Account{fields.lamports, std::move(*data), *owner, fields.executable, fields.rent_epoch}};
}

ClientResult<ProgramAccounts> parse_keyed_accounts(std::vector<RpcKeyedAccount>&& accounts, const RpcRequest& request) {
    // Taken over so each entry's texts are released once its pair is built.
    std::vector<RpcKeyedAccount> entries = std::move(accounts);
    // A single decoder serves every entry, so what it counts spans the whole reply, not one
    // account.
    AccountDataDecoder decoder;
    ProgramAccounts pairs;
    pairs.reserve(entries.size());
    for (auto& entry : entries) {
        // Moving the entry out here frees its strings at the end of each iteration instead of when
        // the whole vector goes.
        RpcKeyedAccount taken = std::move(entry);
        const UiAccount& account = taken.account;
        auto pair = convert_keyed_account({taken.pubkey, account.data.view(), account.owner, account.lamports,
                                           account.executable, account.rent_epoch},
                                          decoder);
        // Stops at the first failing entry; the pairs built so far are dropped.
        if (!pair) return std::unexpected(pair.error().to_error(request));
        pairs.push_back(std::move(*pair));
    }
    return pairs;
}

}  // namespace brevane
