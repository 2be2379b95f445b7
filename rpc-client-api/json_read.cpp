/*
 * Builds the JSON reading error messages and reads scalars from a JSON value into typed results.
 * Each failure is a JsonError whose text has the form "invalid type: X, expected Y" or "invalid
 * value: ...". describe names the found value for those messages. The integer readers check the
 * range according to whether the value was stored as signed or unsigned.
 */
#include "rpc-client-api/json_read.hpp"

#include <limits>

#include <fmt/format.h>

namespace brevane::json {
namespace {

// Keeps a float recognisable in messages: 3.0 formats as "3", so ".0" is appended to give "3.0".
// Texts with a point or exponent, such as "1e+20", and "nan" or "inf" (both contain 'n') are left
// as they are.
std::string render_float(double d) {
    std::string text = fmt::format("{}", d);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::unexpected<JsonError> error(std::string message) { return std::unexpected(JsonError{std::move(message)}); }

// A value stored as unsigned is checked only against T's maximum. A value stored as signed is
// rejected if negative or above the maximum. Any non-integer, a float included, is an invalid
// type. For example, read_u8 of 300 gives "invalid value: integer `300`, expected u8".
template <class T>
ReadResult<T> read_unsigned(const Value& value, std::string_view width) {
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n > std::numeric_limits<T>::max()) return invalid_value(fmt::format("integer `{}`", n), width);
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if (n < 0) return invalid_value(fmt::format("integer `{}`", n), width);
        if (static_cast<uint64_t>(n) > std::numeric_limits<T>::max()) {
            return invalid_value(fmt::format("integer `{}`", n), width);
        }
        return static_cast<T>(n);
    }
    return invalid_type(value, width);
}

}  // namespace

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        // A discarded value is reported as null.
        case Value::value_t::discarded:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", render_float(value.get<double>()));
        case Value::value_t::string:
            // The replace handler keeps invalid UTF-8 from throwing during dump. The string is
            // shown quoted and escaped, e.g. string "ab".
            return "string " + value.dump(-1, ' ', false, Value::error_handler_t::replace);
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "byte array";
    }
    // Reached only when type() holds a value outside the listed cases.
    return "value";
}

std::unexpected<JsonError> invalid_type(const Value& found, std::string_view expected) {
    return error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::unexpected<JsonError> invalid_type_of(std::string_view found, std::string_view expected) {
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::unexpected<JsonError> invalid_value(std::string_view found, std::string_view expected) {
    return error(fmt::format("invalid value: {}, expected {}", found, expected));
}

std::unexpected<JsonError> invalid_length(size_t length, std::string_view expected) {
    return error(fmt::format("invalid length {}, expected {}", length, expected));
}

std::unexpected<JsonError> missing_field(std::string_view name) {
    return error(fmt::format("missing field `{}`", name));
}

std::unexpected<JsonError> duplicate_field(std::string_view name) {
    return error(fmt::format("duplicate field `{}`", name));
}

// Zero, one and two names are worded specially. Three names a, b, c give "one of `a`, `b`, `c`".
std::unexpected<JsonError> unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string list;
    if (expected.empty()) {
        list = "there are no variants";
    } else if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        list = "one of ";
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) list += ", ";
            list += fmt::format("`{}`", expected[i]);
        }
    }
    return error(fmt::format("unknown variant `{}`, expected {}", name, list));
}

std::unexpected<JsonError> no_variant_matched(std::string_view enum_name) {
    return error(fmt::format("data did not match any variant of untagged enum {}", enum_name));
}

ReadResult<uint64_t> read_u64(const Value& value) { return read_unsigned<uint64_t>(value, "u64"); }
ReadResult<uint32_t> read_u32(const Value& value) { return read_unsigned<uint32_t>(value, "u32"); }
ReadResult<uint8_t> read_u8(const Value& value) { return read_unsigned<uint8_t>(value, "u8"); }

ReadResult<int64_t> read_i64(const Value& value) {
    // A signed value is taken as is. An unsigned one must not exceed the int64 maximum, so 2^63
    // gives "invalid value: integer `9223372036854775808`, expected i64".
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return invalid_value(fmt::format("integer `{}`", n), "i64");
        }
        return static_cast<int64_t>(n);
    }
    return invalid_type(value, "i64");
}

ReadResult<bool> read_bool(const Value& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

ReadResult<std::string> read_string(const Value& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    // Returns a copy of the string.
    return value.get_ref<const std::string&>();
}

ReadResult<std::string_view> read_string_view(const Value& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    // The view points into `value`'s own storage and is valid only while that value lives
    // unchanged.
    return std::string_view(value.get_ref<const std::string&>());
}

}  // namespace brevane::json
