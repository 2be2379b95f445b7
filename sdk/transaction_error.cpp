/*
 * Maps instruction and transaction failure kinds to wire names and readable texts through four
 * constant tables indexed by the kind's value, so each table must list its entries in the enum's
 * order. The factories set the kind and fill the one payload field that kind uses. to_string
 * formats the kinds that carry a payload itself and takes every other text straight from a table.
 * from_name walks a names table with find_name and turns the position back into a kind, the
 * inverse of name().
 */
#include "sdk/transaction_error.hpp"

#include <array>

namespace brevane {
namespace {

// Position i holds the name of InstructionError::Kind value i; name(), from_name() and names() all
// rely on this order.
constexpr std::array<std::string_view, InstructionError::kCount> kInstructionNames = {
    "GenericError",
    "InvalidArgument",
    "InvalidInstructionData",
    "InvalidAccountData",
    "AccountDataTooSmall",
    "InsufficientFunds",
    "IncorrectProgramId",
    "MissingRequiredSignature",
    "AccountAlreadyInitialized",
    "UninitializedAccount",
    "UnbalancedInstruction",
    "ModifiedProgramId",
    "ExternalAccountLamportSpend",
    "ExternalAccountDataModified",
    "ReadonlyLamportChange",
    "ReadonlyDataModified",
    "DuplicateAccountIndex",
    "ExecutableModified",
    "RentEpochModified",
    "NotEnoughAccountKeys",
    "AccountDataSizeChanged",
    "AccountNotExecutable",
    "AccountBorrowFailed",
    "AccountBorrowOutstanding",
    "DuplicateAccountOutOfSync",
    "Custom",
    "InvalidError",
    "ExecutableDataModified",
    "ExecutableLamportChange",
    "ExecutableAccountNotRentExempt",
    "UnsupportedProgramId",
    "CallDepth",
    "MissingAccount",
    "ReentrancyNotAllowed",
    "MaxSeedLengthExceeded",
    "InvalidSeeds",
    "InvalidRealloc",
    "ComputationalBudgetExceeded",
    "PrivilegeEscalation",
    "ProgramEnvironmentSetupFailure",
    "ProgramFailedToComplete",
    "ProgramFailedToCompile",
    "Immutable",
    "IncorrectAuthority",
    "BorshIoError",
    "AccountNotRentExempt",
    "InvalidAccountOwner",
    "ArithmeticOverflow",
    "UnsupportedSysvar",
    "IllegalOwner",
    "MaxAccountsDataAllocationsExceeded",
    "MaxAccountsExceeded",
    "MaxInstructionTraceLengthExceeded",
    "BuiltinProgramsMustConsumeComputeUnits",
};

// Texts of the kinds that carry nothing; Custom and BorshIoError are formatted.
constexpr std::array<std::string_view, InstructionError::kCount> kInstructionTexts = {
    "generic instruction error",
    "invalid program argument",
    "invalid instruction data",
    "the account data is not valid for this instruction",
    "the account data is too small for this instruction",
    "not enough funds for this instruction",
    "the account belongs to a different program than expected",
    "a signature that the instruction requires is missing",
    "the account was already initialized",
    "the account has not been initialized",
    "the lamports of the instruction's accounts do not add up",
    "the instruction changed the program id of an account",
    "the instruction spent lamports of an account its program does not own",
    "the instruction changed data of an account its program does not own",
    "the instruction changed the lamports of a read-only account",
    "the instruction changed the data of a read-only account",
    "the instruction names the same account index twice",
    "the instruction changed whether an account is executable",
    "the instruction changed the rent epoch of an account",
    "the instruction was given too few accounts",
    "program other than the account's owner changed the size of the account data",
    "the instruction expected an executable account",
    "an account could not be borrowed because it is already in use",
    "an account was still borrowed when the instruction ended",
    "two references to the same account went out of step",
    "",
    "program returned invalid error code",
    "the instruction changed the data of an executable account",
    "the instruction changed the lamports of an executable account",
    "an executable account is not exempt from rent",
    "Unsupported program id",
    "the limit on nested program calls was exceeded",
    "an account that the instruction needs is missing",
    "a program may not call back into itself",
    "a seed is longer than the allowed maximum",
    "the seeds do not give a valid program address",
    "the account data cannot be resized as asked",
    "Computational budget exceeded",
    "a program call asked for more privileges than it was given",
    "the environment of the program could not be prepared",
    "the program did not run to completion",
    "the program could not be compiled",
    "the account cannot be changed",
    "the authority given is not the authority of the account",
    "",
    "the account is not exempt from rent",
    "the account has an unexpected owner",
    "a calculation of the program overflowed",
    "the system variable is not supported",
    "the account may not have this owner",
    "the instruction would allocate more account data than allowed",
    "the instruction uses more accounts than allowed",
    "the instruction trace grew longer than allowed",
    "Builtin programs must consume compute units",
};

// Position i holds the name of TransactionError::Kind value i. The empty entries in
// kTransactionTexts below sit only at InstructionError, DuplicateInstruction,
// InsufficientFundsForRent and ProgramExecutionTemporarilyRestricted, the four kinds that
// to_string formats itself.
constexpr std::array<std::string_view, TransactionError::kCount> kTransactionNames = {
    "AccountInUse",
    "AccountLoadedTwice",
    "AccountNotFound",
    "ProgramAccountNotFound",
    "InsufficientFundsForFee",
    "InvalidAccountForFee",
    "AlreadyProcessed",
    "BlockhashNotFound",
    "InstructionError",
    "CallChainTooDeep",
    "MissingSignatureForFee",
    "InvalidAccountIndex",
    "SignatureFailure",
    "InvalidProgramForExecution",
    "SanitizeFailure",
    "ClusterMaintenance",
    "AccountBorrowOutstanding",
    "WouldExceedMaxBlockCostLimit",
    "UnsupportedVersion",
    "InvalidWritableAccount",
    "WouldExceedMaxAccountCostLimit",
    "WouldExceedAccountDataBlockLimit",
    "TooManyAccountLocks",
    "InvalidRentPayingAccount",
    "WouldExceedMaxVoteCostLimit",
    "WouldExceedAccountDataTotalLimit",
    "DuplicateInstruction",
    "InsufficientFundsForRent",
    "MaxLoadedAccountsDataSizeExceeded",
    "InvalidLoadedAccountsDataSizeLimit",
    "ResanitizationNeeded",
    "ProgramExecutionTemporarilyRestricted",
    "UnbalancedTransaction",
    "ProgramCacheHitMaxLimit",
    "InvalidOpenIdSignature",
    "InvalidOpenIdZKSignature",
    "SessionKeyExpired",
    "UnsupportedProgramUpdateInBatchedTransaction",
};

// Texts of the kinds without a payload; the others are formatted.
constexpr std::array<std::string_view, TransactionError::kCount> kTransactionTexts = {
    "Account in use",
    "Account loaded twice",
    "Attempt to debit an account but found no record of a prior credit.",
    "Attempt to load a program that does not exist",
    "Insufficient funds for fee",
    "This account may not be used to pay transaction fees",
    "This transaction has already been processed",
    "Blockhash not found",
    "",
    "Loader call chain is too deep",
    "Transaction requires a fee but has no signature present",
    "Transaction contains an invalid account reference",
    "Transaction did not pass signature verification",
    "This program may not be used for executing instructions",
    "Transaction failed to sanitize accounts offsets correctly",
    "Transactions are currently disabled due to cluster maintenance",
    "Transaction processing left an account with an outstanding borrowed reference",
    "Transaction would exceed max Block Cost Limit",
    "Transaction version is unsupported",
    "Transaction loads a writable account that cannot be written",
    "Transaction would exceed max account limit within the block",
    "Transaction would exceed account data limit within the block",
    "Transaction locked too many accounts",
    "Transaction leaves an account with a lower balance than rent-exempt minimum",
    "Transaction would exceed max Vote Cost Limit",
    "Transaction would exceed total account data limit",
    "",
    "",
    "Transaction exceeded max loaded accounts data size cap",
    "LoadedAccountsDataSizeLimit set for transaction must be greater than 0.",
    "ResanitizationNeeded",
    "",
    "Sum of account balances before and after transaction do not match",
    "Program cache hit max limit",
    "Invalid OpenID signature",
    "Invalid OpenID ZK signature",
    "Signature session expired",
    "Transaction either changed program or allocated more data which is not allowed in batched transaction",
};

// Linear, case-sensitive search that returns the position of the first exact match. Each table
// holds distinct names, so the first match is the only one.
template <size_t N>
std::optional<size_t> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) return i;
    }
    // An unknown name, including an empty one, gives nullopt rather than a default kind.
    return std::nullopt;
}

}  // namespace

// The code is kept apart from the kind; equality compares both, so custom(1) and custom(2) are
// unequal.
InstructionError InstructionError::custom(uint32_t code) {
    InstructionError e(Custom);
    e.code_ = code;
    return e;
}

// The message is stored as given and shown after a fixed prefix by to_string.
InstructionError InstructionError::borsh_io_error(std::string message) {
    InstructionError e(BorshIoError);
    e.message_ = std::move(message);
    return e;
}

// Custom prints its code in hex with a 0x prefix: custom(6000) gives "custom program error:
// 0x1770".
std::string InstructionError::to_string() const {
    switch (kind_) {
        case Custom:
            return fmt::format("custom program error: {:#x}", code_);
        case BorshIoError:
            return fmt::format("Failed to serialize or deserialize account data: {}", message_);
        default:
            // The only empty entries in kInstructionTexts, Custom at 25 and BorshIoError at 44,
            // are handled above and never reach this lookup.
            return std::string(kInstructionTexts[kind_]);
    }
}

// Indexes the table directly with the kind's value, so the result depends on the table keeping the
// enum's order.
std::string_view InstructionError::name(Kind kind) { return kInstructionNames[kind]; }

// Example: "InsufficientFunds" is found at position 5 and becomes InsufficientFunds, whose value
// is 5.
std::optional<InstructionError::Kind> InstructionError::from_name(std::string_view name) {
    auto i = find_name(kInstructionNames, name);
    if (!i) return std::nullopt;
    // The cast stays within the enum because find_name only returns positions below the table's
    // size, kCount.
    return static_cast<Kind>(*i);
}

// The span views the static table itself, so it stays valid for the whole run and lists the names
// in kind order.
std::span<const std::string_view> InstructionError::names() { return kInstructionNames; }

// Inside TransactionError, InstructionError names the enumerator, so the parameter type is
// qualified. Example: instruction_error(2, InstructionError::custom(6000)).to_string() gives
// "Error processing Instruction 2: custom program error: 0x1770".
TransactionError TransactionError::instruction_error(uint8_t index, brevane::InstructionError error) {
    TransactionError e(InstructionError);
    e.index_ = index;
    e.instruction_ = std::move(error);
    return e;
}

// The instruction position goes into the same index_ field that the account-index kinds use.
TransactionError TransactionError::duplicate_instruction(uint8_t index) {
    TransactionError e(DuplicateInstruction);
    e.index_ = index;
    return e;
}

// Stores an account index in index_, which account_index() reads back.
TransactionError TransactionError::insufficient_funds_for_rent(uint8_t account_index) {
    TransactionError e(InsufficientFundsForRent);
    e.index_ = account_index;
    return e;
}

// Like insufficient_funds_for_rent, this keeps only the account index.
TransactionError TransactionError::program_execution_temporarily_restricted(uint8_t account_index) {
    TransactionError e(ProgramExecutionTemporarilyRestricted);
    e.index_ = account_index;
    return e;
}

// The four kinds with a payload are formatted here. Every other kind reads its fixed text from
// kTransactionTexts by value.
std::string TransactionError::to_string() const {
    switch (kind_) {
        case InstructionError:
            // Nests the instruction failure's own text after its position.
            return fmt::format("Error processing Instruction {}: {}", index_, instruction_.to_string());
        case DuplicateInstruction:
            return fmt::format("Transaction contains a duplicate instruction ({}) that is not allowed", index_);
        case InsufficientFundsForRent:
            return fmt::format("Transaction results in an account ({}) with insufficient funds for rent", index_);
        case ProgramExecutionTemporarilyRestricted:
            return fmt::format(
                "Execution of the program referenced by account at index {} is temporarily restricted.", index_);
        default:
            // Reached only for kinds whose table entry is a full, non-empty text.
            return std::string(kTransactionTexts[kind_]);
    }
}

// Like InstructionError::name, this indexes the table directly with the kind's value.
std::string_view TransactionError::name(Kind kind) { return kTransactionNames[kind]; }

// Example: "BlockhashNotFound" is found at position 7, which is the value of BlockhashNotFound. A
// name that differs only in case gives nullopt.
std::optional<TransactionError::Kind> TransactionError::from_name(std::string_view name) {
    auto i = find_name(kTransactionNames, name);
    if (!i) return std::nullopt;
    return static_cast<Kind>(*i);
}

// A view of the static table, in kind order.
std::span<const std::string_view> TransactionError::names() { return kTransactionNames; }

}  // namespace brevane
