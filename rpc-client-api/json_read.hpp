#pragma once
// Typed reading of an already parsed JSON value, with the reader's messages.
// Messages carry no line or column: the text has been parsed before.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane::json {

// Objects keep one member per key: a repeated key holds the place of its first
// occurrence and the value of its last, which is how ordered_json parses.
using Value = nlohmann::ordered_json;

struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using ReadResult = std::expected<T, JsonError>;

// Typed reading of a whole value; specialised next to each type that has a reader.
template <class T>
ReadResult<T> from_value(const Value& value);

// How the found value is named in messages: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

std::unexpected<JsonError> invalid_type(const Value& found, std::string_view expected);
// The same with the found value already named, e.g. "unit variant".
std::unexpected<JsonError> invalid_type_of(std::string_view found, std::string_view expected);
std::unexpected<JsonError> invalid_value(std::string_view found, std::string_view expected);
std::unexpected<JsonError> invalid_length(size_t length, std::string_view expected);
std::unexpected<JsonError> missing_field(std::string_view name);
std::unexpected<JsonError> duplicate_field(std::string_view name);
std::unexpected<JsonError> unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::unexpected<JsonError> no_variant_matched(std::string_view enum_name);

// Unsigned integers: a JSON integer within the width; a negative one is an
// invalid value, a float (fraction, exponent or out of range) an invalid type.
ReadResult<uint64_t> read_u64(const Value& value);
ReadResult<uint32_t> read_u32(const Value& value);
ReadResult<uint8_t> read_u8(const Value& value);
ReadResult<int64_t> read_i64(const Value& value);
ReadResult<bool> read_bool(const Value& value);
ReadResult<std::string> read_string(const Value& value);
// The text of a JSON string without copying it.
ReadResult<std::string_view> read_string_view(const Value& value);

// Null gives nothing; anything else goes to `read`.
template <class T, class Read>
ReadResult<std::optional<T>> read_optional(const Value& value, Read&& read) {
    if (value.is_null()) return std::optional<T>();
    auto inner = read(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
}

// A JSON array read element by element; the first failure fails the list.
template <class T, class Read>
ReadResult<std::vector<T>> read_list(const Value& value, Read&& read) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto item = read(element);
        if (!item) return std::unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return out;
}

// What an array form with more elements than fields reports.
enum class ExtraElements {
    ElementsInSequence,    // "invalid length N, expected M elements in sequence"
    FewerElementsInArray,  // "invalid length N, expected fewer elements in array"
};

struct Field {
    std::string_view name;
    bool required;
};

struct RecordShape {
    std::string_view label;         // "struct UiAccount"
    std::string_view length_label;  // "struct UiAccount with 6 elements"
    std::span<const Field> fields;  // in declaration order
};

// Reads a record from its object or array form. `read_field(i, value)` reads
// field i and returns ReadResult<void>; it sees null for optional fields given
// as null and is never called for absent ones.
template <class ReadField>
ReadResult<void> read_record(const Value& value, const RecordShape& shape, ExtraElements extra,
                             ReadField&& read_field) {
    const size_t count = shape.fields.size();
    if (value.is_object()) {
        uint64_t seen = 0;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            for (size_t i = 0; i < count; ++i) {
                if (shape.fields[i].name != key) continue;
                if (seen & (uint64_t{1} << i)) return duplicate_field(key);
                seen |= uint64_t{1} << i;
                if (auto r = read_field(i, it.value()); !r) return r;
                break;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (shape.fields[i].required && !(seen & (uint64_t{1} << i))) return missing_field(shape.fields[i].name);
        }
        return {};
    }
    if (value.is_array()) {
        const size_t length = value.size();
        for (size_t i = 0; i < count; ++i) {
            if (i >= length) return invalid_length(length, shape.length_label);
            if (auto r = read_field(i, value[i]); !r) return r;
        }
        if (length > count) {
            if (extra == ExtraElements::FewerElementsInArray) return invalid_length(length, "fewer elements in array");
            return invalid_length(length, std::to_string(count) + " elements in sequence");
        }
        return {};
    }
    return invalid_type(value, shape.label);
}

}  // namespace brevane::json
