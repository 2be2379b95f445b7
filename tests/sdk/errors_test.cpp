/*
 * Pins the text rendering and name-to-number tables of the transaction, instruction and signer
 * error types. Each test lists error values beside the exact string their to_string gives, so a
 * change to wording, payload formatting or variant order fails here. The numbering test walks
 * every kind index from zero up to kCount. It checks that name and from_name invert each other and
 * that no two instruction errors share a sentence. It also fixes a few indices, because the wire
 * form identifies variants by position.
 */
#include <set>

#include <gtest/gtest.h>

#include "sdk/signer_error.hpp"
#include "sdk/transaction_error.hpp"

namespace brevane {
namespace {

// Payload-carrying constructors are checked beside plain kinds. The instruction index and the
// inner error are spliced into one sentence. Custom codes print as lowercase hex with a 0x prefix
// and no padding, so 1 becomes 0x1. The borsh message is appended after a colon.
TEST(TransactionError, TextsWithPayloads) {
    struct Case {
        TransactionError error;
        std::string text;
    };
    const Case cases[] = {
        {TransactionError(TransactionError::AccountInUse), "Account in use"},
        {TransactionError(TransactionError::AccountNotFound),
         "Attempt to debit an account but found no record of a prior credit."},
        {TransactionError::instruction_error(0, InstructionError::custom(1)),
         "Error processing Instruction 0: custom program error: 0x1"},
        {TransactionError::instruction_error(3, InstructionError::custom(0xdeadbeef)),
         "Error processing Instruction 3: custom program error: 0xdeadbeef"},
        {TransactionError::instruction_error(255, InstructionError::borsh_io_error("eof")),
         "Error processing Instruction 255: Failed to serialize or deserialize account data: eof"},
        {TransactionError::instruction_error(1, InstructionError(InstructionError::AccountDataSizeChanged)),
         "Error processing Instruction 1: program other than the account's owner changed the size of the account "
         "data"},
        {TransactionError::duplicate_instruction(2),
         "Transaction contains a duplicate instruction (2) that is not allowed"},
        {TransactionError::insufficient_funds_for_rent(7),
         "Transaction results in an account (7) with insufficient funds for rent"},
        {TransactionError::program_execution_temporarily_restricted(9),
         "Execution of the program referenced by account at index 9 is temporarily restricted."},
        {TransactionError(TransactionError::UnsupportedProgramUpdateInBatchedTransaction),
         "Transaction either changed program or allocated more data which is not allowed in batched transaction"},
    };
    // Each row is compared whole, so a wording change in one kind fails only that row's
    // expectation.
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
    // The fmt formatter must agree with to_string. cases[2] is the custom-code instruction error,
    // so this also covers the nested payload going through fmt.
    EXPECT_EQ(fmt::format("{}", cases[2].error), cases[2].text);
}

// The wire form names variants; a name out of place would misread every error after it.
TEST(TransactionError, NamesFollowTheFixedNumbering) {
    // These counts are fixed. Adding a variant anywhere but the end, or removing one, shifts every
    // later index and breaks the numeric checks below.
    ASSERT_EQ(TransactionError::names().size(), 38u);
    ASSERT_EQ(InstructionError::names().size(), 54u);
    EXPECT_EQ(TransactionError::name(TransactionError::InstructionError), "InstructionError");
    EXPECT_EQ(static_cast<int>(TransactionError::InstructionError), 8);
    // Spot checks at scattered indices (8, 27 and 36 for transactions; 25, 44 and 53 for
    // instructions) catch a shift in the middle or at the end of each table. 53 is the last
    // instruction index, since that table has 54 names.
    EXPECT_EQ(static_cast<int>(*TransactionError::from_name("InsufficientFundsForRent")), 27);
    EXPECT_EQ(static_cast<int>(*TransactionError::from_name("SessionKeyExpired")), 36);
    EXPECT_EQ(static_cast<int>(*InstructionError::from_name("Custom")), 25);
    EXPECT_EQ(static_cast<int>(*InstructionError::from_name("BorshIoError")), 44);
    EXPECT_EQ(static_cast<int>(*InstructionError::from_name("BuiltinProgramsMustConsumeComputeUnits")), 53);
    // from_name matches case-sensitively, so the lower-camel spelling yields an empty optional
    // rather than AccountInUse.
    EXPECT_FALSE(TransactionError::from_name("accountInUse"));

    // Round trip over every index: name followed by from_name must return the same kind, so no
    // name is missing or shared. Each kind must also render non-empty text even without a payload.
    for (size_t i = 0; i < TransactionError::kCount; ++i) {
        auto kind = static_cast<TransactionError::Kind>(i);
        EXPECT_EQ(TransactionError::from_name(TransactionError::name(kind)), kind);
        EXPECT_FALSE(TransactionError(kind).to_string().empty()) << i;
    }
    // Every instruction error has its own sentence.
    std::set<std::string> texts;
    for (size_t i = 0; i < InstructionError::kCount; ++i) {
        auto kind = static_cast<InstructionError::Kind>(i);
        EXPECT_EQ(InstructionError::from_name(InstructionError::name(kind)), kind);
        std::string text = InstructionError(kind).to_string();
        EXPECT_FALSE(text.empty()) << i;
        texts.insert(text);
    }
    // The set drops duplicate strings, so if any two instruction kinds shared a sentence its size
    // would fall below kCount.
    EXPECT_EQ(texts.size(), InstructionError::kCount);
    // GenericError is lower case while ComputationalBudgetExceeded is capitalised; the mixed
    // casing is part of the expected output.
    EXPECT_EQ(InstructionError(InstructionError::GenericError).to_string(), "generic instruction error");
    EXPECT_EQ(InstructionError(InstructionError::ComputationalBudgetExceeded).to_string(),
              "Computational budget exceeded");
}

// SignerError text takes three shapes: a fixed phrase, a prefix followed by the payload (custom,
// connection, invalid input), or the bare payload (Protocol, UserCancel). A wrapped transaction
// error shows only "transaction error", without the inner instruction text.
TEST(SignerError, Texts) {
    struct Case {
        SignerError error;
        std::string text;
    };
    const Case cases[] = {
        {SignerError(SignerError::KeypairPubkeyMismatch), "keypair-pubkey mismatch"},
        {SignerError(SignerError::NotEnoughSigners), "not enough signers"},
        {SignerError::transaction_error(TransactionError::instruction_error(0, InstructionError::custom(1))),
         "transaction error"},
        {SignerError(SignerError::Custom, "c"), "custom error: c"},
        {SignerError(SignerError::PresignerError), "presigner error"},
        {SignerError(SignerError::Connection, "down"), "connection error: down"},
        {SignerError(SignerError::InvalidInput, "x"), "invalid input: x"},
        {SignerError(SignerError::NoDeviceFound), "no device found"},
        {SignerError(SignerError::Protocol, "proto"), "proto"},
        {SignerError(SignerError::UserCancel, "cancelled"), "cancelled"},
        {SignerError(SignerError::TooManySigners), "too many signers"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace brevane
