/*
 * Parses Move type texts into MoveTypeTag trees and turns them back into text or into the
 * TypeInput form. A Lexer hands out one token per call, and a recursive-descent Parser keeps one
 * token of lookahead in current_, pulling the next with advance() after each token it consumes.
 * Any lexing or parsing error is thrown as ParseFailure through refuse and caught only in
 * parse_move_type, which turns it into a Result. Addresses come from hex literals, decimal numbers
 * or a small table of names. Writing goes through MoveTypeWriter, whose address form is applied in
 * write_address.
 */
#include "sui/encoding/move_type.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"

namespace sui {

namespace {

// One lexical token. text is a view into the Lexer's source, so a Token must not outlive the text
// given to the Lexer. A default Token is End, which is also what next() returns when the input
// runs out.
struct Token {
    enum class Kind { End, Lt, Gt, Comma, ColonColon, HexNumber, DecNumber, Ident };
    Kind kind = Kind::End;
    std::string_view text;  // as written, for messages
    std::string digits;     // numbers: the digits without "0x" and "_"
};

// Internal only: turned into an Error by parse_move_type.
struct ParseFailure {
    std::string reason;
};

// Never returns: it formats the reason and throws it, so callers use it as a guard with no return
// after it.
template <class... Args>
[[noreturn]] void refuse(fmt::format_string<Args...> format, Args&&... args) {
    throw ParseFailure{fmt::format(format, std::forward<Args>(args)...)};
}

using tarvik::ascii::is_alpha;
using tarvik::ascii::is_digit;
using tarvik::ascii::is_hex_digit;
// A character allowed after the first one in an identifier; the lexer's Ident rule and
// is_move_identifier both use it.
bool is_ident_char(char c) { return tarvik::ascii::is_alnum(c) || c == '_'; }
// The blanks a Move type text may hold between its tokens.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Skips blanks, reads one token starting at pos_ and moves past it, refusing malformed input
    // at the offset where that input starts. Number tokens collect their digits with every '_'
    // dropped, so "0x00_2a" gives digits "002a" and "1_000" gives "1000".
    Token next() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
        Token t;
        if (pos_ == text_.size()) return t;
        const size_t start = pos_;
        const char c = text_[pos_];
        if (c == '<' || c == '>' || c == ',') {
            ++pos_;
            t.kind = c == '<' ? Token::Kind::Lt : c == '>' ? Token::Kind::Gt : Token::Kind::Comma;
        } else if (c == ':') {
            // A lone ':' is never valid, so "0x2:coin" is refused here by the lexer rather than by
            // the parser.
            if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != ':') refuse("unexpected ':' at offset {}", pos_);
            pos_ += 2;
            t.kind = Token::Kind::ColonColon;
        } else if (c == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'x') {
            pos_ += 2;
            // At least one hex digit must follow the prefix, so "0x", "0x_" and "0xg" are refused;
            // underscores are taken only after that first digit.
            if (pos_ >= text_.size() || !is_hex_digit(text_[pos_])) {
                refuse("'0x' at offset {} is not followed by a hex digit", start);
            }
            t.kind = Token::Kind::HexNumber;
            for (; pos_ < text_.size() && (is_hex_digit(text_[pos_]) || text_[pos_] == '_'); ++pos_) {
                if (text_[pos_] != '_') t.digits += text_[pos_];
            }
        } else if (is_digit(c)) {
            // A number followed directly by letters, as in "12ab", ends at the first non-digit,
            // which leaves "ab" as the next token for the parser to reject.
            t.kind = Token::Kind::DecNumber;
            for (; pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '_'); ++pos_) {
                if (text_[pos_] != '_') t.digits += text_[pos_];
            }
        } else if (is_alpha(c) || c == '_') {
            t.kind = Token::Kind::Ident;
            while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
        } else {
            // Bytes outside printable ASCII are shown in hex so the message stays plain text.
            if (c >= 0x20 && c < 0x7F) refuse("unexpected character '{}' at offset {}", c, pos_);
            refuse("unexpected byte 0x{:02x} at offset {}", static_cast<uint8_t>(c), pos_);
        }
        // text covers the whole token as written, prefix and underscores included, for use in
        // error messages.
        t.text = text_.substr(start, pos_ - start);
        return t;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

std::string describe(const Token& t) {
    if (t.kind == Token::Kind::End) return "end of text";
    return fmt::format("'{}'", t.text);
}

// Literals that are too long are refused here with their own message. Shorter ones are left-padded
// by ObjectID::parse, so "0x2" becomes 31 zero bytes followed by 0x02.
SuiAddress hex_address(const Token& t) {
    if (t.digits.size() > 2 * ObjectID::kLength) {
        refuse("address {} has more than {} hex digits", t.text, 2 * ObjectID::kLength);
    }
    auto address = ObjectID::parse("0x" + t.digits);
    if (!address) refuse("address {}: {}", t.text, address.error().message());
    return *address;
}

SuiAddress decimal_address(const Token& t) {
    // Builds the decimal value into a 32-byte big-endian array one digit at a time. For "300", the
    // '3' sets b[31] to 3, the first '0' makes it 30, and the last '0' gives 300, stored as b[31]
    // = 0x2c with a carry of 1 into b[30].
    ObjectID::Bytes b{};
    for (char c : t.digits) {
        // b = b * 10 + digit, big-endian; a carry out of the top byte means >= 2^256.
        unsigned carry = static_cast<unsigned>(c - '0');
        for (size_t i = ObjectID::kLength; i-- > 0;) {
            const unsigned v = b[i] * 10u + carry;
            b[i] = static_cast<uint8_t>(v & 0xFF);
            carry = v >> 8;
        }
        if (carry != 0) refuse("address {} does not fit in 256 bits", t.text);
    }
    return SuiAddress(b);
}

// Maps one of five fixed names to an address whose 16-bit value fills the last two bytes,
// big-endian. deepbook gives b[30] = 0xde and b[31] = 0xe9, and sui gives an address ending in
// 0x02. Any other name yields nullopt.
std::optional<SuiAddress> named_address(std::string_view name) {
    static constexpr std::pair<std::string_view, uint16_t> kNamed[] = {
        {"std", 0x1}, {"sui", 0x2}, {"sui_system", 0x3}, {"bridge", 0xb}, {"deepbook", 0xdee9},
    };
    for (const auto& [n, value] : kNamed) {
        if (n == name) {
            ObjectID::Bytes b{};
            b[ObjectID::kLength - 2] = static_cast<uint8_t>(value >> 8);
            b[ObjectID::kLength - 1] = static_cast<uint8_t>(value & 0xFF);
            return SuiAddress(b);
        }
    }
    return std::nullopt;
}

// The Kind values from Bool to Signer must index kMovePrimitiveNames one to one, because
// primitive() here and MoveTypeWriter::primitive both convert between the two by index.
static_assert(static_cast<size_t>(MoveTypeTag::Kind::Signer) + 1 == kMovePrimitiveNames.size());

// Returns the Kind whose index equals the name's position in the table, so "u64" at position 4
// gives Kind::U64.
std::optional<MoveTypeTag::Kind> primitive(std::string_view word) {
    for (size_t i = 0; i < kMovePrimitiveNames.size(); ++i) {
        if (kMovePrimitiveNames[i] == word) return static_cast<MoveTypeTag::Kind>(i);
    }
    return std::nullopt;
}

class Parser {
public:
    // Reads the first token at once, so current_ always holds the next token not yet consumed.
    explicit Parser(std::string_view text) : lexer_(text) { advance(); }

    MoveTypeTag parse() {
        // An empty or all-blank text lexes straight to End and is refused with its own message.
        if (current_.kind == Token::Kind::End) refuse("empty type");
        MoveTypeTag type = parse_type(1);
        // The whole text must be a single type, so "u8 u8" or "u8>" fails here.
        if (current_.kind != Token::Kind::End) refuse("expected end of token stream, found {}", describe(current_));
        return type;
    }

private:
    void advance() { current_ = lexer_.next(); }

    void expect(Token::Kind kind, std::string_view what) {
        if (current_.kind != kind) refuse("expected {}, found {}", what, describe(current_));
        advance();
    }

    std::string identifier(std::string_view what) {
        if (current_.kind != Token::Kind::Ident) refuse("expected {}, found {}", what, describe(current_));
        // The lexer accepts a lone '_' as an identifier, so it is refused at this point. Other
        // words pass as module or struct names, even primitive names such as "u8".
        if (current_.text == "_") refuse("'_' is not a valid {}", what);
        std::string out(current_.text);
        advance();
        return out;
    }

    // depth is 1 for the outermost type and grows by one for each argument list. nodes_ counts
    // every type in the whole text, so "vector<vector<u8>>" reaches depth 3 and uses 3 nodes.
    MoveTypeTag parse_type(size_t depth) {
        // Recursion is bounded here, so a hostile text cannot exhaust the stack.
        if (depth > kMaxMoveTypeDepth) refuse("type nesting deeper than {}", kMaxMoveTypeDepth);
        if (++nodes_ > kMaxMoveTypeNodes) refuse("more than {} types in one text", kMaxMoveTypeNodes);

        MoveTypeTag type;
        const Token t = current_;
        SuiAddress address;
        switch (t.kind) {
            case Token::Kind::Ident:
                // Primitive names are tried first, so "address" always parses as the primitive
                // type and never as a named address.
                if (auto kind = primitive(t.text)) {
                    advance();
                    type.kind = *kind;
                    return type;
                }
                if (t.text == "vector") {
                    advance();
                    type.kind = MoveTypeTag::Kind::Vector;
                    expect(Token::Kind::Lt, "'<' after vector");
                    type.type_params = parse_arguments(depth);
                    // An argument list may hold any number of types, so "vector<u8, u64>" is
                    // parsed in full and refused only at this check.
                    if (type.type_params.size() != 1) {
                        refuse("vector takes exactly one type argument, given {}", type.type_params.size());
                    }
                    return type;
                }
                // Any other identifier must be one of the named addresses.
                if (auto named = named_address(t.text)) {
                    address = *named;
                } else {
                    refuse("unbound named address '{}'", t.text);
                }
                break;
            case Token::Kind::HexNumber:
                address = hex_address(t);
                break;
            case Token::Kind::DecNumber:
                address = decimal_address(t);
                break;
            default:
                refuse("expected a type, found {}", describe(t));
        }
        // Consumes the address token, which every struct branch above leaves in current_.
        advance();
        type.kind = MoveTypeTag::Kind::Struct;
        type.address = address;
        expect(Token::Kind::ColonColon, "'::' after the address");
        type.module = identifier("module name");
        expect(Token::Kind::ColonColon, "'::' after the module name");
        type.name = identifier("struct name");
        // Type arguments are optional for structs, whereas vector must be followed by '<'.
        if (current_.kind == Token::Kind::Lt) {
            advance();
            type.type_params = parse_arguments(depth);
        }
        return type;
    }

    // After '<': one or more types separated by ',', an optional trailing ','.
    std::vector<MoveTypeTag> parse_arguments(size_t depth) {
        // Refuses "<>". A list that starts with ',' fails inside parse_type instead.
        if (current_.kind == Token::Kind::Gt) refuse("empty type argument list");
        std::vector<MoveTypeTag> out;
        for (;;) {
            out.push_back(parse_type(depth + 1));
            if (current_.kind == Token::Kind::Comma) {
                advance();
                // A ',' directly before '>' is a trailing comma and ends the list, so
                // "vector<u8,>" is accepted.
                if (current_.kind == Token::Kind::Gt) break;
                continue;
            }
            if (current_.kind == Token::Kind::Gt) break;
            refuse("expected ',' or '>', found {}", describe(current_));
        }
        // Consumes the closing '>'.
        advance();
        return out;
    }

    Lexer lexer_;
    Token current_;
    size_t nodes_ = 0;
};

}  // namespace

// Applies the same rule as the lexer's Ident tokens, plus the refusal of a lone '_' that
// identifier() makes.
bool is_move_identifier(std::string_view text) {
    if (text.empty() || text == "_") return false;
    if (text[0] != '_' && !is_alpha(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), is_ident_char);
}

tarvik::Result<MoveTypeTag> parse_move_type(std::string_view text) {
    try {
        // A ParseFailure thrown by the lexer or the parser stops here; other exceptions pass
        // through.
        return Parser(text).parse();
    } catch (const ParseFailure& f) {
        return tarvik::failf("Invalid Move type '{}': {}", text, f.reason);
    }
}

tarvik::Result<TypeInput> parse_type_input(std::string_view text) {
    return TARVIK_TRY(parse_move_type(text)).to_type_input();
}

// Converts the tree recursively. Vector reads its element with at(0), which throws
// std::out_of_range if type_params is empty; the parser never produces that state.
TypeInput MoveTypeTag::to_type_input() const {
    using P = TypeInput::Primitive;
    switch (kind) {
        case Kind::Bool: return TypeInput::primitive(P::Bool);
        case Kind::U8: return TypeInput::primitive(P::U8);
        case Kind::U16: return TypeInput::primitive(P::U16);
        case Kind::U32: return TypeInput::primitive(P::U32);
        case Kind::U64: return TypeInput::primitive(P::U64);
        case Kind::U128: return TypeInput::primitive(P::U128);
        case Kind::U256: return TypeInput::primitive(P::U256);
        case Kind::Address: return TypeInput::primitive(P::Address);
        case Kind::Signer: return TypeInput::primitive(P::Signer);
        case Kind::Vector: return TypeInput::vector_of(type_params.at(0).to_type_input());
        case Kind::Struct: break;
    }
    StructInput s{address, module, name, {}};
    for (const MoveTypeTag& param : type_params) s.type_params.push_back(param.to_type_input());
    return TypeInput::struct_of(std::move(s));
}

// Primitives are written by name through their Kind index, vectors through their first type
// parameter, and structs with address, module, name and arguments in the writer's form.
void MoveTypeTag::write(MoveTypeWriter& out) const {
    switch (kind) {
        case Kind::Bool: case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
        case Kind::U128: case Kind::U256: case Kind::Address: case Kind::Signer:
            return out.primitive(kind);
        case Kind::Vector: return out.vector(type_params);
        case Kind::Struct: return out.datatype(address, module, name, type_params);
    }
}

// Parses any Move type, then accepts it only when the outer type is a struct, so "u8" and
// "vector<u8>" are refused.
tarvik::Result<StructTag> StructTag::parse(std::string_view text) {
    auto type = TARVIK_TRY(parse_move_type(text));
    if (type.kind != MoveTypeTag::Kind::Struct) return tarvik::failf("'{}' is not a struct type", text);
    return StructTag{type.address, std::move(type.module), std::move(type.name), std::move(type.type_params)};
}

// Full form writes the complete to_string text. Short form drops the zeros after "0x", so an
// address ending in 02 becomes "0x2" and the zero address becomes "0x0".
void MoveTypeWriter::write_address(const SuiAddress& address) {
    const std::string full = address.to_string();
    if (form_.address == MoveTypeForm::Address::Full) {
        out_ += full;
        return;
    }
    const size_t first = full.find_first_not_of('0', 2);
    out_ += "0x";
    out_ += first == std::string::npos ? std::string_view("0") : std::string_view(full).substr(first);
}

}  // namespace sui
