/*
 * Builds a programmable transaction holding a single Move call from a package id, module and
 * function names, type-argument texts and JSON argument values. The function's signature is read
 * from the package object fetched through the node client, and each parameter type decides how its
 * JSON value is handled: pure types are serialized straight into BCS bytes, while object
 * parameters must be `0x` id texts. A first pass checks every argument before any object is
 * fetched. A second pass fetches each object, turns it into an `ObjectArg`, and adds every
 * argument through `Inputs`, which reuses an earlier input for identical bytes or the same object.
 * Serialization errors are thrown as `SerializeFailure` inside `write_pure` and become `Result`
 * errors only in `pure_bytes`.
 */
#include "sui/move_call/move_call.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "sui/encoding/bcs.hpp"
#include "sui/encoding/move_binary.hpp"
#include "sui/move_call/move_package.hpp"
#include "sui/encoding/move_type.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace sui {
namespace {

using Json = nlohmann::ordered_json;
using tarvik::Result;
using Kind = MoveSignatureType::Kind;

// Dumps on one line, replacing invalid UTF-8 instead of throwing, so any value can be quoted in an
// error message.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Keeps only the top-level text: callers show it behind their own prefix.
std::unexpected<tarvik::Error> flatten(const tarvik::Error& e) { return tarvik::fail(e.message()); }

// ---- pure values ----

bool is_utf8_string(const MoveSignatureType& t) { return t.is_system_datatype(1, "string", "String") && t.children.empty(); }
bool is_ascii_string(const MoveSignatureType& t) { return t.is_system_datatype(1, "ascii", "String") && t.children.empty(); }
bool is_id(const MoveSignatureType& t) { return t.is_system_datatype(2, "object", "ID") && t.children.empty(); }
// An Option counts only with exactly one type argument, which `is_pure` and `write_pure` then read
// with `children.at(0)`.
bool is_option(const MoveSignatureType& t) { return t.is_system_datatype(1, "option", "Option") && t.children.size() == 1; }

// Types passed by value as BCS bytes rather than as objects.
bool is_pure(const MoveSignatureType& t) {
    if (t.is_primitive() || is_utf8_string(t) || is_ascii_string(t) || is_id(t)) return true;
    // Recurses through vectors and options, so `vector<vector<u8>>` and `Option<String>` are pure,
    // while a vector of structs other than the listed system types is not.
    if (t.kind == Kind::Vector || is_option(t)) return is_pure(t.children.at(0));
    return false;
}

// Thrown by `refuse` from any depth of the `write_pure` recursion and caught only in `pure_bytes`,
// so `refuse` must only be reached under that try.
struct SerializeFailure {
    std::string reason;
};

[[noreturn]] void refuse(std::string reason) { throw SerializeFailure{std::move(reason)}; }

// Little-endian bytes of an unsigned decimal number or JSON integer of `width` bytes.
std::vector<uint8_t> unsigned_bytes(const Json& v, std::size_t width) {
    // Negative JSON integers and floats reach the final branch and are refused; a string may carry
    // more digits than any JSON number.
    std::string digits;
    if (v.is_number_unsigned()) {
        digits = std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
        digits = std::to_string(v.get<int64_t>());
    } else if (v.is_string()) {
        digits = v.get<std::string>();
    } else {
        refuse(fmt::format("expected an unsigned integer, got {}", compact(v)));
    }
    // Rejects empty text and any sign, space or hex prefix; leading zeros are accepted.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), tarvik::ascii::is_digit)) {
        refuse(fmt::format("`{}` is not an unsigned decimal number", digits));
    }
    std::vector<uint8_t> out(width, 0);
    // Multiplies the little-endian byte array by ten and adds the digit on each step, e.g. "300"
    // at width 2 gives 3, then 30, then 300 as bytes [0x2C, 0x01]; at width 1 a carry of 1 leaves
    // the top byte and the value is refused.
    for (char c : digits) {
        unsigned carry = static_cast<unsigned>(c - '0');
        for (auto& byte : out) {
            // `next` is at most 255*10+255, so it never overflows `unsigned`, and the carry stays
            // below 11.
            const unsigned next = byte * 10u + carry;
            byte = static_cast<uint8_t>(next & 0xff);
            carry = next >> 8;
        }
        if (carry != 0) refuse(fmt::format("{} does not fit in {} bits", digits, width * 8));
    }
    return out;
}

ObjectID address_of(const Json& v) {
    // Both a non-string value and a parse error become the refusal reason.
    if (!v.is_string()) refuse(fmt::format("expected an address text, got {}", compact(v)));
    auto id = ObjectID::parse(v.get<std::string>());
    if (!id) refuse(id.error().message());
    return *id;
}

void write_pure(bcs::Writer& out, const MoveSignatureType& t, const Json& v) {
    switch (t.kind) {
        case Kind::Bool:
            if (!v.is_boolean()) refuse(fmt::format("expected a boolean, got {}", compact(v)));
            out.boolean(v.get<bool>());
            return;
        case Kind::U8: out.fixed(unsigned_bytes(v, 1)); return;
        case Kind::U16: out.fixed(unsigned_bytes(v, 2)); return;
        case Kind::U32: out.fixed(unsigned_bytes(v, 4)); return;
        case Kind::U64: out.fixed(unsigned_bytes(v, 8)); return;
        case Kind::U128: out.fixed(unsigned_bytes(v, 16)); return;
        case Kind::U256: out.fixed(unsigned_bytes(v, 32)); return;
        case Kind::Address: out.fixed(address_of(v).bytes()); return;
        case Kind::Vector: {
            const MoveSignatureType& element = t.children.at(0);
            // A `vector<u8>` may also be given as a JSON string, whose bytes are written with
            // `out.string` rather than element by element.
            if (element.kind == Kind::U8 && v.is_string()) {
                out.string(v.get_ref<const std::string&>());
                return;
            }
            if (!v.is_array()) refuse(fmt::format("expected an array, got {}", compact(v)));
            // The element count is written first, then each element is serialized recursively
            // against the same element type.
            out.length(v.size());
            for (const Json& e : v) write_pure(out, element, e);
            return;
        }
        // Datatypes fall through to the system-type checks below; any other kind ends in the final
        // refusal.
        default: break;
    }
    if (is_utf8_string(t) || is_ascii_string(t)) {
        if (!v.is_string()) refuse(fmt::format("expected a string, got {}", compact(v)));
        const auto& s = v.get_ref<const std::string&>();
        // Both string types accept the same JSON, but an ASCII String also requires every
        // character to be ASCII.
        if (is_ascii_string(t) && !tarvik::ascii::is_ascii(s)) {
            refuse("not an ASCII string");
        }
        out.string(s);
    } else if (is_id(t)) {
        out.fixed(address_of(v).bytes());
    } else if (is_option(t)) {
        // Options are written as vectors of at most one element.
        if (v.is_null() || (v.is_array() && v.empty())) {
            out.option_tag(false);
        } else if (v.is_array() && v.size() == 1) {
            out.option_tag(true);
            write_pure(out, t.children.at(0), v[0]);
        } else {
            refuse(fmt::format("expected null or an array of at most one element, got {}", compact(v)));
        }
    } else {
        refuse(fmt::format("{} is not a pure type", t.to_string()));
    }
}

// Reports only the JSON kind, so all three number representations print as "number".
std::string json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        default: return "object";
    }
}

// Both failure routes, a thrown refusal and an error from `finish`, give the same message, which
// names the argument position and the Move type.
Result<std::vector<uint8_t>> pure_bytes(const MoveSignatureType& t, const Json& v, std::size_t position) {
    bcs::Writer out;
    try {
        write_pure(out, t, v);
    } catch (const SerializeFailure& f) {
        return tarvik::failf("Could not serialize argument of type {} at {} into {}. Got error: {}", json_kind(v),
                             position, t.to_string(), f.reason);
    }
    auto bytes = std::move(out).finish();
    if (!bytes) {
        return tarvik::failf("Could not serialize argument of type {} at {} into {}. Got error: {}", json_kind(v),
                             position, t.to_string(), bytes.error().message());
    }
    return bytes;
}

// ---- object inputs ----

std::string debug_text(const ObjectRef& r) { return fmt::format("({}, {}, {})", r.object_id, r.version, r.digest); }

// Used only to describe the two sides of a conflicting input in the mismatch error.
std::string debug_text(const ObjectArg& arg) {
    struct Text {
        std::string operator()(const ImmOrOwnedObject& o) const {
            return fmt::format("ImmOrOwnedObject({})", debug_text(o.object_ref));
        }
        std::string operator()(const Receiving& o) const { return fmt::format("Receiving({})", debug_text(o.object_ref)); }
        std::string operator()(const SharedObject& o) const {
            const char* mutability = o.mutability == SharedObjectMutability::Immutable ? "Immutable"
                                     : o.mutability == SharedObjectMutability::Mutable ? "Mutable"
                                                                                       : "NonExclusiveWrite";
            return fmt::format("SharedObject {{ id: {}, initial_shared_version: {}, mutability: {} }}", o.id,
                               o.initial_shared_version, mutability);
        }
    };
    return std::visit(Text{}, arg);
}

// The id that `Inputs::merge` compares to decide whether two object inputs refer to the same
// object.
ObjectID object_arg_id(const ObjectArg& arg) {
    struct Id {
        ObjectID operator()(const ImmOrOwnedObject& o) const { return o.object_ref.object_id; }
        ObjectID operator()(const Receiving& o) const { return o.object_ref.object_id; }
        ObjectID operator()(const SharedObject& o) const { return o.id; }
    };
    return std::visit(Id{}, arg);
}

// Both the RPC failure and an error from `object()` keep only their top-level message.
Result<SuiObjectData> read_object(const SuiNodeClient& client, const ObjectID& id) {
    auto response = client.get_object(id);
    if (!response) return flatten(response.error());
    auto data = response->object();
    if (!data) return flatten(data.error());
    return data;
}

Result<ObjectArg> object_input(const SuiNodeClient& client, const ObjectID& id, const MoveSignatureType& param) {
    const SuiObjectData data = TARVIK_TRY(read_object(client, id));
    // These four fields must all be present before any ObjectArg is chosen, even though only the
    // owner and the object reference feed into the result.
    if (!data.bcs) return tarvik::fail("BCS data is required to convert SuiObjectData to Object");
    if (!data.owner) return tarvik::fail("Owner is required to convert SuiObjectData to Object");
    if (!data.previous_transaction) {
        return tarvik::fail("previous_transaction is required to convert SuiObjectData to Object");
    }
    if (!data.storage_rebate) return tarvik::fail("storage_rebate is required to convert SuiObjectData to Object");

    // A Receiving parameter takes precedence over ownership: the object is passed by its current
    // reference whatever its owner.
    if (param.is_receiving()) return Receiving{data.object_ref()};
    // Only a `Reference` parameter yields Immutable; any other parameter kind asks for Mutable
    // access.
    const auto mutability =
        param.kind == Kind::Reference ? SharedObjectMutability::Immutable : SharedObjectMutability::Mutable;
    if (const auto* shared = std::get_if<SharedOwner>(&*data.owner)) {
        return SharedObject{data.object_id, shared->initial_shared_version, mutability};
    }
    // Consensus-address-owned objects are also passed as shared, with their start version serving
    // as the initial shared version.
    if (const auto* consensus = std::get_if<ConsensusAddressOwner>(&*data.owner)) {
        return SharedObject{data.object_id, consensus->start_version, mutability};
    }
    // Every other owner kind is passed by the object's current id, version and digest.
    return ImmOrOwnedObject{data.object_ref()};
}

// Adds an input, reusing an earlier one for the same object or the same bytes.
class Inputs {
public:
    Result<uint16_t> add(CallArg arg) {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            // Linear scan: the first existing input that absorbs `arg` gives the index, and a
            // merge error aborts the whole add.
            const bool merged = TARVIK_TRY(merge(inputs_[i], arg));
            if (merged) return static_cast<uint16_t>(i);
        }
        // Checked before pushing, so indexes 0 through 65535 can be handed out and the 65537th
        // distinct input fails.
        if (inputs_.size() > std::numeric_limits<uint16_t>::max()) return tarvik::fail("Too many transaction inputs");
        inputs_.push_back(std::move(arg));
        return static_cast<uint16_t>(inputs_.size() - 1);
    }

    std::vector<CallArg> take() && { return std::move(inputs_); }

private:
    // True when `arg` is now represented by `existing`.
    static Result<bool> merge(CallArg& existing, const CallArg& arg) {
        const auto* pure_old = std::get_if<Pure>(&existing);
        const auto* pure_new = std::get_if<Pure>(&arg);
        // Pure values merge only with byte-identical Pure values, never with an object.
        if (pure_old != nullptr || pure_new != nullptr) return pure_old && pure_new && *pure_old == *pure_new;

        auto* old_object = std::get_if<ObjectArg>(&existing);
        const auto* new_object = std::get_if<ObjectArg>(&arg);
        // A `FundsWithdrawal` on either side reaches here and is never merged.
        if (old_object == nullptr || new_object == nullptr) return false;
        const ObjectID id = object_arg_id(*new_object);
        if (object_arg_id(*old_object) != id) return false;
        if (*old_object == *new_object) return true;

        auto* old_shared = std::get_if<SharedObject>(old_object);
        const auto* new_shared = std::get_if<SharedObject>(new_object);
        // Two shared inputs for one object with the same initial version become one input,
        // upgraded to Mutable if the new one asks for it; e.g. `&T` then `&mut T` leaves a single
        // Mutable input.
        if (old_shared && new_shared && old_shared->initial_shared_version == new_shared->initial_shared_version) {
            if (new_shared->mutability == SharedObjectMutability::Mutable) {
                old_shared->mutability = SharedObjectMutability::Mutable;
            }
            return true;
        }
        // Any other pairing for the same id, such as owned against Receiving or different initial
        // versions, fails the whole build.
        return tarvik::failf("Mismatched Object argument kind for object {}. {} is not compatible with {}", id,
                             debug_text(*old_object), debug_text(*new_object));
    }

    std::vector<CallArg> inputs_;
};

struct ResolvedArgument {
    // `object` is meaningful only when `pure` is empty.
    std::optional<std::vector<uint8_t>> pure;  // else an object
    ObjectID object;
};

}  // namespace

Result<ProgrammableTransaction> build_move_call(const SuiNodeClient& client, const ObjectID& package,
                                                std::string_view module, std::string_view function,
                                                const std::vector<std::string>& type_arguments,
                                                const std::vector<MoveCallArgument>& arguments) {
    // Both names are checked before any network request is made.
    if (!is_move_identifier(module)) return tarvik::failf("Invalid identifier '{}'", module);
    if (!is_move_identifier(function)) return tarvik::failf("Invalid identifier '{}'", function);

    std::vector<TypeInput> type_inputs;
    for (const auto& text : type_arguments) {
        auto input = parse_type_input(text);
        if (!input) return flatten(input.error());
        type_inputs.push_back(std::move(*input));
    }

    // The package object is read and decoded, then the module and function are looked up; each
    // error keeps only its top-level text.
    const SuiObjectData package_data = TARVIK_TRY(read_object(client, package));
    auto move_package = MovePackage::from_object(package, package_data);
    if (!move_package) return flatten(move_package.error());
    auto compiled = move_package->module(module);
    if (!compiled) return flatten(compiled.error());
    auto resolved = compiled->resolve_function(function);
    if (!resolved) return flatten(resolved.error());

    const std::size_t expected = resolved->argument_count();
    if (expected != arguments.size()) return tarvik::failf("Expected {} args, found {}", expected, arguments.size());

    std::vector<ResolvedArgument> plan;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const MoveSignatureType& param = resolved->parameters[i];
        const Json& value = arguments[i];
        // First pass: every argument is validated here, so a bad value at any position fails
        // before any object is fetched.
        if (is_pure(param)) {
            auto bytes = TARVIK_TRY(pure_bytes(param, value, i));
            plan.push_back({std::move(bytes), {}});
            continue;
        }
        // References are stripped first; a parameter that is neither pure nor a datatype, such as
        // a vector of structs other than the listed system types, is refused.
        if (param.dereferenced().kind != Kind::Datatype) {
            return tarvik::failf("Unexpected non-primitive arg {} at {} with value {}", param.to_string(), i,
                                 compact(value));
        }
        Result<ObjectID> id = tarvik::fail("not an object id text");
        // Only strings with a `0x` prefix are parsed; unprefixed hex, numbers and other JSON fall
        // through to the error below.
        if (value.is_string() && value.get_ref<const std::string&>().starts_with("0x")) {
            id = ObjectID::parse(value.get_ref<const std::string&>());
        }
        if (!id) {
            return tarvik::failf("Unable to parse arg {} as ObjectID at pos {}. Expected 32-byte hex string prefixed "
                                 "with 0x.",
                                 compact(value), i);
        }
        plan.push_back({std::nullopt, *id});
    }

    // Second pass: objects are fetched in argument order, and each argument points at its possibly
    // reused input, e.g. the same object id given twice gives two `Input(0)` arguments.
    Inputs inputs;
    std::vector<Argument> call_arguments;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        CallArg arg;
        if (plan[i].pure) {
            arg = Pure{std::move(*plan[i].pure)};
        } else {
            arg = TARVIK_TRY(object_input(client, plan[i].object, resolved->parameters[i]));
        }
        const uint16_t index = TARVIK_TRY(inputs.add(std::move(arg)));
        call_arguments.push_back(Argument::input(index));
    }

    // The transaction holds exactly one command, and its arguments are all `Input` references.
    ProgrammableTransaction tx;
    tx.inputs = std::move(inputs).take();
    tx.commands.emplace_back(ProgrammableMoveCall{package, std::string(module), std::string(function),
                                                  std::move(type_inputs), std::move(call_arguments)});
    return tx;
}

}  // namespace sui
