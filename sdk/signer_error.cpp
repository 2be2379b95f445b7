/*
 * Builds and describes signing failures: the factory stores a transaction failure beside its kind,
 * and to_string turns each kind into a fixed phrase, a prefixed copy of the carried text, or the
 * text alone.
 */
#include "sdk/signer_error.hpp"

namespace brevane {

// Inside SignerError the name TransactionError is the enumerator, so the payload type needs the
// brevane:: qualifier.
SignerError SignerError::transaction_error(brevane::TransactionError error) {
    SignerError e(TransactionError);
    e.transaction_ = std::move(error);
    return e;
}

std::string SignerError::to_string() const {
    switch (kind_) {
        case KeypairPubkeyMismatch:
            return "keypair-pubkey mismatch";
        case NotEnoughSigners:
            return "not enough signers";
        case TransactionError:
            return "transaction error";
        case Custom:
            return fmt::format("custom error: {}", text_);
        case PresignerError:
            return "presigner error";
        case Connection:
            return fmt::format("connection error: {}", text_);
        case InvalidInput:
            return fmt::format("invalid input: {}", text_);
        case NoDeviceFound:
            return "no device found";
        // These two kinds give back the stored text with no prefix.
        case Protocol:
        case UserCancel:
            return text_;
        case TooManySigners:
            return "too many signers";
    }
    return text_;
}

}  // namespace brevane
