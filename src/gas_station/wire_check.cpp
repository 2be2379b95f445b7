/*
 * Walks the wire bytes of a protobuf message and rebuilds them with only the fields the descriptor
 * knows. known_fields() reads each key through a Reader. It skips unknown field numbers, groups
 * included, and passes known ones to read_field(). read_field() checks the wire type against the
 * declared type, checks that strings are UTF-8, and writes the key, the length and varint values
 * in their shortest form. Any framing fault discards the partial output and returns a message that
 * starts "failed to decode Protobuf message".
 */
#include "src/gas_station/wire_check.hpp"

#include <cstdint>
#include <expected>
#include <span>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/utf8.hpp"
#include "common/varint.hpp"

namespace tarvik::gas_station {
namespace {

using google::protobuf::FieldDescriptor;

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// key() refuses wire types above 5, so every WireType reaching here has a name.
const char* name(WireType t) {
    switch (t) {
        case WireType::Varint: return "Varint";
        case WireType::SixtyFourBit: return "SixtyFourBit";
        case WireType::LengthDelimited: return "LengthDelimited";
        case WireType::StartGroup: return "StartGroup";
        case WireType::EndGroup: return "EndGroup";
        case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    return "";
}

// Groups in skipped data are followed this deep.
constexpr int kRecursionLimit = 100;

using Fail = std::unexpected<std::string>;

// A forward-only cursor over one message. A fixed-width or length-delimited read that would pass
// the end fails.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;

    std::size_t remaining() const { return data.size() - pos; }

    std::expected<std::uint64_t, std::string> varint() {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        // Proto3 lets keys and lengths be padded up to ten bytes.
        auto value = read_varint(bytes, pos, {.max_bytes = 10, .padding_allowed = true});
        if (!value) return Fail("invalid varint");
        return *value;
    }

    std::expected<std::pair<std::uint32_t, WireType>, std::string> key() {
        const std::uint64_t key = TARVIK_TRY(varint());
        // Only 32-bit keys are accepted; the field number is held in a uint32_t.
        if (key > 0xffffffffULL) return Fail(fmt::format("invalid key value: {}", key));
        // The low three bits are the wire type and the rest the field number. For example, key
        // 0x12 (18) is wire type 2 (LengthDelimited) for field 2.
        const auto wire = key & 7;
        if (wire > 5) return Fail(fmt::format("invalid wire type value: {}", wire));
        const auto tag = static_cast<std::uint32_t>(key) >> 3;
        if (tag == 0) return Fail("invalid tag value: 0");
        return std::pair{tag, static_cast<WireType>(wire)};
    }

    std::expected<void, std::string> advance(std::uint64_t n) {
        // Compared against what remains rather than pos + n, so a huge length read from a varint
        // cannot wrap the sum.
        if (n > remaining()) return Fail("buffer underflow");
        pos += static_cast<std::size_t>(n);
        return {};
    }

    std::expected<void, std::string> skip(WireType wire, std::uint32_t tag, int depth_left) {
        // Each nested group uses one level, so starting from kRecursionLimit the hundred-and-first
        // level of nesting fails.
        if (depth_left == 0) return Fail("recursion limit reached");
        switch (wire) {
            case WireType::Varint: {
                TARVIK_TRY(varint());
                return {};
            }
            case WireType::SixtyFourBit: return advance(8);
            case WireType::ThirtyTwoBit: return advance(4);
            case WireType::LengthDelimited: {
                const std::uint64_t len = TARVIK_TRY(varint());
                return advance(len);
            }
            // A group is skipped field by field until its EndGroup; an EndGroup carrying another
            // field number fails.
            case WireType::StartGroup:
                for (;;) {
                    const auto inner = TARVIK_TRY(key());
                    if (inner.second == WireType::EndGroup) {
                        if (inner.first != tag) return Fail("unexpected end group tag");
                        return {};
                    }
                    TARVIK_TRY(skip(inner.second, inner.first, depth_left - 1));
                }
            // An EndGroup with no group open to close.
            case WireType::EndGroup: return Fail("unexpected end group tag");
        }
        return {};
    }
};

// Every integer, bool and enum type falls to the default and is read as a Varint.
WireType expected_wire_type(const FieldDescriptor& field) {
    switch (field.type()) {
        case FieldDescriptor::TYPE_DOUBLE:
        case FieldDescriptor::TYPE_FIXED64:
        case FieldDescriptor::TYPE_SFIXED64: return WireType::SixtyFourBit;
        case FieldDescriptor::TYPE_FLOAT:
        case FieldDescriptor::TYPE_FIXED32:
        case FieldDescriptor::TYPE_SFIXED32: return WireType::ThirtyTwoBit;
        case FieldDescriptor::TYPE_STRING:
        case FieldDescriptor::TYPE_BYTES:
        case FieldDescriptor::TYPE_MESSAGE: return WireType::LengthDelimited;
        case FieldDescriptor::TYPE_GROUP: return WireType::StartGroup;
        default: return WireType::Varint;
    }
}

// Writes seven bits per byte, low bits first, with the high bit set on all but the last. For
// example, 300 becomes 0xac 0x02.
void put_varint(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7f) | 0x80);
    out += static_cast<char>(value);
}

// Reads one field of a known number and writes it to `out` with its key,
// length and varint value in their shortest form: the parser refuses keys and
// lengths longer than five bytes, which proto3 allows up to ten.
std::expected<void, std::string> read_field(Reader& in, const FieldDescriptor& field, WireType wire,
                                            std::string& out) {
    const auto expected = expected_wire_type(field);
    if (wire != expected) {
        return Fail(fmt::format("invalid wire type: {} (expected {})", name(wire), name(expected)));
    }
    // The key is rebuilt from the descriptor, so field 3 with LengthDelimited becomes (3 << 3) | 2
    // = 26, a single byte, however long the original key was.
    put_varint(out, (static_cast<std::uint64_t>(field.number()) << 3) | static_cast<std::uint64_t>(wire));
    // Marks where the value begins, so fixed-width and group values can be copied unchanged at the
    // end.
    const std::size_t start = in.pos;
    switch (expected) {
        case WireType::Varint: {
            // A padded encoding of 1, ten bytes long, comes out as the single byte 0x01.
            put_varint(out, TARVIK_TRY(in.varint()));
            return {};
        }
        case WireType::LengthDelimited: {
            const std::uint64_t len = TARVIK_TRY(in.varint());
            const auto at = in.pos;
            // The bounds check comes before the substr, so the slice always lies inside the data.
            TARVIK_TRY(in.advance(len));
            const auto value = in.data.substr(at, static_cast<std::size_t>(len));
            // Only string fields are checked; bytes and message payloads are copied as they are.
            if (field.type() == FieldDescriptor::TYPE_STRING && !is_valid_utf8(value)) {
                return Fail("invalid string value: data is not UTF-8 encoded");
            }
            put_varint(out, len);
            out.append(value);
            return {};
        }
        case WireType::SixtyFourBit: TARVIK_TRY(in.advance(8)); break;
        case WireType::ThirtyTwoBit: TARVIK_TRY(in.advance(4)); break;
        default:
            // No group in these messages; one would follow its key as it came.
            TARVIK_TRY(in.skip(wire, static_cast<std::uint32_t>(field.number()), kRecursionLimit));
            break;
    }
    // Only the fixed-width and group cases reach here. The varint and length-delimited cases
    // returned after writing their own shortest forms.
    out.append(in.data.substr(start, in.pos - start));
    return {};
}

}  // namespace

std::expected<std::string, std::string> known_fields(const google::protobuf::Descriptor& message,
                                                     std::string_view bytes) {
    Reader in{bytes};
    std::string known;
    // Empty input gives an empty result.
    while (in.remaining() > 0) {
        auto key = in.key();
        if (!key) return Fail("failed to decode Protobuf message: " + key.error());
        const auto [tag, wire] = *key;
        const auto* field = message.FindFieldByNumber(static_cast<int>(tag));
        if (field == nullptr) {
            // A lone end-group tag is skipped like any other unknown field;
            // the parser never sees it, as it would refuse it.
            if (wire == WireType::EndGroup) continue;
            if (auto s = in.skip(wire, tag, kRecursionLimit); !s) {
                return Fail("failed to decode Protobuf message: " + s.error());
            }
            continue;
        }
        // Known fields are appended in the order they arrive; on failure the partial output is
        // dropped with `known`.
        if (auto r = read_field(in, *field, wire, known); !r) {
            return Fail(
                fmt::format("failed to decode Protobuf message: {}.{}: {}", message.name(), field->name(), r.error()));
        }
    }
    return known;
}

}  // namespace tarvik::gas_station
