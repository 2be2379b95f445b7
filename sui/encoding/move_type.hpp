#pragma once
// The Move type model: type texts in Sui's syntax, such as "vector<u8>" or
// "0x2::coin::Coin<0x2::sui::SUI>", their parser and the one writer of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"

namespace sui {

// How a type text writes its addresses and separates type arguments. The
// default, full-width addresses and ", ", is the text of messages.
struct MoveTypeForm {
    enum class Address : uint8_t {
        Full,   // "0x" and 64 digits
        Short,  // "0x" and the digits without leading zeros ("0x0" for zero)
    };
    Address address = Address::Full;
    std::string_view separator = ", ";

    static constexpr MoveTypeForm short_form() { return {Address::Short, ", "}; }
    static constexpr MoveTypeForm full_form() { return {Address::Full, ","}; }
};

// The primitive types, in the order in which every type model lists them
// first in its kinds.
inline constexpr std::array<std::string_view, 9> kMovePrimitiveNames = {
    "bool", "u8", "u16", "u32", "u64", "u128", "u256", "address", "signer"};

// Writes type texts; each type model writes its own kinds through it, so the
// layout of addresses, datatypes and vectors is decided here only. A model
// provides `void write(MoveTypeWriter&) const`.
class MoveTypeWriter {
public:
    // The whole text of one type.
    template <class Type>
    static std::string text_of(const Type& type, MoveTypeForm form) {
        MoveTypeWriter out(form);
        type.write(out);
        return std::move(out.out_);
    }

    void text(std::string_view s) { out_ += s; }

    template <class Kind>
    void primitive(Kind kind) {
        out_ += kMovePrimitiveNames.at(static_cast<size_t>(kind));
    }

    // `type_params` holds the element type; a malformed value may hold none.
    template <class Type>
    void vector(const std::vector<Type>& type_params) {
        out_ += "vector<";
        if (!type_params.empty()) type_params.front().write(*this);
        out_ += '>';
    }

    template <class Type>
    void datatype(const SuiAddress& address, std::string_view module, std::string_view name,
                  const std::vector<Type>& type_arguments) {
        write_address(address);
        out_ += "::";
        out_ += module;
        out_ += "::";
        out_ += name;
        if (type_arguments.empty()) return;
        out_ += '<';
        for (size_t i = 0; i < type_arguments.size(); ++i) {
            if (i > 0) out_ += form_.separator;
            type_arguments[i].write(*this);
        }
        out_ += '>';
    }

private:
    explicit MoveTypeWriter(MoveTypeForm form) : form_(form) {}

    void write_address(const SuiAddress& address);

    MoveTypeForm form_;
    std::string out_;
};

struct MoveTypeTag {
    enum class Kind : uint8_t { Bool, U8, U16, U32, U64, U128, U256, Address, Signer, Vector, Struct };

    Kind kind = Kind::Bool;
    // Vector: the one element type; Struct: the type arguments.
    std::vector<MoveTypeTag> type_params;
    // Struct only.
    SuiAddress address;
    std::string module;
    std::string name;

    std::string to_string(MoveTypeForm form = {}) const { return MoveTypeWriter::text_of(*this, form); }
    void write(MoveTypeWriter& out) const;

    // The form a Move call carries its type arguments in.
    TypeInput to_type_input() const;

    friend bool operator==(const MoveTypeTag&, const MoveTypeTag&) = default;
};

// A Move struct type as nodes write it in event and object-change types,
// such as "0x2::coin::Coin<0x2::sui::SUI>". Type parameters are read into
// their parts like the outer type, so no address form of the node's survives.
struct StructTag {
    SuiAddress address;
    std::string module;
    std::string name;
    std::vector<MoveTypeTag> type_params;

    static tarvik::Result<StructTag> parse(std::string_view text);
    std::string to_string(MoveTypeForm form = {}) const { return MoveTypeWriter::text_of(*this, form); }
    void write(MoveTypeWriter& out) const { out.datatype(address, module, name, type_params); }

    friend bool operator==(const StructTag&, const StructTag&) = default;
};

// A Move identifier, as module, function and type names must be: ASCII
// letters, digits and '_', not starting with a digit, and not '_' alone.
bool is_move_identifier(std::string_view text);

inline constexpr size_t kMaxMoveTypeDepth = 128;
inline constexpr size_t kMaxMoveTypeNodes = 256;

// Whitespace between tokens is ignored and the whole text must be one type.
// Addresses: "0x" and up to 64 hex digits, a decimal number below 2^256, or
// one of the named addresses std, sui, sui_system, bridge, deepbook; short
// forms are padded on the left. Errors read "Invalid Move type '{text}': {reason}".
tarvik::Result<MoveTypeTag> parse_move_type(std::string_view text);

// parse_move_type, converted for a Move call's type arguments.
tarvik::Result<TypeInput> parse_type_input(std::string_view text);

}  // namespace sui
