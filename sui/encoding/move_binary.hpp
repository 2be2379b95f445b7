#pragma once
// Reader of compiled Move modules: checks the whole binary and gives the
// functions it defines with their parameter types resolved to names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "sui/encoding/move_type.hpp"
#include "sui/encoding/object_id.hpp"

namespace sui {

// A datatype as a signature names it: its defining module and its name.
struct MoveDatatype {
    SuiAddress address;
    std::string module;
    std::string name;

    friend bool operator==(const MoveDatatype&, const MoveDatatype&) = default;
};

// One type of a function signature (parameter or return). Apart from the
// type model, as only signatures hold references and type parameters.
struct MoveSignatureType {
    enum class Kind : uint8_t {
        Bool, U8, U16, U32, U64, U128, U256, Address, Signer,
        Vector,            // children[0] is the element
        Reference,         // children[0] is the referenced type
        MutableReference,  // children[0] is the referenced type
        Datatype,          // `datatype`, with `children` as its type arguments
        TypeParameter,     // `type_parameter` indexes the function's type parameters
    };

    Kind kind = Kind::Bool;
    std::vector<MoveSignatureType> children;
    MoveDatatype datatype;
    uint16_t type_parameter = 0;

    // bool, the integers and address.
    bool is_primitive() const;
    // The datatype `module::name` of the system package at 0x<address>
    // (0x1 the Move standard library, 0x2 the Sui framework).
    bool is_system_datatype(uint8_t address, std::string_view module, std::string_view name) const;
    // &0x2::tx_context::TxContext or &mut of it.
    bool is_tx_context() const;
    // 0x2::transfer::Receiving<T>, by value or behind a reference.
    bool is_receiving() const;
    // The type behind a reference, or the type itself.
    const MoveSignatureType& dereferenced() const;

    // Move source form with full-width addresses, e.g. "&mut 0x00..02::tx_context::TxContext".
    std::string to_string() const { return MoveTypeWriter::text_of(*this, {}); }
    void write(MoveTypeWriter& out) const;

    friend bool operator==(const MoveSignatureType&, const MoveSignatureType&) = default;
};

enum class MoveVisibility : uint8_t { Private, Public, Friend };

struct MoveFunction {
    std::string name;
    MoveVisibility visibility = MoveVisibility::Private;
    bool is_entry = false;
    size_t type_parameter_count = 0;
    std::vector<MoveSignatureType> parameters;
    std::vector<MoveSignatureType> returns;

    // The parameters a caller supplies: all but a last TxContext, which the
    // runtime passes itself.
    size_t argument_count() const;
};

class CompiledModule {
public:
    // Checks the header, the table directory, every table entry, the limits
    // and every index, so that nothing read later can fall outside the module.
    // Binary versions 1 to 7 are accepted (7 only with Sui's flavor).
    static tarvik::Result<CompiledModule> deserialize(std::span<const uint8_t> bytes);

    uint32_t version() const;
    const SuiAddress& address() const;
    const std::string& name() const;

    // The first function defined in this module with exactly this name;
    // imported functions are not considered.
    std::optional<MoveFunction> find_function(std::string_view name) const;

    // As find_function, failing with "Could not resolve function {} in module {}".
    tarvik::Result<MoveFunction> resolve_function(std::string_view name) const;

    struct Tables;

private:
    explicit CompiledModule(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
    std::shared_ptr<const Tables> tables_;
};

}  // namespace sui
