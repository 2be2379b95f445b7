#pragma once
// Parser of Move type texts in Sui's syntax, such as "vector<u8>" or
// "0x2::coin::Coin<0x2::sui::SUI>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"

namespace sui {

struct MoveTypeTag {
    enum class Kind : uint8_t { Bool, U8, U16, U32, U64, U128, U256, Address, Signer, Vector, Struct };

    Kind kind = Kind::Bool;
    // Vector: the one element type; Struct: the type arguments.
    std::vector<MoveTypeTag> type_params;
    // Struct only.
    SuiAddress address;
    std::string module;
    std::string name;

    // Canonical text: full-width addresses, arguments joined by ", ".
    std::string to_string() const;

    // The form a Move call carries its type arguments in.
    TypeInput to_type_input() const;

    friend bool operator==(const MoveTypeTag&, const MoveTypeTag&) = default;
};

// Move's text of a datatype, shared by type tags and signature types.
template <class Type>
std::string move_datatype_text(const SuiAddress& address, std::string_view module, std::string_view name,
                               const std::vector<Type>& type_arguments) {
    std::string out = fmt::format("{}::{}::{}", address, module, name);
    if (!type_arguments.empty()) {
        out += '<';
        for (size_t i = 0; i < type_arguments.size(); ++i) {
            if (i > 0) out += ", ";
            out += type_arguments[i].to_string();
        }
        out += '>';
    }
    return out;
}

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
