#pragma once
// Failures of signing a transaction. The service never signs brevane
// transactions; the type exists for the client error's signing kind.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/text_formatter.hpp"
#include "sdk/transaction_error.hpp"

namespace brevane {

class SignerError {
public:
    enum Kind : uint8_t {
        KeypairPubkeyMismatch,
        NotEnoughSigners,
        TransactionError,
        Custom,
        PresignerError,
        Connection,
        InvalidInput,
        NoDeviceFound,
        Protocol,
        UserCancel,
        TooManySigners,
    };

    // For kinds that carry nothing.
    SignerError(Kind kind) : kind_(kind) {}
    // For the kinds that carry a text.
    SignerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static SignerError transaction_error(brevane::TransactionError error);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const brevane::TransactionError& transaction() const { return transaction_; }

    std::string to_string() const;

    friend bool operator==(const SignerError&, const SignerError&) = default;

private:
    Kind kind_;
    std::string text_;
    brevane::TransactionError transaction_;
};

}  // namespace brevane

template <>
struct fmt::formatter<brevane::SignerError> : tarvik::TextFormatter<brevane::SignerError> {};
