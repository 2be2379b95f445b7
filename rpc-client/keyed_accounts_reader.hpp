#pragma once
// The reading of a getProgramAccounts reply body. A fast reading goes
// straight from the text to the entries, without a JSON tree. It takes only
// replies whose every byte it has checked and whose outcome it knows to match
// the generic reading (the JSON kit's parse events, the typed readers and the
// conversion, one entry at a time); anything else (malformed text, an "error"
// object, a member given twice, a number or form the generic reading would
// treat differently, an entry that does not convert or breaks a bound, a body
// whose index would outgrow it) it declines, and the generic reading decides.
//
// Both keep to the same bounds (rpc-client-api/account.hpp): the decoded
// data of a reply, the length of Base58 data and of any JSON string or
// number. A bound broken fails the call with the body-decoding failure that
// names it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "rpc-client-api/client_error.hpp"
#include "rpc-client-api/keyed_accounts.hpp"

namespace brevane {

// The generic reading alone, the reference for the fast one: the reply's
// "result" read as an OptionalContext of keyed accounts, each converted and
// handed to `sink` as soon as it is read, so that no more than one entry is
// held at a time. On failure what `sink` holds is void.
ClientResult<void> read_program_accounts_reply(std::string_view body, KeyedAccountsSink& sink);
// The same, keeping the pairs.
ClientResult<ProgramAccounts> read_program_accounts_reply(std::string_view body);

class KeyedAccountsReader {
public:
    KeyedAccountsReader();
    ~KeyedAccountsReader();
    KeyedAccountsReader(const KeyedAccountsReader&) = delete;
    KeyedAccountsReader& operator=(const KeyedAccountsReader&) = delete;

    // The whole reading: the fast one, and the generic one where it declines.
    // On success `sink` holds every pair; on failure what it holds is void.
    // The body's content is left as it was (its capacity may grow).
    ClientResult<void> read(std::string& body, KeyedAccountsSink& sink) const;

    // The fast reading alone: true when the whole body was read and every
    // pair went to `sink`. On false the sink may have taken some pairs.
    bool read_fast(std::string& body, KeyedAccountsSink& sink) const;

private:
    struct Parser;
    mutable std::mutex mutex_;
    // Kept between calls so its buffers stay mapped; concurrent calls use their own.
    mutable std::unique_ptr<Parser> parser_;
};

}  // namespace brevane
