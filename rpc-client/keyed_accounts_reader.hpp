#pragma once
// A fast reading of getProgramAccounts reply bodies that goes straight from
// the text to the entries, without a JSON tree. It takes only replies whose
// every byte it has checked and whose outcome it knows to match the generic
// reading (nlohmann tree, typed readers, parse_keyed_accounts); anything else
// (malformed text, an "error" object, a member given twice, a number or form
// the generic reading would treat differently, an entry that does not
// convert) it declines, and the generic reading decides.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "rpc-client-api/keyed_accounts.hpp"

namespace brevane {

class KeyedAccountsSink {
public:
    virtual ~KeyedAccountsSink() = default;
    // Whether expect() is worth a counting pass over the entries.
    virtual bool wants_expected_count() const { return false; }
    virtual void expect(size_t entries) { (void)entries; }
    // Entries come in reply order; their texts live only during the call.
    // Returning false declines the whole reply.
    virtual bool take(const KeyedAccountFields& entry) = 0;
};

class KeyedAccountsReader {
public:
    KeyedAccountsReader();
    ~KeyedAccountsReader();
    KeyedAccountsReader(const KeyedAccountsReader&) = delete;
    KeyedAccountsReader& operator=(const KeyedAccountsReader&) = delete;

    // True when the whole body was read and every entry went to `sink`. On
    // false the sink may have taken some entries, which the caller discards.
    // The body's content is left as it was (its capacity may grow).
    bool read(std::string& body, KeyedAccountsSink& sink) const;

private:
    struct Parser;
    mutable std::mutex mutex_;
    // Kept between calls so its buffers stay mapped; concurrent calls use their own.
    mutable std::unique_ptr<Parser> parser_;
};

}  // namespace brevane
