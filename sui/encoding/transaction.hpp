#pragma once
// Sui TransactionData (version 1) and its parts, with their BCS encoding.
// Every type compares by value; decoding an encoding gives an equal value.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"

namespace sui {

// An owning pointer with value semantics (deep copy, deep compare), for the
// recursive type inputs.
template <class T>
class Box {
public:
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // implicit, so a Box reads like its value
    Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

struct TypeInput;

struct StructInput {
    SuiAddress address;
    std::string module;
    std::string name;
    std::vector<TypeInput> type_params;

    friend bool operator==(const StructInput&, const StructInput&);
};

struct TypeInput {
    // Values are the BCS variant indexes.
    enum class Primitive : uint8_t {
        Bool = 0,
        U8 = 1,
        U64 = 2,
        U128 = 3,
        Address = 4,
        Signer = 5,
        U16 = 8,
        U32 = 9,
        U256 = 10,
    };
    struct Vector {
        Box<TypeInput> element;
        friend bool operator==(const Vector&, const Vector&) = default;
    };

    std::variant<Primitive, Vector, StructInput> value = Primitive::Bool;

    static TypeInput primitive(Primitive p) { return TypeInput{p}; }
    static TypeInput vector_of(TypeInput element) { return TypeInput{Vector{std::move(element)}}; }
    static TypeInput struct_of(StructInput s) { return TypeInput{std::move(s)}; }

    friend bool operator==(const TypeInput&, const TypeInput&) = default;
};

inline bool operator==(const StructInput& a, const StructInput& b) {
    return a.address == b.address && a.module == b.module && a.name == b.name && a.type_params == b.type_params;
}

enum class SharedObjectMutability : uint8_t {
    Immutable = 0,
    Mutable = 1,
    NonExclusiveWrite = 2,
};

struct ImmOrOwnedObject {
    ObjectRef object_ref;
    friend bool operator==(const ImmOrOwnedObject&, const ImmOrOwnedObject&) = default;
};

struct SharedObject {
    ObjectID id;
    SequenceNumber initial_shared_version = 0;
    SharedObjectMutability mutability = SharedObjectMutability::Immutable;
    friend bool operator==(const SharedObject&, const SharedObject&) = default;
};

struct Receiving {
    ObjectRef object_ref;
    friend bool operator==(const Receiving&, const Receiving&) = default;
};

using ObjectArg = std::variant<ImmOrOwnedObject, SharedObject, Receiving>;

// The BCS bytes of a plain value.
struct Pure {
    std::vector<uint8_t> bytes;
    friend bool operator==(const Pure&, const Pure&) = default;
};

// A withdrawal from an address balance; read, never written by the service.
struct FundsWithdrawal {
    enum class From : uint8_t { Sender = 0, Sponsor = 1 };
    // Absent: the entire balance.
    std::optional<uint64_t> max_amount;
    // The balance's coin type (`Balance<T>`'s T).
    TypeInput balance_type;
    From withdraw_from = From::Sender;
    friend bool operator==(const FundsWithdrawal&, const FundsWithdrawal&) = default;
};

using CallArg = std::variant<Pure, ObjectArg, FundsWithdrawal>;

struct Argument {
    // Values are the BCS variant indexes.
    enum class Kind : uint8_t { GasCoin = 0, Input = 1, Result = 2, NestedResult = 3 };
    Kind kind = Kind::GasCoin;
    // Input: the input index; Result and NestedResult: the command index.
    uint16_t index = 0;
    // NestedResult only.
    uint16_t result_index = 0;

    static Argument gas_coin() { return {}; }
    static Argument input(uint16_t i) { return {Kind::Input, i, 0}; }
    static Argument result(uint16_t command) { return {Kind::Result, command, 0}; }
    static Argument nested_result(uint16_t command, uint16_t result) {
        return {Kind::NestedResult, command, result};
    }

    friend bool operator==(const Argument&, const Argument&) = default;
};

struct ProgrammableMoveCall {
    ObjectID package;
    std::string module;
    std::string function;
    std::vector<TypeInput> type_arguments;
    std::vector<Argument> arguments;
    friend bool operator==(const ProgrammableMoveCall&, const ProgrammableMoveCall&) = default;
};

struct TransferObjects {
    std::vector<Argument> objects;
    Argument address;
    friend bool operator==(const TransferObjects&, const TransferObjects&) = default;
};

struct SplitCoins {
    Argument coin;
    std::vector<Argument> amounts;
    friend bool operator==(const SplitCoins&, const SplitCoins&) = default;
};

struct MergeCoins {
    Argument destination;
    std::vector<Argument> sources;
    friend bool operator==(const MergeCoins&, const MergeCoins&) = default;
};

struct Publish {
    std::vector<std::vector<uint8_t>> modules;
    std::vector<ObjectID> dependencies;
    friend bool operator==(const Publish&, const Publish&) = default;
};

struct MakeMoveVec {
    std::optional<TypeInput> element_type;
    std::vector<Argument> elements;
    friend bool operator==(const MakeMoveVec&, const MakeMoveVec&) = default;
};

struct Upgrade {
    std::vector<std::vector<uint8_t>> modules;
    std::vector<ObjectID> dependencies;
    ObjectID package;
    Argument ticket;
    friend bool operator==(const Upgrade&, const Upgrade&) = default;
};

// In BCS variant order; MoveCall is index 0.
using Command =
    std::variant<ProgrammableMoveCall, TransferObjects, SplitCoins, MergeCoins, Publish, MakeMoveVec, Upgrade>;

struct ProgrammableTransaction {
    std::vector<CallArg> inputs;
    std::vector<Command> commands;
    friend bool operator==(const ProgrammableTransaction&, const ProgrammableTransaction&) = default;
};

// Only the programmable kind (index 0) is represented; the system kinds of
// the protocol are refused when decoding.
using TransactionKind = std::variant<ProgrammableTransaction>;

struct GasData {
    std::vector<ObjectRef> payment;
    SuiAddress owner;
    uint64_t price = 0;
    uint64_t budget = 0;
    friend bool operator==(const GasData&, const GasData&) = default;
};

struct TransactionExpiration {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct Epoch {
        uint64_t epoch = 0;
        friend bool operator==(const Epoch&, const Epoch&) = default;
    };
    struct ValidDuring {
        std::optional<uint64_t> min_epoch;
        std::optional<uint64_t> max_epoch;
        std::optional<uint64_t> min_timestamp_seconds;
        std::optional<uint64_t> max_timestamp_seconds;
        std::array<uint8_t, 32> chain{};  // the chain identifier (genesis checkpoint digest)
        uint32_t nonce = 0;
        friend bool operator==(const ValidDuring&, const ValidDuring&) = default;
    };

    std::variant<None, Epoch, ValidDuring> value;

    friend bool operator==(const TransactionExpiration&, const TransactionExpiration&) = default;
};

// The first (and only) version of Sui's TransactionData.
struct TransactionData {
    TransactionKind kind;
    SuiAddress sender;
    GasData gas_data;
    TransactionExpiration expiration;
    friend bool operator==(const TransactionData&, const TransactionData&) = default;
};

// Fails only for values Sui could not decode either (a sequence longer than
// 2^31-1 elements, type inputs nested past the depth limit).
tarvik::Result<std::vector<uint8_t>> encode_transaction_data(const TransactionData& data);

// Strict: every byte must belong to the transaction.
tarvik::Result<TransactionData> decode_transaction_data(std::span<const uint8_t> bytes);

}  // namespace sui
