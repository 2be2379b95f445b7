/*
 * Declares the failure kinds of one instruction and of a whole transaction as small value types.
 * Each holds a kind and only the payload fields some kinds use; the other fields keep their
 * defaults, which keeps defaulted equality meaningful. A TransactionError of kind InstructionError
 * nests a full InstructionError. name() and from_name() convert between a kind and its wire name,
 * and to_string() gives the readable text that the fmt formatters below build on.
 */
#pragma once
// The chain's reasons why an instruction or a whole transaction failed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include "common/text_formatter.hpp"

namespace brevane {

// The failure of a single instruction; only Custom fills code_ and only BorshIoError fills
// message_.
class InstructionError {
public:
    // Numbered from 0 in the chain's order; the numbers are part of the wire form.
    enum Kind : uint8_t {
        GenericError,
        InvalidArgument,
        InvalidInstructionData,
        InvalidAccountData,
        AccountDataTooSmall,
        InsufficientFunds,
        IncorrectProgramId,
        MissingRequiredSignature,
        AccountAlreadyInitialized,
        UninitializedAccount,
        UnbalancedInstruction,
        ModifiedProgramId,
        ExternalAccountLamportSpend,
        ExternalAccountDataModified,
        ReadonlyLamportChange,
        ReadonlyDataModified,
        DuplicateAccountIndex,
        ExecutableModified,
        RentEpochModified,
        NotEnoughAccountKeys,
        AccountDataSizeChanged,
        AccountNotExecutable,
        AccountBorrowFailed,
        AccountBorrowOutstanding,
        DuplicateAccountOutOfSync,
        Custom,
        InvalidError,
        ExecutableDataModified,
        ExecutableLamportChange,
        ExecutableAccountNotRentExempt,
        UnsupportedProgramId,
        CallDepth,
        MissingAccount,
        ReentrancyNotAllowed,
        MaxSeedLengthExceeded,
        InvalidSeeds,
        InvalidRealloc,
        ComputationalBudgetExceeded,
        PrivilegeEscalation,
        ProgramEnvironmentSetupFailure,
        ProgramFailedToComplete,
        ProgramFailedToCompile,
        Immutable,
        IncorrectAuthority,
        BorshIoError,
        AccountNotRentExempt,
        InvalidAccountOwner,
        ArithmeticOverflow,
        UnsupportedSysvar,
        IllegalOwner,
        MaxAccountsDataAllocationsExceeded,
        MaxAccountsExceeded,
        MaxInstructionTraceLengthExceeded,
        BuiltinProgramsMustConsumeComputeUnits,
    };
    // Must equal the number of enumerators above, 54, because the name and text tables are sized
    // by it and indexed by kind.
    static constexpr size_t kCount = 54;

    // For kinds that carry nothing.
    InstructionError(Kind kind = GenericError) : kind_(kind) {}
    // Use these factories for the two kinds with a payload; the kind-only constructor would leave
    // the payload at its default.
    static InstructionError custom(uint32_t code);
    static InstructionError borsh_io_error(std::string message);

    Kind kind() const { return kind_; }
    // Holds 0 for every kind except Custom.
    uint32_t custom_code() const { return code_; }
    // Empty for every kind except BorshIoError.
    const std::string& borsh_message() const { return message_; }

    std::string to_string() const;

    // The variant's name as the wire form writes it.
    static std::string_view name(Kind kind);
    // Case-sensitive exact match against the wire names; unknown names give nullopt.
    static std::optional<Kind> from_name(std::string_view name);
    // Index i of the span is the name of kind i.
    static std::span<const std::string_view> names();

    // Compares kind, code and message, so it works only because unused fields keep their defaults.
    friend bool operator==(const InstructionError&, const InstructionError&) = default;

private:
    Kind kind_ = GenericError;
    uint32_t code_ = 0;
    std::string message_;
};

// The failure of a whole transaction; index_ and instruction_ hold a payload only for the four
// kinds built by the factories below.
class TransactionError {
public:
    enum Kind : uint8_t {
        AccountInUse,
        AccountLoadedTwice,
        AccountNotFound,
        ProgramAccountNotFound,
        InsufficientFundsForFee,
        InvalidAccountForFee,
        AlreadyProcessed,
        BlockhashNotFound,
        InstructionError,
        CallChainTooDeep,
        MissingSignatureForFee,
        InvalidAccountIndex,
        SignatureFailure,
        InvalidProgramForExecution,
        SanitizeFailure,
        ClusterMaintenance,
        AccountBorrowOutstanding,
        WouldExceedMaxBlockCostLimit,
        UnsupportedVersion,
        InvalidWritableAccount,
        WouldExceedMaxAccountCostLimit,
        WouldExceedAccountDataBlockLimit,
        TooManyAccountLocks,
        InvalidRentPayingAccount,
        WouldExceedMaxVoteCostLimit,
        WouldExceedAccountDataTotalLimit,
        DuplicateInstruction,
        InsufficientFundsForRent,
        MaxLoadedAccountsDataSizeExceeded,
        InvalidLoadedAccountsDataSizeLimit,
        ResanitizationNeeded,
        ProgramExecutionTemporarilyRestricted,
        UnbalancedTransaction,
        ProgramCacheHitMaxLimit,
        InvalidOpenIdSignature,
        InvalidOpenIdZKSignature,
        SessionKeyExpired,
        UnsupportedProgramUpdateInBatchedTransaction,
    };
    // Must equal the number of enumerators above, 38, for the same reason as
    // InstructionError::kCount.
    static constexpr size_t kCount = 38;

    // For kinds that carry nothing.
    TransactionError(Kind kind = AccountInUse) : kind_(kind) {}
    // Only this factory fills instruction_; every other kind leaves it as a GenericError.
    static TransactionError instruction_error(uint8_t index, brevane::InstructionError error);
    static TransactionError duplicate_instruction(uint8_t index);
    static TransactionError insufficient_funds_for_rent(uint8_t account_index);
    static TransactionError program_execution_temporarily_restricted(uint8_t account_index);

    Kind kind() const { return kind_; }
    // The instruction position of InstructionError and DuplicateInstruction.
    uint8_t instruction_index() const { return index_; }
    // The account_index of InsufficientFundsForRent and ProgramExecutionTemporarilyRestricted.
    uint8_t account_index() const { return index_; }
    // For kinds other than InstructionError this is a default GenericError, not a real failure.
    const brevane::InstructionError& instruction() const { return instruction_; }

    std::string to_string() const;

    static std::string_view name(Kind kind);
    static std::optional<Kind> from_name(std::string_view name);
    static std::span<const std::string_view> names();

    // Compares kind, index and nested instruction failure.
    friend bool operator==(const TransactionError&, const TransactionError&) = default;

private:
    Kind kind_ = AccountInUse;
    // Shared by four kinds: an instruction position for two and an account index for the other
    // two. It is 0 for all other kinds.
    uint8_t index_ = 0;
    brevane::InstructionError instruction_;
};

}  // namespace brevane

template <>
struct fmt::formatter<brevane::InstructionError> : tarvik::TextFormatter<brevane::InstructionError> {};

template <>
struct fmt::formatter<brevane::TransactionError> : tarvik::TextFormatter<brevane::TransactionError> {};
