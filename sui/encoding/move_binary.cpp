/*
 * Parses a Move bytecode module as Sui publishes it into index tables, checks them, and answers
 * questions about the module's functions. read_module checks the magic and the version word, then
 * reads the table directory and requires the tables to sit back to back and fit in the input. Each
 * table is read through its TableLayout entry, then the trailing self module handle, then
 * check_bounds runs the cross-table index checks. Function definitions are read last, because
 * their code refers to every other table. Any failure throws Malformed, which
 * CompiledModule::deserialize turns into an error result; find_function later resolves stored
 * tokens into MoveSignatureType trees and relies on those earlier checks.
 */
#include "sui/encoding/move_binary.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/varint.hpp"
#include "sui/encoding/move_type.hpp"

namespace sui {

namespace {

// Every module must start with these four bytes; read_module compares them before reading anything
// else.
constexpr std::array<uint8_t, 4> kMagic = {0xA1, 0x1C, 0xEB, 0x0B};
// A module starting with these bytes gets its own message instead of the generic "bad magic".
constexpr std::array<uint8_t, 4> kUnpublishableMagic = {0xDE, 0xAD, 0xC0, 0xDE};
// Binary versions 1 through this value are accepted; from version 7 the version word must also
// carry kSuiFlavor in its top byte.
constexpr uint32_t kMaxVersion = 7;
// Required value of the top byte of the version word for version 7 and later.
constexpr uint32_t kSuiFlavor = 0x05;

// Each limit is the largest value the matching ULEB field may hold, and Cursor::uleb refuses
// anything above it before the value is used or narrowed.
constexpr uint64_t kTableCountMax = 255;
constexpr uint64_t kTableOffsetMax = 0xFFFFFFFF;
// Caps the entries per table; Reader::entries enforces it because tables carry no entry count of
// their own.
constexpr size_t kTableEntriesMax = 65535;
constexpr size_t kVariantHandleEntriesMax = 1024;
constexpr uint64_t kIndexMax = 65535;
// Variant handle indexes use the same cap of 1024 as the variant handle tables themselves.
constexpr uint64_t kVariantHandleIndexMax = 1024;
constexpr uint64_t kBytecodeCountMax = 65535;
constexpr uint64_t kCodeOffsetMax = 65535;
// A local index must fit this cap first and is then checked against the function's real number of
// locals.
constexpr uint64_t kLocalIndexMax = 255;
constexpr uint64_t kIdentifierLengthMax = 65535;
constexpr uint64_t kConstantLengthMax = 65535;
constexpr uint64_t kSignatureTokensMax = 255;
constexpr uint64_t kFieldCountMax = 255;
constexpr uint64_t kAcquiresCountMax = 255;
constexpr uint64_t kTypeParameterCountMax = 255;
constexpr uint64_t kTypeParameterIndexMax = 65535;
constexpr uint64_t kAbilitySetMax = 0x0F;
// The variant count cap is 127 and the tag cap is 126, so the largest tag is the last variant of
// the largest enum.
constexpr uint64_t kVariantCountMax = 127;
constexpr uint64_t kVariantTagMax = 126;
constexpr uint64_t kJumpTableCountMax = 127;
constexpr uint64_t kJumpTableBranchesMax = 127;
// Bounds the work list in Reader::token, which replaces recursion when reading nested types.
constexpr size_t kPendingTypeConstructorsMax = 256;

// Byte values that name a table in the directory. 0x09 has no entry, so table_name returns null
// for it and read_module refuses it as unknown. All values are below 32, which the `seen` bit mask
// in read_module depends on.
enum TableKind : uint8_t {
    kModuleHandles = 0x01,
    kDatatypeHandles = 0x02,
    kFunctionHandles = 0x03,
    kFunctionInst = 0x04,
    kSignatures = 0x05,
    kConstantPool = 0x06,
    kIdentifiers = 0x07,
    kAddressIdentifiers = 0x08,
    kStructDefs = 0x0A,
    kStructDefInst = 0x0B,
    kFunctionDefs = 0x0C,
    kFieldHandle = 0x0D,
    kFieldInst = 0x0E,
    kFriendDecls = 0x0F,
    kMetadata = 0x10,
    kEnumDefs = 0x11,
    kEnumDefInst = 0x12,
    kVariantHandles = 0x13,
    kVariantInstHandles = 0x14,
};

// First byte of each serialized signature token; token() accepts kU16, kU32 and kU256 only from
// binary version 6.
enum TokenTag : uint8_t {
    kBool = 0x01,
    kU8 = 0x02,
    kU64 = 0x03,
    kU128 = 0x04,
    kAddress = 0x05,
    kReference = 0x06,
    kMutableReference = 0x07,
    kDatatype = 0x08,
    kTypeParameter = 0x09,
    kVector = 0x0A,
    kDatatypeInstantiation = 0x0B,
    kSigner = 0x0C,
    kU16 = 0x0D,
    kU32 = 0x0E,
    kU256 = 0x0F,
};

// What follows an opcode in the code stream.
enum class Operand : uint8_t {
    None,
    Literal,                 // `width` bytes of a constant
    CodeOffset,              // a branch target
    ConstantIndex,
    LocalIndex,
    FieldHandleIndex,
    FieldInstIndex,
    FunctionHandleIndex,
    FunctionInstIndex,
    StructDefIndex,
    StructDefInstIndex,
    SignatureIndex,
    SignatureIndexAndCount,  // then a u64 element count
    VariantHandleIndex,
    VariantInstHandleIndex,
    // Checked only after the code, because the jump tables follow the instructions; code_unit
    // records the highest index used.
    JumpTableIndex,
    GlobalStorage,           // refused: Sui Move has no global storage
};

// One instruction kind: min_version is the lowest binary version that accepts it, and width means
// something only for Operand::Literal, where it is the number of raw bytes to skip.
struct Opcode {
    uint8_t code;
    const char* name;
    unsigned min_version;
    Operand operand;
    uint8_t width = 0;
};

// Codes 0x01 through 0x56 with no gaps, so 0x00 and every byte above 0x56 have no row and count as
// unknown opcodes.
constexpr Opcode kOpcodes[] = {
    {0x01, "Pop", 1, Operand::None},
    {0x02, "Ret", 1, Operand::None},
    {0x03, "BrTrue", 1, Operand::CodeOffset},
    {0x04, "BrFalse", 1, Operand::CodeOffset},
    {0x05, "Branch", 1, Operand::CodeOffset},
    {0x06, "LdU64", 1, Operand::Literal, 8},
    {0x07, "LdConst", 1, Operand::ConstantIndex},
    {0x08, "LdTrue", 1, Operand::None},
    {0x09, "LdFalse", 1, Operand::None},
    {0x0A, "CopyLoc", 1, Operand::LocalIndex},
    {0x0B, "MoveLoc", 1, Operand::LocalIndex},
    {0x0C, "StLoc", 1, Operand::LocalIndex},
    {0x0D, "MutBorrowLoc", 1, Operand::LocalIndex},
    {0x0E, "ImmBorrowLoc", 1, Operand::LocalIndex},
    {0x0F, "MutBorrowField", 1, Operand::FieldHandleIndex},
    {0x10, "ImmBorrowField", 1, Operand::FieldHandleIndex},
    {0x11, "Call", 1, Operand::FunctionHandleIndex},
    {0x12, "Pack", 1, Operand::StructDefIndex},
    {0x13, "Unpack", 1, Operand::StructDefIndex},
    {0x14, "ReadRef", 1, Operand::None},
    {0x15, "WriteRef", 1, Operand::None},
    {0x16, "Add", 1, Operand::None},
    {0x17, "Sub", 1, Operand::None},
    {0x18, "Mul", 1, Operand::None},
    {0x19, "Mod", 1, Operand::None},
    {0x1A, "Div", 1, Operand::None},
    {0x1B, "BitOr", 1, Operand::None},
    {0x1C, "BitAnd", 1, Operand::None},
    {0x1D, "Xor", 1, Operand::None},
    {0x1E, "Or", 1, Operand::None},
    {0x1F, "And", 1, Operand::None},
    {0x20, "Not", 1, Operand::None},
    {0x21, "Eq", 1, Operand::None},
    {0x22, "Neq", 1, Operand::None},
    {0x23, "Lt", 1, Operand::None},
    {0x24, "Gt", 1, Operand::None},
    {0x25, "Le", 1, Operand::None},
    {0x26, "Ge", 1, Operand::None},
    {0x27, "Abort", 1, Operand::None},
    {0x28, "Nop", 1, Operand::None},
    {0x29, "Exists", 1, Operand::GlobalStorage},
    {0x2A, "MutBorrowGlobal", 1, Operand::GlobalStorage},
    {0x2B, "ImmBorrowGlobal", 1, Operand::GlobalStorage},
    {0x2C, "MoveFrom", 1, Operand::GlobalStorage},
    {0x2D, "MoveTo", 1, Operand::GlobalStorage},
    {0x2E, "FreezeRef", 1, Operand::None},
    {0x2F, "Shl", 1, Operand::None},
    {0x30, "Shr", 1, Operand::None},
    {0x31, "LdU8", 1, Operand::Literal, 1},
    {0x32, "LdU128", 1, Operand::Literal, 16},
    {0x33, "CastU8", 1, Operand::None},
    {0x34, "CastU64", 1, Operand::None},
    {0x35, "CastU128", 1, Operand::None},
    {0x36, "MutBorrowFieldGeneric", 1, Operand::FieldInstIndex},
    {0x37, "ImmBorrowFieldGeneric", 1, Operand::FieldInstIndex},
    {0x38, "CallGeneric", 1, Operand::FunctionInstIndex},
    {0x39, "PackGeneric", 1, Operand::StructDefInstIndex},
    {0x3A, "UnpackGeneric", 1, Operand::StructDefInstIndex},
    {0x3B, "ExistsGeneric", 1, Operand::GlobalStorage},
    {0x3C, "MutBorrowGlobalGeneric", 1, Operand::GlobalStorage},
    {0x3D, "ImmBorrowGlobalGeneric", 1, Operand::GlobalStorage},
    {0x3E, "MoveFromGeneric", 1, Operand::GlobalStorage},
    {0x3F, "MoveToGeneric", 1, Operand::GlobalStorage},
    {0x40, "VecPack", 4, Operand::SignatureIndexAndCount},
    {0x41, "VecLen", 4, Operand::SignatureIndex},
    {0x42, "VecImmBorrow", 4, Operand::SignatureIndex},
    {0x43, "VecMutBorrow", 4, Operand::SignatureIndex},
    {0x44, "VecPushBack", 4, Operand::SignatureIndex},
    {0x45, "VecPopBack", 4, Operand::SignatureIndex},
    {0x46, "VecUnpack", 4, Operand::SignatureIndexAndCount},
    {0x47, "VecSwap", 4, Operand::SignatureIndex},
    {0x48, "LdU16", 6, Operand::Literal, 2},
    {0x49, "LdU32", 6, Operand::Literal, 4},
    {0x4A, "LdU256", 6, Operand::Literal, 32},
    {0x4B, "CastU16", 6, Operand::None},
    {0x4C, "CastU32", 6, Operand::None},
    {0x4D, "CastU256", 6, Operand::None},
    {0x4E, "PackVariant", 7, Operand::VariantHandleIndex},
    {0x4F, "PackVariantGeneric", 7, Operand::VariantInstHandleIndex},
    {0x50, "UnpackVariant", 7, Operand::VariantHandleIndex},
    {0x51, "UnpackVariantImmRef", 7, Operand::VariantHandleIndex},
    {0x52, "UnpackVariantMutRef", 7, Operand::VariantHandleIndex},
    {0x53, "UnpackVariantGeneric", 7, Operand::VariantInstHandleIndex},
    {0x54, "UnpackVariantGenericImmRef", 7, Operand::VariantInstHandleIndex},
    {0x55, "UnpackVariantGenericMutRef", 7, Operand::VariantInstHandleIndex},
    {0x56, "VariantSwitch", 7, Operand::JumpTableIndex},
};

// kOpcodes by code, for one look-up per instruction.
constexpr std::array<const Opcode*, 256> kOpcodeByCode = [] {
    // Value-initialised, so a code with no row stays nullptr, and code_unit reports that code as
    // unknown.
    std::array<const Opcode*, 256> by_code{};
    for (const Opcode& op : kOpcodes) by_code[op.code] = &op;
    return by_code;
}();

// Internal only: thrown by the readers below and turned into an Error at the
// one public entry, so every check is a single line.
struct Malformed {
    // Complete message; readers that use a Cursor put the table or header name in front of it.
    std::string detail;
};

// Formats and throws, so it never returns; callers need nothing after it, and the switch in
// refuse_varint depends on this to avoid falling through.
template <class... Args>
[[noreturn]] void malformed(fmt::format_string<Args...> format, Args&&... args) {
    throw Malformed{fmt::format(format, std::forward<Args>(args)...)};
}

// Moves forward over one table's bytes or over the header. Every read checks the remaining length
// first, and `where` names the region at the start of each message.
class Cursor {
public:
    Cursor(std::span<const uint8_t> data, const char* where) : data_(data), where_(where) {}

    // True only once every byte is used; entries() loops on it, so a table's last entry must end
    // exactly at the table's end.
    bool at_end() const { return pos_ == data_.size(); }
    size_t position() const { return pos_; }

    uint8_t u8() {
        need(1);
        return data_[pos_++];
    }

    // n comes straight from a ULEB field, so need() checks it against the remaining bytes before
    // it is narrowed to size_t. The result is a view into the input.
    std::span<const uint8_t> bytes(uint64_t n) {
        need(n);
        auto out = data_.subspan(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return out;
    }

    // ULEB128 in canonical form, then capped by the field's own maximum.
    uint64_t uleb(uint64_t max, const char* what) {
        auto value = tarvik::read_varint(data_, pos_);
        if (!value) refuse_varint(value.error(), what);
        // Example: uleb(255, "field count") on bytes 0x80 0x02 decodes 256 and is refused with
        // "field count 256 exceeds the maximum 255".
        if (*value > max) malformed("{}: {} {} exceeds the maximum {}", where_, what, *value, max);
        return *value;
    }

    // The cast keeps every bit only while max is at most 65535; every caller here passes the
    // default or a smaller cap.
    uint16_t index(const char* what, uint64_t max = kIndexMax) {
        return static_cast<uint16_t>(uleb(max, what));
    }

    const char* where() const { return where_; }

private:
    // Written as n > size - pos rather than pos + n > size, so a huge n from a ULEB field cannot
    // wrap. pos_ never passes size, so the subtraction cannot underflow.
    void need(uint64_t n) const {
        if (n > data_.size() - pos_) cut_off();
    }

    [[noreturn]] void cut_off() const { malformed("{}: unexpected end of data", where_); }

    // Each named varint error throws its own message through malformed; CutOff breaks out and is
    // reported like any other short read.
    [[noreturn]] void refuse_varint(tarvik::VarintError error, const char* what) const {
        switch (error) {
            case tarvik::VarintError::CutOff: break;
            case tarvik::VarintError::TooLong: malformed("{}: {} is longer than 10 bytes", where_, what);
            case tarvik::VarintError::Overflow: malformed("{}: {} overflows 64 bits", where_, what);
            case tarvik::VarintError::NotCanonical: malformed("{}: {} is not in canonical form", where_, what);
        }
        cut_off();
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    const char* where_;
};

// A signature token as stored: tags with handle or parameter indexes.
struct Token {
    uint8_t tag = 0;
    uint16_t index = 0;  // datatype handle or type parameter
    // tag is a TokenTag; index is used only by kDatatype, kDatatypeInstantiation and
    // kTypeParameter. children holds one token for a reference or vector and the argument count
    // for an instantiation.
    std::vector<Token> children;
};

struct ModuleHandle {
    uint16_t address = 0;
    uint16_t name = 0;
};

struct DatatypeHandle {
    uint16_t module = 0;
    uint16_t name = 0;
    // The abilities are read and thrown away; only the count is kept, for the type argument and
    // type parameter checks.
    size_t type_parameter_count = 0;
};

struct FunctionHandle {
    uint16_t module = 0;
    uint16_t name = 0;
    // parameters and returns are indexes into the signatures table, checked in check_bounds.
    uint16_t parameters = 0;
    uint16_t returns = 0;
    size_t type_parameter_count = 0;
};

// Two indexes per entry; the comments in Tables say what each one refers to, table by table.
struct IndexPair {
    uint16_t first = 0;
    uint16_t second = 0;
};

struct FieldDef {
    uint16_t name = 0;
    Token type;
};

struct StructDef {
    uint16_t handle = 0;
    // Set when the field information flag is 0x01; such a struct has no fields, so no field handle
    // can refer to it.
    bool native = false;
    std::vector<FieldDef> fields;
};

struct VariantDef {
    uint16_t name = 0;
    std::vector<FieldDef> fields;
};

struct EnumDef {
    uint16_t handle = 0;
    std::vector<VariantDef> variants;
};

struct FunctionDef {
    uint16_t handle = 0;
    MoveVisibility visibility = MoveVisibility::Private;
    bool is_entry = false;
};

struct Constant {
    Token type;
};

}  // namespace

// One vector per table, in the order the entries were read; every index field in an entry is a
// position in one of these vectors. self_handle comes from the bytes after the last table. Once
// read_module returns, the tables are shared as const and not changed.
struct CompiledModule::Tables {
    uint32_t version = 0;
    uint16_t self_handle = 0;
    std::vector<ModuleHandle> module_handles;
    std::vector<DatatypeHandle> datatype_handles;
    std::vector<FunctionHandle> function_handles;
    std::vector<IndexPair> function_insts;  // handle, signature
    // Each signature is a list of tokens, used for parameters, returns, locals and instantiation
    // arguments.
    std::vector<std::vector<Token>> signatures;
    std::vector<Constant> constants;
    std::vector<std::string> identifiers;
    std::vector<SuiAddress> addresses;
    std::vector<StructDef> struct_defs;
    std::vector<IndexPair> struct_def_insts;  // struct def, signature
    std::vector<FunctionDef> function_defs;
    std::vector<IndexPair> field_handles;  // struct def, field offset
    std::vector<IndexPair> field_insts;    // field handle, signature
    std::vector<ModuleHandle> friend_decls;
    std::vector<EnumDef> enum_defs;
    std::vector<IndexPair> enum_def_insts;        // enum def, signature
    std::vector<IndexPair> variant_handles;       // enum def, tag
    std::vector<IndexPair> variant_inst_handles;  // enum def inst, tag
};

namespace {

using Tables = CompiledModule::Tables;

// Appends each table's entries to the shared Tables and later runs the cross-table checks. The
// index checks done while reading cover only function definitions, which are read after
// check_bounds.
class Reader {
public:
    explicit Reader(Tables& t) : t_(t) {}

    // Reads entries until the table's bytes are used up.
    template <class F>
    void entries(Cursor& c, size_t max_entries, F&& read_one) {
        size_t count = 0;
        while (!c.at_end()) {
            if (++count > max_entries) malformed("{}: more than {} entries", c.where(), max_entries);
            read_one();
        }
    }

    // Callers discard the value; it is read to move past the field and, from version 2, to refuse
    // sets above 0x0F.
    uint64_t ability_set(Cursor& c) {
        // Before version 2 an ability set is a single legacy "kind" byte.
        if (t_.version < 2) return c.u8();
        return c.uleb(kAbilitySetMax, "ability set");
    }

    // Example, vector<D<u8, bool>>: the vector tag waits for 1 child and the instantiation waits
    // for 2. u8 is attached and the parent still needs more, so reading continues. bool completes
    // the instantiation, which is popped and completes the vector, which is popped and returned
    // because nothing is left waiting.
    Token token(Cursor& c) {
        // Constructors still waiting for their inner tokens; a work list
        // rather than recursion, so deep nesting cannot exhaust the stack.
        struct Pending {
            Token token;
            size_t arity;
        };
        std::vector<Pending> pending;
        for (;;) {
            // Checked before each tag, so the read is refused as soon as 256 constructors are
            // waiting.
            if (pending.size() >= kPendingTypeConstructorsMax) {
                malformed("{}: type nesting exceeds {}", c.where(), kPendingTypeConstructorsMax);
            }
            const uint8_t tag = c.u8();
            Token done;
            done.tag = tag;
            switch (tag) {
                case kBool: case kU8: case kU64: case kU128: case kAddress: case kSigner:
                    break;
                case kU16: case kU32: case kU256:
                    if (t_.version < 6) malformed("{}: type tag 0x{:02x} needs binary version 6", c.where(), tag);
                    break;
                case kDatatype:
                    done.index = c.index("datatype handle index");
                    break;
                case kTypeParameter:
                    done.index = static_cast<uint16_t>(c.uleb(kTypeParameterIndexMax, "type parameter index"));
                    break;
                case kReference: case kMutableReference: case kVector:
                    // References and vectors wait for exactly one inner token.
                    pending.push_back({std::move(done), 1});
                    continue;
                case kDatatypeInstantiation: {
                    done.index = c.index("datatype handle index");
                    const uint64_t arity = c.uleb(kTypeParameterCountMax, "type argument count");
                    // Zero type arguments is refused here; a datatype without arguments is written
                    // with kDatatype.
                    if (arity == 0) malformed("{}: datatype instantiation without type arguments", c.where());
                    pending.push_back({std::move(done), static_cast<size_t>(arity)});
                    continue;
                }
                default:
                    malformed("{}: unknown serialized type 0x{:02x}", c.where(), tag);
            }
            // A complete token: hand it to the constructors waiting for it.
            for (;;) {
                if (pending.empty()) return done;
                Pending& top = pending.back();
                top.token.children.push_back(std::move(done));
                if (top.token.children.size() < top.arity) break;
                done = std::move(top.token);
                pending.pop_back();
            }
        }
    }

    // Field names and datatype indexes are only stored here; check_fields validates them later
    // against the identifier and datatype tables.
    std::vector<FieldDef> fields(Cursor& c) {
        const uint64_t n = c.uleb(kFieldCountMax, "field count");
        std::vector<FieldDef> out;
        for (uint64_t i = 0; i < n; ++i) {
            FieldDef f;
            f.name = c.index("field name index");
            f.type = token(c);
            out.push_back(std::move(f));
        }
        return out;
    }

    // One reader per table, each reading one entry and appending it.

    void module_handle_entry(Cursor& c) { t_.module_handles.push_back(module_handle(c)); }

    void friend_decl_entry(Cursor& c) { t_.friend_decls.push_back(module_handle(c)); }

    // Abilities are discarded. From version 3 each type parameter also carries a phantom flag,
    // which must be 0 or 1.
    void datatype_handle_entry(Cursor& c) {
        DatatypeHandle h;
        h.module = c.index("module handle index");
        h.name = c.index("identifier index");
        ability_set(c);
        h.type_parameter_count = c.uleb(kTypeParameterCountMax, "type parameter count");
        for (size_t i = 0; i < h.type_parameter_count; ++i) {
            ability_set(c);
            if (t_.version >= 3) c.uleb(1, "phantom flag");
        }
        t_.datatype_handles.push_back(h);
    }

    // Type parameter abilities are discarded; only their count is kept to bound type parameter
    // indexes.
    void function_handle_entry(Cursor& c) {
        FunctionHandle h;
        h.module = c.index("module handle index");
        h.name = c.index("identifier index");
        h.parameters = c.index("signature index");
        h.returns = c.index("signature index");
        h.type_parameter_count = c.uleb(kTypeParameterCountMax, "type parameter count");
        for (size_t i = 0; i < h.type_parameter_count; ++i) ability_set(c);
        t_.function_handles.push_back(h);
    }

    void function_inst_entry(Cursor& c) { t_.function_insts.push_back(pair(c, "function handle index")); }

    void signature_entry(Cursor& c) {
        const uint64_t n = c.uleb(kSignatureTokensMax, "signature length");
        std::vector<Token> sig;
        for (uint64_t i = 0; i < n; ++i) sig.push_back(token(c));
        t_.signatures.push_back(std::move(sig));
    }

    // The constant's value bytes are skipped; only its type is kept, and check_token validates it
    // later.
    void constant_entry(Cursor& c) {
        Constant k;
        k.type = token(c);
        c.bytes(c.uleb(kConstantLengthMax, "constant length"));
        t_.constants.push_back(std::move(k));
    }

    void identifier_entry(Cursor& c) {
        // The length is capped at 65535 before the bytes are taken, so a bad length fails as end
        // of data and nothing large is allocated.
        auto raw = c.bytes(c.uleb(kIdentifierLengthMax, "identifier length"));
        std::string s(raw.begin(), raw.end());
        // The identifier rule admits ASCII only, which also settles UTF-8.
        if (!is_move_identifier(s)) malformed("{}: invalid identifier", c.where());
        t_.identifiers.push_back(std::move(s));
    }

    // Takes exactly ObjectID::kLength bytes; read_module has already required the table size to be
    // a multiple of that, so no address is ever cut short.
    void address_entry(Cursor& c) {
        auto raw = c.bytes(ObjectID::kLength);
        ObjectID::Bytes b;
        std::copy(raw.begin(), raw.end(), b.begin());
        t_.addresses.emplace_back(b);
    }

    void struct_def_entry(Cursor& c) {
        StructDef d;
        d.handle = c.index("datatype handle index");
        const uint8_t flag = c.u8();
        if (flag == 0x01) {
            d.native = true;
        } else if (flag == 0x02) {
            d.fields = fields(c);
        } else {
            malformed("{}: invalid field information flag 0x{:02x}", c.where(), flag);
        }
        t_.struct_defs.push_back(std::move(d));
    }

    void struct_def_inst_entry(Cursor& c) { t_.struct_def_insts.push_back(pair(c, "struct definition index")); }

    void field_handle_entry(Cursor& c) {
        IndexPair p;
        p.first = c.index("struct definition index");
        // Capped at the largest field count; check_bounds later compares it with the struct's real
        // field count.
        p.second = static_cast<uint16_t>(c.uleb(kFieldCountMax, "field offset"));
        t_.field_handles.push_back(p);
    }

    void field_inst_entry(Cursor& c) { t_.field_insts.push_back(pair(c, "field handle index")); }

    void enum_def_entry(Cursor& c) {
        EnumDef d;
        d.handle = c.index("datatype handle index");
        const uint8_t flag = c.u8();
        // An enum must use flag 0x02 and have at least one variant; no native form exists for
        // enums.
        if (flag != 0x02) malformed("{}: invalid variant information flag 0x{:02x}", c.where(), flag);
        const uint64_t n = c.uleb(kVariantCountMax, "variant count");
        if (n == 0) malformed("{}: enum without variants", c.where());
        for (uint64_t i = 0; i < n; ++i) {
            VariantDef v;
            v.name = c.index("variant name index");
            v.fields = fields(c);
            d.variants.push_back(std::move(v));
        }
        t_.enum_defs.push_back(std::move(d));
    }

    void enum_def_inst_entry(Cursor& c) { t_.enum_def_insts.push_back(pair(c, "enum definition index")); }

    void variant_handle_entry(Cursor& c) { t_.variant_handles.push_back(variant_handle(c)); }

    void variant_inst_handle_entry(Cursor& c) { t_.variant_inst_handles.push_back(variant_handle(c)); }

    // Read after every other table is checked, as its code indexes them all.
    void function_def_entry(Cursor& c) {
        // Checked now instead of in check_bounds, because this table is read after check_bounds
        // has run.
        FunctionDef d;
        d.handle = c.index("function handle index");
        check_index(d.handle, t_.function_handles.size(), "function handle index");
        bool native = false;
        // Version 1 packs everything into one byte: bit 0 means public and bit 1 means native; any
        // other bit is refused.
        if (t_.version == 1) {
            const uint8_t flags = c.u8();
            if (flags & ~0x03) malformed("{}: invalid function flags 0x{:02x}", c.where(), flags);
            d.visibility = (flags & 0x01) ? MoveVisibility::Public : MoveVisibility::Private;
            native = flags & 0x02;
        } else {
            const uint8_t vis = c.u8();
            switch (vis) {
                case 0x00: d.visibility = MoveVisibility::Private; break;
                case 0x01: d.visibility = MoveVisibility::Public; break;
                case 0x03: d.visibility = MoveVisibility::Friend; break;
                case 0x02:
                    // "script": public and callable as an entry, before version 5.
                    if (t_.version >= 5) malformed("{}: invalid visibility 0x02", c.where());
                    d.visibility = MoveVisibility::Public;
                    d.is_entry = true;
                    break;
                default:
                    malformed("{}: invalid visibility 0x{:02x}", c.where(), vis);
            }
            const uint8_t flags = c.u8();
            // Bit 1 marks native, and from version 5 bit 2 marks entry. Example: flags 0x04 at
            // version 4 gives 0x04 & ~0x02 = 0x04, which is refused.
            const uint8_t known = t_.version >= 5 ? 0x06 : 0x02;
            if (flags & ~known) malformed("{}: invalid function flags 0x{:02x}", c.where(), flags);
            native = flags & 0x02;
            if (flags & 0x04) d.is_entry = true;
        }
        const uint64_t acquires = c.uleb(kAcquiresCountMax, "acquires count");
        // Global storage is gone from Sui Move, so is its acquires list.
        if (acquires != 0) malformed("{}: acquires list is not supported", c.where());
        // Native functions have no code unit in the stream; the next function definition starts
        // right after the acquires count.
        if (!native) code_unit(c, t_.function_handles[d.handle]);
        t_.function_defs.push_back(d);
    }

private:
    ModuleHandle module_handle(Cursor& c) {
        ModuleHandle h;
        h.address = c.index("address index");
        h.name = c.index("identifier index");
        return h;
    }

    IndexPair pair(Cursor& c, const char* first) {
        IndexPair p;
        p.first = c.index(first);
        p.second = c.index("signature index");
        return p;
    }

    IndexPair variant_handle(Cursor& c) {
        IndexPair p;
        p.first = c.index("enum definition index");
        p.second = static_cast<uint16_t>(c.uleb(kVariantTagMax, "variant tag"));
        return p;
    }

    // Messages from this check carry no table prefix; `what` alone names the field.
    static void check_index(uint64_t index, size_t size, const char* what) {
        if (index >= size) malformed("{} {} out of bounds ({} entries)", what, index, size);
    }

    // Reads the locals signature, the instructions and, from version 7, the jump tables. Locals
    // are the handle's parameters followed by the locals signature: 2 parameters and 3 locals make
    // indexes 0 through 4 valid. handle.parameters is in range because check_bounds has already
    // checked every function handle.
    void code_unit(Cursor& c, const FunctionHandle& handle) {
        const uint16_t locals = c.index("signature index");
        check_index(locals, t_.signatures.size(), "locals signature index");
        check_type_parameters(t_.signatures[locals], handle.type_parameter_count);
        const size_t local_count = t_.signatures[handle.parameters].size() + t_.signatures[locals].size();

        const uint64_t count = c.uleb(kBytecodeCountMax, "instruction count");
        std::vector<uint64_t> branch_targets;
        // Example: a VariantSwitch with index 2 sets this to 3, so at least 3 jump tables must
        // follow the code.
        size_t switch_max = 0;  // one past the highest jump table index used
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t code = c.u8();
            const Opcode* op = kOpcodeByCode[code];
            if (op == nullptr) malformed("{}: unknown opcode 0x{:02x}", c.where(), code);
            if (op->operand == Operand::GlobalStorage) {
                malformed("{}: global storage opcode 0x{:02x} is not supported", c.where(), code);
            }
            if (t_.version < op->min_version) {
                malformed("{}: opcode 0x{:02x} needs binary version {}", c.where(), code, op->min_version);
            }
            // Reads one index, capped by max, and checks it against the size of the table it
            // refers to.
            auto idx = [&](size_t size, const char* what, uint64_t max = kIndexMax) {
                check_index(c.uleb(max, what), size, what);
            };
            switch (op->operand) {
                case Operand::None:
                case Operand::GlobalStorage: break;
                // Literal constants are skipped; only their byte count matters.
                case Operand::Literal: c.bytes(op->width); break;
                case Operand::CodeOffset: branch_targets.push_back(c.uleb(kCodeOffsetMax, "code offset")); break;
                case Operand::ConstantIndex: idx(t_.constants.size(), "constant index"); break;
                case Operand::LocalIndex: idx(local_count, "local index", kLocalIndexMax); break;
                case Operand::FieldHandleIndex: idx(t_.field_handles.size(), "field handle index"); break;
                case Operand::FieldInstIndex: idx(t_.field_insts.size(), "field instantiation index"); break;
                case Operand::FunctionHandleIndex: idx(t_.function_handles.size(), "function handle index"); break;
                case Operand::FunctionInstIndex:
                    idx(t_.function_insts.size(), "function instantiation index");
                    break;
                case Operand::StructDefIndex: idx(t_.struct_defs.size(), "struct definition index"); break;
                case Operand::StructDefInstIndex: idx(t_.struct_def_insts.size(), "struct instantiation index"); break;
                case Operand::SignatureIndex: idx(t_.signatures.size(), "signature index"); break;
                case Operand::SignatureIndexAndCount:
                    idx(t_.signatures.size(), "signature index");
                    // The element count is 8 raw bytes, not a ULEB.
                    c.bytes(8);
                    break;
                case Operand::VariantHandleIndex:
                    idx(t_.variant_handles.size(), "variant handle index", kVariantHandleIndexMax);
                    break;
                case Operand::VariantInstHandleIndex:
                    idx(t_.variant_inst_handles.size(), "variant instantiation handle index", kVariantHandleIndexMax);
                    break;
                case Operand::JumpTableIndex:
                    switch_max = std::max<size_t>(switch_max, c.uleb(kJumpTableCountMax, "jump table index") + 1);
                    break;
            }
        }
        size_t jump_tables = 0;
        if (t_.version >= 7) {
            // Each jump table names an enum definition and a branch count, then has a kind byte
            // that must be 0x01, then one code offset per branch.
            jump_tables = c.uleb(kJumpTableCountMax, "jump table count");
            for (size_t j = 0; j < jump_tables; ++j) {
                check_index(c.uleb(kIndexMax, "enum definition index"), t_.enum_defs.size(), "enum definition index");
                const uint64_t branches = c.uleb(kJumpTableBranchesMax, "branch count");
                const uint8_t kind = c.u8();
                if (kind != 0x01) malformed("{}: invalid jump table kind 0x{:02x}", c.where(), kind);
                for (uint64_t b = 0; b < branches; ++b) {
                    branch_targets.push_back(c.uleb(kCodeOffsetMax, "code offset"));
                }
            }
        }
        if (switch_max > jump_tables) {
            malformed("{}: jump table index {} out of bounds ({} tables)", c.where(), switch_max - 1, jump_tables);
        }
        // Offsets count instructions, not bytes, and are checked only here because jump table
        // targets follow the code. Example: with 10 instructions, a target of 10 is refused.
        for (uint64_t target : branch_targets) check_index(target, count, "code offset");
    }

public:
    // Every type parameter index in the signature must be below count, which is the function's or
    // datatype's type parameter count.
    void check_type_parameters(const std::vector<Token>& sig, size_t count) const {
        for (const Token& t : sig) check_type_parameters(t, count);
    }

    void check_type_parameters(const Token& t, size_t count) const {
        if (t.tag == kTypeParameter) check_index(t.index, count, "type parameter index");
        for (const Token& child : t.children) check_type_parameters(child, count);
    }

    // A datatype token must name an existing handle and give exactly its number of type arguments.
    // Example: a handle with 2 type parameters written as kDatatype gives 0 and is refused.
    void check_token(const Token& t) const {
        if (t.tag == kDatatype || t.tag == kDatatypeInstantiation) {
            check_index(t.index, t_.datatype_handles.size(), "datatype handle index");
            const size_t expected = t_.datatype_handles[t.index].type_parameter_count;
            const size_t given = t.tag == kDatatype ? 0 : t.children.size();
            if (given != expected) {
                malformed("datatype handle {} takes {} type arguments, given {}", t.index, expected, given);
            }
        }
        for (const Token& child : t.children) check_token(child);
    }

    void check_module_handle(const ModuleHandle& h) const {
        check_index(h.address, t_.addresses.size(), "address index");
        check_index(h.name, t_.identifiers.size(), "identifier index");
    }

    void check_fields(const std::vector<FieldDef>& fields, size_t type_parameters) const {
        for (const FieldDef& f : fields) {
            check_index(f.name, t_.identifiers.size(), "identifier index");
            check_token(f.type);
            check_type_parameters(f.type, type_parameters);
        }
    }

    // Everything but the function definitions, which are checked as read.
    void check_bounds() const {
        // At least one module handle is required, because the module's own address and name are
        // reached through self_handle.
        if (t_.module_handles.empty()) malformed("no module handles");
        check_index(t_.self_handle, t_.module_handles.size(), "self module handle index");
        for (const auto& h : t_.module_handles) check_module_handle(h);
        for (const auto& h : t_.friend_decls) check_module_handle(h);
        for (const auto& h : t_.datatype_handles) {
            check_index(h.module, t_.module_handles.size(), "module handle index");
            check_index(h.name, t_.identifiers.size(), "identifier index");
        }
        for (const auto& sig : t_.signatures) {
            for (const Token& t : sig) check_token(t);
        }
        for (const auto& k : t_.constants) check_token(k.type);
        for (const auto& h : t_.function_handles) {
            check_index(h.module, t_.module_handles.size(), "module handle index");
            check_index(h.name, t_.identifiers.size(), "identifier index");
            check_index(h.parameters, t_.signatures.size(), "signature index");
            check_index(h.returns, t_.signatures.size(), "signature index");
            // A function's parameter and return types may refer only to that function's own type
            // parameters.
            check_type_parameters(t_.signatures[h.parameters], h.type_parameter_count);
            check_type_parameters(t_.signatures[h.returns], h.type_parameter_count);
        }
        for (const auto& p : t_.function_insts) {
            check_index(p.first, t_.function_handles.size(), "function handle index");
            check_index(p.second, t_.signatures.size(), "signature index");
        }
        for (const auto& d : t_.struct_defs) {
            check_index(d.handle, t_.datatype_handles.size(), "datatype handle index");
            // Field types may refer only to the type parameters of the struct's own datatype
            // handle.
            check_fields(d.fields, t_.datatype_handles[d.handle].type_parameter_count);
        }
        for (const auto& p : t_.struct_def_insts) {
            check_index(p.first, t_.struct_defs.size(), "struct definition index");
            check_index(p.second, t_.signatures.size(), "signature index");
        }
        for (const auto& p : t_.field_handles) {
            check_index(p.first, t_.struct_defs.size(), "struct definition index");
            // The offset must fall inside the struct's fields, so a handle to a native struct,
            // which has none, is always refused.
            check_index(p.second, t_.struct_defs[p.first].fields.size(), "field offset");
        }
        for (const auto& p : t_.field_insts) {
            check_index(p.first, t_.field_handles.size(), "field handle index");
            check_index(p.second, t_.signatures.size(), "signature index");
        }
        for (const auto& d : t_.enum_defs) {
            check_index(d.handle, t_.datatype_handles.size(), "datatype handle index");
            for (const auto& v : d.variants) {
                check_index(v.name, t_.identifiers.size(), "identifier index");
                check_fields(v.fields, t_.datatype_handles[d.handle].type_parameter_count);
            }
        }
        for (const auto& p : t_.enum_def_insts) {
            check_index(p.first, t_.enum_defs.size(), "enum definition index");
            check_index(p.second, t_.signatures.size(), "signature index");
        }
        for (const auto& p : t_.variant_handles) {
            check_index(p.first, t_.enum_defs.size(), "enum definition index");
            check_index(p.second, t_.enum_defs[p.first].variants.size(), "variant tag");
        }
        for (const auto& p : t_.variant_inst_handles) {
            check_index(p.first, t_.enum_def_insts.size(), "enum instantiation index");
            // Indexes enum_defs without a check of its own; the enum_def_insts loop above has
            // already checked every first index, so that loop must stay before this one.
            const auto& e = t_.enum_defs[t_.enum_def_insts[p.first].first];
            check_index(p.second, e.variants.size(), "variant tag");
        }
    }

private:
    Tables& t_;
};

// Each table's name in messages, its entry limit and the reader of one entry.
struct TableLayout {
    uint8_t kind;
    const char* name;
    size_t max_entries;
    // A member function pointer, called on a Reader in read_table; it is null only for metadata,
    // which read_module refuses before any table is read.
    void (Reader::*read_entry)(Cursor&);
};

// Order does not matter, because table_layout searches by kind; the same array serves the
// directory check and the dispatch to readers.
constexpr TableLayout kTableLayouts[] = {
    {kModuleHandles, "module handles", kTableEntriesMax, &Reader::module_handle_entry},
    {kDatatypeHandles, "datatype handles", kTableEntriesMax, &Reader::datatype_handle_entry},
    {kFunctionHandles, "function handles", kTableEntriesMax, &Reader::function_handle_entry},
    {kFunctionInst, "function instantiations", kTableEntriesMax, &Reader::function_inst_entry},
    {kSignatures, "signatures", kTableEntriesMax, &Reader::signature_entry},
    {kConstantPool, "constant pool", kTableEntriesMax, &Reader::constant_entry},
    {kIdentifiers, "identifiers", kTableEntriesMax, &Reader::identifier_entry},
    {kAddressIdentifiers, "address identifiers", kTableEntriesMax, &Reader::address_entry},
    {kStructDefs, "struct definitions", kTableEntriesMax, &Reader::struct_def_entry},
    {kStructDefInst, "struct instantiations", kTableEntriesMax, &Reader::struct_def_inst_entry},
    {kFunctionDefs, "function definitions", kTableEntriesMax, &Reader::function_def_entry},
    {kFieldHandle, "field handles", kTableEntriesMax, &Reader::field_handle_entry},
    {kFieldInst, "field instantiations", kTableEntriesMax, &Reader::field_inst_entry},
    {kFriendDecls, "friend declarations", kTableEntriesMax, &Reader::friend_decl_entry},
    {kMetadata, "metadata", 0, nullptr},  // refused in the directory
    {kEnumDefs, "enum definitions", kTableEntriesMax, &Reader::enum_def_entry},
    {kEnumDefInst, "enum instantiations", kTableEntriesMax, &Reader::enum_def_inst_entry},
    {kVariantHandles, "variant handles", kVariantHandleEntriesMax, &Reader::variant_handle_entry},
    {kVariantInstHandles, "variant instantiation handles", kVariantHandleEntriesMax,
     &Reader::variant_inst_handle_entry},
};

// Linear search; null means the kind is unknown, and read_module refuses it in the directory.
const TableLayout* table_layout(uint8_t kind) {
    for (const TableLayout& layout : kTableLayouts) {
        if (layout.kind == kind) return &layout;
    }
    return nullptr;
}

const char* table_name(uint8_t kind) {
    const TableLayout* layout = table_layout(kind);
    return layout == nullptr ? nullptr : layout->name;
}

// Dereferences the layout without a check: kind must be one that table_name accepted, and it must
// not be metadata.
void read_table(Reader& reader, uint8_t kind, std::span<const uint8_t> bytes) {
    const TableLayout& layout = *table_layout(kind);
    Cursor c(bytes, layout.name);
    reader.entries(c, layout.max_entries, [&] { (reader.*layout.read_entry)(c); });
}

struct DirectoryEntry {
    uint8_t kind;
    uint64_t offset;
    uint64_t size;
};

// The order of steps matters: header, directory, every table except function definitions, self
// handle, check_bounds, then function definitions. Each later step relies on the checks of the
// earlier ones.
std::shared_ptr<const Tables> read_module(std::span<const uint8_t> bytes) {
    auto tables = std::make_shared<Tables>();
    Tables& t = *tables;

    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        if (bytes.size() >= kUnpublishableMagic.size() &&
            std::equal(kUnpublishableMagic.begin(), kUnpublishableMagic.end(), bytes.begin())) {
            malformed("unpublishable module (test build magic)");
        }
        malformed("bad magic");
    }
    Cursor header(bytes, "header");
    header.bytes(kMagic.size());
    const auto word_bytes = header.bytes(4);
    // The version word is little-endian.
    const uint32_t word = uint32_t{word_bytes[0]} | uint32_t{word_bytes[1]} << 8 |
                          uint32_t{word_bytes[2]} << 16 | uint32_t{word_bytes[3]} << 24;
    // From version 7 the top byte of the word carries the flavor.
    const uint32_t version = word <= 6 ? word : (word & 0x00FFFFFF);
    const uint32_t flavor = word <= 6 ? 0 : (word >> 24);
    if (version == 0 || version > kMaxVersion || (version >= 7 && flavor != kSuiFlavor)) {
        malformed("unknown binary version {} (version word 0x{:08x})", version, word);
    }
    t.version = version;

    const uint64_t table_count = header.uleb(kTableCountMax, "table count");
    std::vector<DirectoryEntry> directory;
    // The unknown-kind check comes before the shift, so the shift only ever uses kinds below 32.
    uint32_t seen = 0;  // bit per table kind; kinds are below 32
    for (uint64_t i = 0; i < table_count; ++i) {
        DirectoryEntry e;
        e.kind = header.u8();
        e.offset = header.uleb(kTableOffsetMax, "table offset");
        e.size = header.uleb(kTableOffsetMax, "table size");
        if (table_name(e.kind) == nullptr) malformed("unknown table type 0x{:02x}", e.kind);
        if (seen & (1u << e.kind)) malformed("duplicate table {}", table_name(e.kind));
        seen |= 1u << e.kind;
        // Empty tables are refused, which also keeps entries() from returning without reading
        // anything.
        if (e.size == 0) malformed("empty table {}", table_name(e.kind));
        if (e.kind == kMetadata) {
            // Published Sui modules carry no metadata, so a module with it is
            // not one a package holds; refused like trailing bytes.
            malformed("metadata table is not allowed");
        }
        if (e.kind == kFriendDecls && version < 2) malformed("friend declarations need binary version 2");
        // Every kind from kEnumDefs upward (enums, their instantiations and variant handles) needs
        // version 7.
        if (e.kind >= kEnumDefs && version < 7) malformed("table {} needs binary version 7", table_name(e.kind));
        directory.push_back(e);
    }
    // Sorted by offset, the tables must start at 0 and follow each other with no gap. Example:
    // (offset 0, size 10) then (offset 12, size 5) is refused because offset 10 was expected.
    std::sort(directory.begin(), directory.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.offset < b.offset; });
    uint64_t expected_offset = 0;
    for (const auto& e : directory) {
        if (e.offset != expected_offset) {
            malformed("table {} at offset {} leaves a gap or overlaps (expected offset {})", table_name(e.kind),
                      e.offset, expected_offset);
        }
        expected_offset += e.size;  // at most 255 * 2^32, no overflow
    }
    const size_t contents_start = header.position();
    // contents_start is at most bytes.size(), because the header reads stayed inside the input, so
    // this subtraction cannot underflow.
    if (expected_offset > bytes.size() - contents_start) {
        malformed("tables of {} bytes do not fit in the {} bytes after the directory", expected_offset,
                  bytes.size() - contents_start);
    }
    const size_t contents_end = contents_start + static_cast<size_t>(expected_offset);

    Reader reader(t);
    const DirectoryEntry* function_defs = nullptr;
    // Function definitions are held back until check_bounds has run; every other table is read
    // now.
    for (const auto& e : directory) {
        if (e.kind == kFunctionDefs) {
            function_defs = &e;
            continue;
        }
        // Checked here so that address_entry never meets a partial address at the end of its
        // table.
        if (e.kind == kAddressIdentifiers && e.size % ObjectID::kLength != 0) {
            malformed("address identifiers table size {} is not a multiple of {}", e.size, ObjectID::kLength);
        }
        read_table(reader, e.kind, bytes.subspan(contents_start + e.offset, e.size));
    }

    // The self module handle index is the only field after the last table, and nothing may follow
    // it.
    Cursor tail(bytes.subspan(contents_end), "self module handle");
    t.self_handle = tail.index("self module handle index");
    // The count of extra bytes excludes the self handle index that was just read.
    if (!tail.at_end()) malformed("{} trailing bytes after the module", bytes.size() - contents_end - tail.position());

    // Must run before function definitions are read, because code_unit indexes signatures through
    // function handles without checking them again.
    reader.check_bounds();
    if (function_defs != nullptr) {
        read_table(reader, kFunctionDefs, bytes.subspan(contents_start + function_defs->offset, function_defs->size));
    }
    return tables;
}

// Builds a MoveSignatureType tree by recursion over children, which is no deeper than the nesting
// token() accepted. Datatype tokens become the defining module's address, module name and type
// name.
MoveSignatureType resolve(const Tables& t, const Token& token) {
    using Kind = MoveSignatureType::Kind;
    MoveSignatureType out;
    switch (token.tag) {
        case kBool: out.kind = Kind::Bool; break;
        case kU8: out.kind = Kind::U8; break;
        case kU16: out.kind = Kind::U16; break;
        case kU32: out.kind = Kind::U32; break;
        case kU64: out.kind = Kind::U64; break;
        case kU128: out.kind = Kind::U128; break;
        case kU256: out.kind = Kind::U256; break;
        case kAddress: out.kind = Kind::Address; break;
        case kSigner: out.kind = Kind::Signer; break;
        case kVector: out.kind = Kind::Vector; break;
        case kReference: out.kind = Kind::Reference; break;
        case kMutableReference: out.kind = Kind::MutableReference; break;
        case kTypeParameter:
            out.kind = Kind::TypeParameter;
            out.type_parameter = token.index;
            break;
        case kDatatype:
        case kDatatypeInstantiation: {
            // All indexes were checked when the module was read.
            out.kind = Kind::Datatype;
            const DatatypeHandle& h = t.datatype_handles[token.index];
            const ModuleHandle& m = t.module_handles[h.module];
            out.datatype = {t.addresses[m.address], t.identifiers[m.name], t.identifiers[h.name]};
            break;
        }
    }
    for (const Token& child : token.children) out.children.push_back(resolve(t, child));
    return out;
}

}  // namespace

bool MoveSignatureType::is_primitive() const {
    switch (kind) {
        case Kind::Bool: case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
        case Kind::U128: case Kind::U256: case Kind::Address:
            return true;
        default:
            return false;
    }
}

// The address compared against is all zeros except the last byte; for example, address 2 refers to
// the system package at 0x…02.
bool MoveSignatureType::is_system_datatype(uint8_t address, std::string_view module, std::string_view name) const {
    SuiAddress::Bytes bytes{};
    bytes.back() = address;
    return kind == Kind::Datatype && datatype.address == SuiAddress(bytes) && datatype.module == module &&
           datatype.name == name;
}

// True for & or &mut of tx_context::TxContext at address 2 with no type arguments. Reference
// tokens always have one child, so at() finds it.
bool MoveSignatureType::is_tx_context() const {
    if (kind != Kind::Reference && kind != Kind::MutableReference) return false;
    const MoveSignatureType& inner = children.at(0);
    return inner.is_system_datatype(2, "tx_context", "TxContext") && inner.children.empty();
}

// Strips at most one reference, then requires transfer::Receiving at address 2 with exactly one
// type argument.
bool MoveSignatureType::is_receiving() const {
    const MoveSignatureType& inner = dereferenced();
    return inner.is_system_datatype(2, "transfer", "Receiving") && inner.children.size() == 1;
}

const MoveSignatureType& MoveSignatureType::dereferenced() const {
    // The check on children keeps a hand-built reference with no inner type from being indexed.
    if ((kind == Kind::Reference || kind == Kind::MutableReference) && !children.empty()) return children[0];
    return *this;
}

// Requires kMovePrimitiveNames to have exactly one entry for each Kind value from the first up to
// Signer.
static_assert(static_cast<size_t>(MoveSignatureType::Kind::Signer) + 1 == kMovePrimitiveNames.size());

void MoveSignatureType::write(MoveTypeWriter& out) const {
    switch (kind) {
        case Kind::Bool: case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
        case Kind::U128: case Kind::U256: case Kind::Address: case Kind::Signer:
            return out.primitive(kind);
        case Kind::Vector: return out.vector(children);
        case Kind::Reference:
            out.text("&");
            return children.at(0).write(out);
        case Kind::MutableReference:
            out.text("&mut ");
            return children.at(0).write(out);
        // Type parameters are written by position, for example T0 and T1, because modules do not
        // store their names.
        case Kind::TypeParameter: return out.text(fmt::format("T{}", type_parameter));
        case Kind::Datatype: return out.datatype(datatype.address, datatype.module, datatype.name, children);
    }
}

size_t MoveFunction::argument_count() const {
    // A trailing TxContext reference is left out of the count; for example, (u64, &mut TxContext)
    // counts as 1 argument.
    if (!parameters.empty() && parameters.back().is_tx_context()) return parameters.size() - 1;
    return parameters.size();
}

// Malformed messages become "Invalid Move module: ..." errors, and an allocation failure while
// reading is also returned as an error instead of propagating.
tarvik::Result<CompiledModule> CompiledModule::deserialize(std::span<const uint8_t> bytes) {
    try {
        return CompiledModule(read_module(bytes));
    } catch (const Malformed& m) {
        return tarvik::failf("Invalid Move module: {}", m.detail);
    } catch (const std::bad_alloc&) {
        return tarvik::fail("Invalid Move module: out of memory while reading");
    }
}

uint32_t CompiledModule::version() const { return tables_->version; }

const SuiAddress& CompiledModule::address() const {
    // self_handle and the handle's address and name indexes were all checked by check_bounds, so
    // these look-ups stay in range.
    return tables_->addresses[tables_->module_handles[tables_->self_handle].address];
}

const std::string& CompiledModule::name() const {
    return tables_->identifiers[tables_->module_handles[tables_->self_handle].name];
}

// Searches only functions defined in this module, in definition order, and returns the first whose
// name matches, or nullopt if none does.
std::optional<MoveFunction> CompiledModule::find_function(std::string_view name) const {
    const Tables& t = *tables_;
    for (const FunctionDef& d : t.function_defs) {
        const FunctionHandle& h = t.function_handles[d.handle];
        if (t.identifiers[h.name] != name) continue;
        MoveFunction f;
        f.name = t.identifiers[h.name];
        f.visibility = d.visibility;
        f.is_entry = d.is_entry;
        f.type_parameter_count = h.type_parameter_count;
        for (const Token& token : t.signatures[h.parameters]) f.parameters.push_back(resolve(t, token));
        for (const Token& token : t.signatures[h.returns]) f.returns.push_back(resolve(t, token));
        return f;
    }
    return std::nullopt;
}

tarvik::Result<MoveFunction> CompiledModule::resolve_function(std::string_view name) const {
    // Same search as find_function, but a missing function becomes an error that names both the
    // function and this module.
    if (auto f = find_function(name)) return std::move(*f);
    return tarvik::failf("Could not resolve function {} in module {}", name, this->name());
}

}  // namespace sui
