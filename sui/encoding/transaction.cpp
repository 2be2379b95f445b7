/*
 * Encodes TransactionData to BCS bytes and decodes it back, covering only the programmable
 * transaction kind. Encoder walks the value with a bcs::Writer, writing each enum as a variant
 * index followed by its fields in a fixed order. Decoder reads the same layout with a bcs::Reader
 * in the same order and returns the first failure through Result. For each structured node, both
 * sides enter and leave a container with the same name, so nesting depth is counted alike.
 * encode_transaction_data and decode_transaction_data are the entry points.
 */
#include "sui/encoding/transaction.hpp"

#include <algorithm>

#include "sui/encoding/bcs.hpp"

namespace sui {

namespace {

// ---- encoding --------------------------------------------------------------

class Encoder {
public:
    bcs::Writer w;

    // Addresses are written as 32 raw bytes with no length prefix. Digests, by contrast, go
    // through bytes(), which adds one.
    void address(const ObjectID& id) { w.fixed(id.bytes()); }

    void object_ref(const ObjectRef& r) {
        // When enter refuses, nothing of the node is written and leave is skipped, so enter and
        // leave stay paired. Every node below follows the same pattern.
        if (!w.enter("ObjectRef")) return;
        address(r.object_id);
        w.u64(r.version);
        w.bytes(r.digest.bytes());
        w.leave();
    }

    void type_input(const TypeInput& t) {
        if (!w.enter("TypeInput")) return;
        if (auto* p = std::get_if<TypeInput::Primitive>(&t.value)) {
            // A primitive's tag is its enum value cast directly. The decoder casts back the same
            // way for tags 0 to 5 and 8 to 10, with 6 and 7 taken by vector and struct, so
            // TypeInput::Primitive values must equal the wire tags.
            w.variant(static_cast<uint32_t>(*p));
        } else if (auto* v = std::get_if<TypeInput::Vector>(&t.value)) {
            w.variant(6);
            type_input(*v->element);
        } else {
            w.variant(7);
            struct_input(std::get<StructInput>(t.value));
        }
        w.leave();
    }

    void struct_input(const StructInput& s) {
        if (!w.enter("StructInput")) return;
        address(s.address);
        w.string(s.module);
        w.string(s.name);
        type_inputs(s.type_params);
        w.leave();
    }

    void type_inputs(const std::vector<TypeInput>& ts) {
        w.length(ts.size());
        for (const auto& t : ts) {
            // Stops at the first writer error, so a failed nested type does not keep recursing
            // through its siblings.
            if (w.error()) return;
            type_input(t);
        }
    }

    void argument(const Argument& a) {
        if (!w.enter("Argument")) return;
        // The variant index is the Kind's value. Input and Result carry one u16 index,
        // NestedResult carries the command index and then the result index, and GasCoin carries
        // nothing.
        w.variant(static_cast<uint32_t>(a.kind));
        switch (a.kind) {
            case Argument::Kind::GasCoin:
                break;
            case Argument::Kind::Input:
            case Argument::Kind::Result:
                w.u16(a.index);
                break;
            case Argument::Kind::NestedResult:
                w.u16(a.index);
                w.u16(a.result_index);
                break;
        }
        w.leave();
    }

    void arguments(const std::vector<Argument>& as) {
        w.length(as.size());
        for (const auto& a : as) argument(a);
    }

    void object_arg(const ObjectArg& o) {
        if (!w.enter("ObjectArg")) return;
        // The index is the alternative's position in ObjectArg, which the decoder reads as 0
        // ImmOrOwnedObject, 1 SharedObject and 2 Receiving. Every alternative other than
        // SharedObject is written as its object_ref alone.
        w.variant(static_cast<uint32_t>(o.index()));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, SharedObject>) {
                    address(v.id);
                    w.u64(v.initial_shared_version);
                    w.variant(static_cast<uint32_t>(v.mutability));
                } else {
                    object_ref(v.object_ref);
                }
            },
            o);
        w.leave();
    }

    void call_arg(const CallArg& c) {
        if (!w.enter("CallArg")) return;
        // The index follows CallArg's alternatives: 0 is Pure as length-prefixed bytes, 1 is
        // ObjectArg and 2 is FundsWithdrawal.
        w.variant(static_cast<uint32_t>(c.index()));
        if (auto* p = std::get_if<Pure>(&c)) {
            w.bytes(p->bytes);
        } else if (auto* o = std::get_if<ObjectArg>(&c)) {
            object_arg(*o);
        } else {
            const auto& f = std::get<FundsWithdrawal>(c);
            if (w.enter("FundsWithdrawal")) {
                // The reservation is written as variant 1 with the u64 limit when max_amount is
                // set, and as variant 0 with nothing otherwise; the decoder's funds_withdrawal
                // reads the same two cases.
                if (f.max_amount) {
                    w.variant(1);
                    w.u64(*f.max_amount);
                } else {
                    w.variant(0);
                }
                w.variant(0);  // the only withdrawal type: Balance
                type_input(f.balance_type);
                w.variant(static_cast<uint32_t>(f.withdraw_from));
                w.leave();
            }
        }
        w.leave();
    }

    void modules_and_dependencies(const std::vector<std::vector<uint8_t>>& modules,
                                  const std::vector<ObjectID>& dependencies) {
        // Publish and Upgrade share this layout: a count of modules, each as length-prefixed
        // bytes, then a count of dependency addresses, each as 32 raw bytes.
        w.length(modules.size());
        for (const auto& m : modules) w.bytes(m);
        w.length(dependencies.size());
        for (const auto& d : dependencies) address(d);
    }

    void command(const Command& c) {
        if (!w.enter("Command")) return;
        // As the decoder reads them, Command's indices run 0 move call, 1 transfer, 2 split, 3
        // merge, 4 publish, 5 make-vector and 6 upgrade; each branch writes its fields in the
        // order the decoder reads them.
        w.variant(static_cast<uint32_t>(c.index()));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, ProgrammableMoveCall>) {
                    address(v.package);
                    w.string(v.module);
                    w.string(v.function);
                    type_inputs(v.type_arguments);
                    arguments(v.arguments);
                } else if constexpr (std::is_same_v<T, TransferObjects>) {
                    arguments(v.objects);
                    argument(v.address);
                } else if constexpr (std::is_same_v<T, SplitCoins>) {
                    argument(v.coin);
                    arguments(v.amounts);
                } else if constexpr (std::is_same_v<T, MergeCoins>) {
                    argument(v.destination);
                    arguments(v.sources);
                } else if constexpr (std::is_same_v<T, Publish>) {
                    modules_and_dependencies(v.modules, v.dependencies);
                } else if constexpr (std::is_same_v<T, MakeMoveVec>) {
                    // The element type is an option: a presence tag, then the type only when it is
                    // present.
                    w.option_tag(v.element_type.has_value());
                    if (v.element_type) type_input(*v.element_type);
                    arguments(v.elements);
                } else {
                    // A Command alternative not handled above fails to compile here unless it is
                    // Upgrade.
                    static_assert(std::is_same_v<T, Upgrade>);
                    modules_and_dependencies(v.modules, v.dependencies);
                    address(v.package);
                    argument(v.ticket);
                }
            },
            c);
        w.leave();
    }

    void optional_u64(const std::optional<uint64_t>& v) {
        w.option_tag(v.has_value());
        if (v) w.u64(*v);
    }

    void programmable_transaction(const ProgrammableTransaction& ptb) {
        if (!w.enter("ProgrammableTransaction")) return;
        w.length(ptb.inputs.size());
        for (const auto& in : ptb.inputs) {
            // Inputs and commands stop at the first writer error, though their counts have already
            // been written.
            if (w.error()) break;
            call_arg(in);
        }
        w.length(ptb.commands.size());
        for (const auto& c : ptb.commands) {
            if (w.error()) break;
            command(c);
        }
        w.leave();
    }

    void kind(const TransactionKind& k) {
        if (!w.enter("TransactionKind")) return;
        // This encoder writes only variant 0, the programmable kind.
        w.variant(0);
        programmable_transaction(std::get<ProgrammableTransaction>(k));
        w.leave();
    }

    void gas_data(const GasData& g) {
        if (!w.enter("GasData")) return;
        w.length(g.payment.size());
        for (const auto& r : g.payment) object_ref(r);
        address(g.owner);
        w.u64(g.price);
        w.u64(g.budget);
        w.leave();
    }

    void expiration(const TransactionExpiration& x) {
        if (!w.enter("TransactionExpiration")) return;
        // Variant 0 is None with no payload, 1 is Epoch with a u64, and 2 is ValidDuring with four
        // optional u64 bounds, the chain identifier as length-prefixed bytes and a u32 nonce.
        w.variant(static_cast<uint32_t>(x.value.index()));
        if (auto* e = std::get_if<TransactionExpiration::Epoch>(&x.value)) {
            w.u64(e->epoch);
        } else if (auto* v = std::get_if<TransactionExpiration::ValidDuring>(&x.value)) {
            optional_u64(v->min_epoch);
            optional_u64(v->max_epoch);
            optional_u64(v->min_timestamp_seconds);
            optional_u64(v->max_timestamp_seconds);
            w.bytes(v->chain);
            w.u32(v->nonce);
        }
        w.leave();
    }

    // Enters the same containers as the decoder, so both meet the depth
    // limit at the same place.
    void transaction_data(const TransactionData& d) {
        if (!w.enter("TransactionData")) return;
        w.variant(0);  // V1
        kind(d.kind);
        address(d.sender);
        gas_data(d.gas_data);
        expiration(d.expiration);
        w.leave();
    }
};

// ---- decoding --------------------------------------------------------------

using tarvik::Result;

// Leaves a container on every path out of a decode function.
class Nested {
public:
    // A scope guard whose destructor calls leave. Every return from a decoding function, including
    // the early returns inside TARVIK_TRY, therefore closes the container entered by SUI_ENTER.
    explicit Nested(bcs::Reader& r) : r_(r) {}
    ~Nested() { r_.leave(); }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

private:
    bcs::Reader& r_;
};

// Returns the enter error before the guard exists, so leave runs only after a successful enter.
// The macro declares nested_, so it can appear at most once per scope.
#define SUI_ENTER(reader, name)     \
    TARVIK_TRY((reader).enter(name)); \
    Nested nested_(reader)

class Decoder {
public:
    explicit Decoder(std::span<const uint8_t> bytes) : r(bytes) {}
    bcs::Reader r;

    // Reads 32 raw bytes with no length prefix, matching Encoder::address.
    Result<ObjectID> address() {
        auto b = TARVIK_TRY(r.fixed<32>());
        return ObjectID(b);
    }

    // A digest carries a length prefix that must be exactly 32. A prefix of 20, for example, fails
    // with the field's name before any digest bytes are read.
    Result<std::array<uint8_t, 32>> digest_bytes(std::string_view what) {
        uint32_t n = TARVIK_TRY(r.length());
        if (n != 32) return tarvik::failf("invalid {} length {}, expected 32", what, n);
        return r.fixed<32>();
    }

    Result<ObjectRef> object_ref() {
        SUI_ENTER(r, "ObjectRef");
        ObjectRef out;
        out.object_id = TARVIK_TRY(address());
        out.version = TARVIK_TRY(r.u64());
        auto d = TARVIK_TRY(digest_bytes("object digest"));
        out.digest = ObjectDigest(d);
        return out;
    }

    // The tag decides the shape: 6 reads one element type recursively, 7 reads a struct, the
    // listed other tags give a primitive, and any remaining tag fails as an unknown variant.
    Result<TypeInput> type_input() {
        SUI_ENTER(r, "TypeInput");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 8:
            case 9:
            case 10:
                return TypeInput::primitive(static_cast<TypeInput::Primitive>(tag));
            case 6: {
                auto element = TARVIK_TRY(type_input());
                return TypeInput::vector_of(std::move(element));
            }
            case 7: {
                auto s = TARVIK_TRY(struct_input());
                return TypeInput::struct_of(std::move(s));
            }
            default:
                return bcs::unknown_variant("TypeInput", tag);
        }
    }

    Result<StructInput> struct_input() {
        SUI_ENTER(r, "StructInput");
        StructInput out;
        out.address = TARVIK_TRY(address());
        out.module = TARVIK_TRY(r.string());
        out.name = TARVIK_TRY(r.string());
        out.type_params = TARVIK_TRY(sequence(&Decoder::type_input));
        return out;
    }

    // Reserves no more than the remaining input could hold: every element
    // takes at least one byte.
    template <class T>
    Result<std::vector<T>> sequence(Result<T> (Decoder::*element)()) {
        uint32_t n = TARVIK_TRY(r.length());
        std::vector<T> out;
        out.reserve(std::min<size_t>(n, r.remaining()));
        for (uint32_t i = 0; i < n; ++i) {
            auto e = TARVIK_TRY((this->*element)());
            out.push_back(std::move(e));
        }
        return out;
    }

    Result<Argument> argument() {
        SUI_ENTER(r, "Argument");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0:
                return Argument::gas_coin();
            case 1: {
                uint16_t i = TARVIK_TRY(r.u16());
                return Argument::input(i);
            }
            case 2: {
                uint16_t i = TARVIK_TRY(r.u16());
                return Argument::result(i);
            }
            case 3: {
                uint16_t c = TARVIK_TRY(r.u16());
                uint16_t i = TARVIK_TRY(r.u16());
                return Argument::nested_result(c, i);
            }
            default:
                return bcs::unknown_variant("Argument", tag);
        }
    }

    Result<ObjectArg> object_arg() {
        SUI_ENTER(r, "ObjectArg");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0: {
                auto ref = TARVIK_TRY(object_ref());
                return ImmOrOwnedObject{ref};
            }
            case 1: {
                SharedObject s;
                s.id = TARVIK_TRY(address());
                s.initial_shared_version = TARVIK_TRY(r.u64());
                uint32_t m = TARVIK_TRY(r.variant());
                // Mutability has three valid values, 0 to 2, and anything higher is refused before
                // the cast.
                if (m > 2) return bcs::unknown_variant("SharedObjectMutability", m);
                s.mutability = static_cast<SharedObjectMutability>(m);
                return s;
            }
            case 2: {
                auto ref = TARVIK_TRY(object_ref());
                return Receiving{ref};
            }
            default:
                return bcs::unknown_variant("ObjectArg", tag);
        }
    }

    Result<FundsWithdrawal> funds_withdrawal() {
        SUI_ENTER(r, "FundsWithdrawal");
        FundsWithdrawal out;
        uint32_t reservation = TARVIK_TRY(r.variant());
        // Reservation 1 carries a u64 limit, 0 carries nothing, and any other value is refused.
        if (reservation == 1) {
            out.max_amount = TARVIK_TRY(r.u64());
        } else if (reservation != 0) {
            return bcs::unknown_variant("Reservation", reservation);
        }
        uint32_t type_tag = TARVIK_TRY(r.variant());
        // Only withdrawal type 0 is known, the single tag the encoder writes.
        if (type_tag != 0) return bcs::unknown_variant("WithdrawalTypeArg", type_tag);
        out.balance_type = TARVIK_TRY(type_input());
        uint32_t from = TARVIK_TRY(r.variant());
        // WithdrawFrom accepts only 0 and 1.
        if (from > 1) return bcs::unknown_variant("WithdrawFrom", from);
        out.withdraw_from = static_cast<FundsWithdrawal::From>(from);
        return out;
    }

    Result<CallArg> call_arg() {
        SUI_ENTER(r, "CallArg");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0: {
                auto bytes = TARVIK_TRY(r.bytes());
                return Pure{std::move(bytes)};
            }
            case 1: {
                auto o = TARVIK_TRY(object_arg());
                return o;
            }
            case 2: {
                auto f = TARVIK_TRY(funds_withdrawal());
                return f;
            }
            default:
                return bcs::unknown_variant("CallArg", tag);
        }
    }

    // Each module is one length-prefixed byte string, read as a sequence element by Publish and
    // Upgrade.
    Result<std::vector<uint8_t>> module_bytes() { return r.bytes(); }

    // Each case reads its fields in the order Encoder::command writes them for the same index.
    Result<Command> command() {
        SUI_ENTER(r, "Command");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0: {
                ProgrammableMoveCall c;
                c.package = TARVIK_TRY(address());
                c.module = TARVIK_TRY(r.string());
                c.function = TARVIK_TRY(r.string());
                c.type_arguments = TARVIK_TRY(sequence(&Decoder::type_input));
                c.arguments = TARVIK_TRY(sequence(&Decoder::argument));
                return c;
            }
            case 1: {
                TransferObjects c;
                c.objects = TARVIK_TRY(sequence(&Decoder::argument));
                c.address = TARVIK_TRY(argument());
                return c;
            }
            case 2: {
                SplitCoins c;
                c.coin = TARVIK_TRY(argument());
                c.amounts = TARVIK_TRY(sequence(&Decoder::argument));
                return c;
            }
            case 3: {
                MergeCoins c;
                c.destination = TARVIK_TRY(argument());
                c.sources = TARVIK_TRY(sequence(&Decoder::argument));
                return c;
            }
            case 4: {
                Publish c;
                c.modules = TARVIK_TRY(sequence(&Decoder::module_bytes));
                c.dependencies = TARVIK_TRY(sequence(&Decoder::address));
                return c;
            }
            case 5: {
                MakeMoveVec c;
                // The presence tag comes first, and the element type is read only when it is set;
                // otherwise element_type stays empty.
                bool present = TARVIK_TRY(r.option_tag());
                if (present) {
                    c.element_type = TARVIK_TRY(type_input());
                }
                c.elements = TARVIK_TRY(sequence(&Decoder::argument));
                return c;
            }
            case 6: {
                Upgrade c;
                c.modules = TARVIK_TRY(sequence(&Decoder::module_bytes));
                c.dependencies = TARVIK_TRY(sequence(&Decoder::address));
                c.package = TARVIK_TRY(address());
                c.ticket = TARVIK_TRY(argument());
                return c;
            }
            default:
                return bcs::unknown_variant("Command", tag);
        }
    }

    Result<std::optional<uint64_t>> optional_u64() {
        bool present = TARVIK_TRY(r.option_tag());
        if (!present) return std::optional<uint64_t>();
        uint64_t v = TARVIK_TRY(r.u64());
        return std::optional<uint64_t>(v);
    }

    Result<TransactionExpiration> expiration() {
        SUI_ENTER(r, "TransactionExpiration");
        uint32_t tag = TARVIK_TRY(r.variant());
        switch (tag) {
            case 0:
                return TransactionExpiration{TransactionExpiration::None{}};
            case 1: {
                uint64_t epoch = TARVIK_TRY(r.u64());
                return TransactionExpiration{TransactionExpiration::Epoch{epoch}};
            }
            case 2: {
                TransactionExpiration::ValidDuring v;
                v.min_epoch = TARVIK_TRY(optional_u64());
                v.max_epoch = TARVIK_TRY(optional_u64());
                v.min_timestamp_seconds = TARVIK_TRY(optional_u64());
                v.max_timestamp_seconds = TARVIK_TRY(optional_u64());
                v.chain = TARVIK_TRY(digest_bytes("chain identifier"));
                v.nonce = TARVIK_TRY(r.u32());
                return TransactionExpiration{v};
            }
            default:
                return bcs::unknown_variant("TransactionExpiration", tag);
        }
    }

    Result<ProgrammableTransaction> programmable_transaction() {
        SUI_ENTER(r, "ProgrammableTransaction");
        ProgrammableTransaction out;
        out.inputs = TARVIK_TRY(sequence(&Decoder::call_arg));
        out.commands = TARVIK_TRY(sequence(&Decoder::command));
        return out;
    }

    Result<TransactionKind> kind() {
        SUI_ENTER(r, "TransactionKind");
        uint32_t tag = TARVIK_TRY(r.variant());
        if (tag == 0) {
            auto ptb = TARVIK_TRY(programmable_transaction());
            return TransactionKind{std::move(ptb)};
        }
        // Names for variant indices 1 to 10, at position tag - 1, so these known non-programmable
        // kinds get a named error; tag 3, for example, reports ConsensusCommitPrologue.
        static constexpr const char* kSystemKinds[] = {
            "ChangeEpoch",
            "Genesis",
            "ConsensusCommitPrologue",
            "AuthenticatorStateUpdate",
            "EndOfEpochTransaction",
            "RandomnessStateUpdate",
            "ConsensusCommitPrologueV2",
            "ConsensusCommitPrologueV3",
            "ConsensusCommitPrologueV4",
            "ProgrammableSystemTransaction",
        };
        // tag is at least 1 here because tag 0 returned above, so tag - 1 stays in range. Tags
        // beyond the table fall to the generic unknown-variant error.
        if (tag <= std::size(kSystemKinds)) {
            return tarvik::failf("unsupported TransactionKind {} (variant index {}): only programmable transactions are read",
                                 kSystemKinds[tag - 1], tag);
        }
        return bcs::unknown_variant("TransactionKind", tag);
    }

    Result<GasData> gas_data() {
        SUI_ENTER(r, "GasData");
        GasData out;
        // The gas payment is a counted sequence of object references, each read inside its own
        // ObjectRef container.
        out.payment = TARVIK_TRY(sequence(&Decoder::object_ref));
        out.owner = TARVIK_TRY(address());
        out.price = TARVIK_TRY(r.u64());
        out.budget = TARVIK_TRY(r.u64());
        return out;
    }

    Result<TransactionData> transaction_data() {
        SUI_ENTER(r, "TransactionData");
        // Only version 0 (V1) is read; any other version is an unknown variant.
        uint32_t version = TARVIK_TRY(r.variant());
        if (version != 0) return bcs::unknown_variant("TransactionData", version);
        TransactionData out;
        out.kind = TARVIK_TRY(kind());
        out.sender = TARVIK_TRY(address());
        out.gas_data = TARVIK_TRY(gas_data());
        out.expiration = TARVIK_TRY(expiration());
        return out;
    }
};

}  // namespace

// Encoder methods return nothing, so any failure recorded in the writer comes out of finish
// together with the bytes.
tarvik::Result<std::vector<uint8_t>> encode_transaction_data(const TransactionData& data) {
    Encoder e;
    e.transaction_data(data);
    return std::move(e.w).finish();
}

// The decoded value is returned only if the reader's finish also succeeds after the whole
// TransactionData has been read.
tarvik::Result<TransactionData> decode_transaction_data(std::span<const uint8_t> bytes) {
    Decoder d(bytes);
    auto data = TARVIK_TRY(d.transaction_data());
    TARVIK_TRY(d.r.finish());
    return data;
}

}  // namespace sui
