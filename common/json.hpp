#pragma once
// The one JSON reading kit: a bounded parse of a whole text, one description
// of a value found, typed readers and the field table of a record. A failure
// names what was found and what was wanted ("invalid type: integer `5`,
// expected a string", "missing field `slot`", "invalid length 1, expected
// struct RpcBlockhash with 2 elements"); the expected texts come from each
// caller, and a reader given a Path names the place as well (" at /a/0").

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tarvik::json {

// Objects keep one member per key: a repeated key holds the place of its first
// occurrence and the value of its last, which is how ordered_json parses.
using Value = nlohmann::ordered_json;

// Copying and printing a value recurse once per level: a deeper text could
// exhaust the stack.
inline constexpr std::size_t kMaxNesting = 128;

// The whole of `text` as one value. Only space, tab, LF and CR may stand
// around it; a leading byte order mark and a NUL byte anywhere are refused,
// which the reader alone would skip or take for the end of the text. Messages
// are the reader's "parse error at line L, column C: ..." and "JSON nested
// deeper than 128 levels".
Result<Value> parse(std::string_view text, std::size_t max_nesting = kMaxNesting);

// The same checks with the parse events going to `events` instead of into a
// value, for a reader that must see what a value hides, such as a repeated
// key, or that keeps only part of a large text. Nothing is built here, so the
// nesting is bounded only when asked; with kMaxNesting the text fails exactly
// where and how parse() would fail it.
Result<void> parse_events(std::string_view text, nlohmann::json_sax<Value>& events,
                          std::size_t max_nesting = std::numeric_limits<std::size_t>::max());

// The length of the longest string (quotes included) or other token of
// `text`, as the reader would hold it while reading: it keeps each token whole,
// twice, so a reader that must bound its memory can refuse a text before
// reading it. Exact for valid JSON; never less for any other text.
std::size_t longest_token(std::string_view text);

// A library exception's text without nlohmann's "[json.exception.x.y] " tag.
std::string reader_message(std::string_view what);

// Where a value stands. A default Path names no place; root("/result") and
// its children add " at /result/data/0" to messages, root("") " at the top
// level".
class Path {
public:
    Path() = default;
    static Path root(std::string_view pointer) { return Path(std::string(pointer)); }

    Path key(std::string_view name) const;
    Path index(std::size_t i) const;
    // "", " at the top level" or " at /a/0".
    std::string suffix() const;

private:
    explicit Path(std::string pointer) : pointer_(std::move(pointer)) {}
    std::optional<std::string> pointer_;
};

// How messages name the value found: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"" (bytes that are not UTF-8 as U+FFFD),
// "sequence", "map".
std::string describe(const Value& value);

std::unexpected<Error> invalid_type(const Value& found, std::string_view expected, const Path& at = {});
// The same with the found value already named, e.g. "unit variant".
std::unexpected<Error> invalid_type_of(std::string_view found, std::string_view expected, const Path& at = {});
std::unexpected<Error> invalid_value(std::string_view found, std::string_view expected, const Path& at = {});
std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected);
std::unexpected<Error> missing_field(std::string_view name, const Path& at = {});
std::unexpected<Error> duplicate_field(std::string_view name);
std::unexpected<Error> unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::unexpected<Error> no_variant_matched(std::string_view enum_name);

// Unsigned integers: a JSON integer within the width; a negative one is an
// invalid value, a float (fraction, exponent or out of range) an invalid type.
Result<std::uint64_t> read_u64(const Value& value, const Path& at = {});
Result<std::uint32_t> read_u32(const Value& value, const Path& at = {});
Result<std::uint8_t> read_u8(const Value& value, const Path& at = {});
Result<std::int64_t> read_i64(const Value& value, const Path& at = {});
Result<bool> read_bool(const Value& value, const Path& at = {});
Result<std::string> read_string(const Value& value, const Path& at = {});
// The text of a JSON string without copying it.
Result<std::string_view> read_string_view(const Value& value, const Path& at = {});
// Any value, kept as it is, null included.
Result<Value> read_value(const Value& value, const Path& at = {});

// A reader is called as read(value, path) where it takes a Path, else as read(value).
template <class Read>
auto call_reader(Read& read, const Value& value, const Path& at) {
    if constexpr (std::is_invocable_v<Read&, const Value&, const Path&>) {
        return read(value, at);
    } else {
        return read(value);
    }
}

template <class Read>
using ReadType = typename decltype(call_reader(std::declval<Read&>(), std::declval<const Value&>(),
                                               std::declval<const Path&>()))::value_type;

// Null gives nothing; anything else goes to `read`.
template <class T, class Read>
Result<std::optional<T>> read_optional(const Value& value, Read&& read) {
    if (value.is_null()) return std::optional<T>();
    return std::optional<T>(TARVIK_TRY(call_reader(read, value, Path())));
}

// A JSON array read element by element; the first failure fails the list.
template <class T, class Read>
Result<std::vector<T>> read_list(const Value& value, Read&& read, const Path& at = {},
                                 std::string_view expected = "a sequence") {
    if (!value.is_array()) return invalid_type(value, expected, at);
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(TARVIK_TRY(call_reader(read, value[i], at.index(i))));
    }
    return out;
}

// Readers made of readers, for a field table to name: null or what `Read`
// reads, and a JSON array of what `Read` reads.
template <auto Read>
Result<std::optional<ReadType<decltype(Read)>>> optional_of(const Value& value) {
    return read_optional<ReadType<decltype(Read)>>(value, Read);
}

template <auto Read>
Result<std::vector<ReadType<decltype(Read)>>> list_of(const Value& value) {
    return read_list<ReadType<decltype(Read)>>(value, Read);
}

namespace detail {
template <class Member>
struct RecordOf;
template <class Record, class T>
struct RecordOf<T Record::*> {
    using type = Record;
};
}  // namespace detail

// A field's reader for a table: what `Read` reads, stored in `Member`.
template <auto Member, auto Read>
Result<void> into(typename detail::RecordOf<decltype(Member)>::type& out, const Value& value) {
    auto read = Read;
    out.*Member = TARVIK_TRY(call_reader(read, value, Path()));
    return {};
}

// What an array form with more elements than fields reports.
enum class ExtraElements {
    ElementsInSequence,    // "invalid length N, expected M elements in sequence"
    FewerElementsInArray,  // "invalid length N, expected fewer elements in array"
};

enum class Presence { Required, Optional };

// One row of a record's field table: the member's name, whether the object
// form must hold it, and the reader that stores its value in the record.
template <class Record>
struct Field {
    std::string_view name;
    Presence presence;
    Result<void> (*read)(Record& out, const Value& value);
};

template <class Record>
struct RecordShape {
    std::string_view label;                 // "struct UiAccount"
    std::string_view length_label;          // "struct UiAccount with 6 elements"
    std::span<const Field<Record>> fields;  // in declaration order, at most 64
};

// Reads a record from its object or array form. The object's members are
// read in the text's order as their fields, others skipped unread; the first
// failure ends the reading, and a missing required field is reported once
// every present one has been read, the first in the table's order. The array
// form holds every field in the table's order, optional ones as null. A read
// is never called for an absent field, which keeps the record's default.
template <class Record>
Result<Record> read_record(const Value& value, const RecordShape<Record>& shape, ExtraElements extra) {
    Record out{};
    const std::size_t count = shape.fields.size();
    if (value.is_object()) {
        std::uint64_t seen = 0;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            for (std::size_t i = 0; i < count; ++i) {
                if (shape.fields[i].name != key) continue;
                if (seen & (std::uint64_t{1} << i)) return duplicate_field(key);
                seen |= std::uint64_t{1} << i;
                TARVIK_TRY(shape.fields[i].read(out, it.value()));
                break;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (shape.fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) {
                return missing_field(shape.fields[i].name);
            }
        }
        return out;
    }
    if (value.is_array()) {
        const std::size_t length = value.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i >= length) return invalid_length(length, shape.length_label);
            TARVIK_TRY(shape.fields[i].read(out, value[i]));
        }
        if (length > count) {
            if (extra == ExtraElements::FewerElementsInArray) return invalid_length(length, "fewer elements in array");
            return invalid_length(length, std::to_string(count) + " elements in sequence");
        }
        return out;
    }
    return invalid_type(value, shape.label);
}

// An object whose members are looked up by key, in the order the reader
// asks for them. The first failure is kept and later reads are skipped (they
// give empty values), so a reader asks for its members in a row and checks
// once, with finish(). It serves the Sui node's replies, which have no array
// form, often choose their fields by a tag read first, and report the first
// failure in the reader's order, where a field table meets them in the text's.
class Members {
public:
    Members(const Value& value, Path at, std::string_view expected = "an object");

    // False once a read has failed.
    explicit operator bool() const { return !failure_; }
    const Path& path() const { return at_; }

    // The member, or null when it is absent or null.
    const Value* find(std::string_view key) const;

    // `read` of the member; an absent one fails with "missing field `key`"
    // naming this object's place.
    template <class Read>
    ReadType<Read> required(std::string_view key, Read&& read) {
        if (failure_) return {};
        const auto it = value_.find(key);
        if (it == value_.end()) {
            failure_ = missing_field(key, at_).error();
            return {};
        }
        return keep(call_reader(read, *it, at_.key(key)));
    }

    // `read` of the member; absent and null alike give nothing.
    template <class Read>
    std::optional<ReadType<Read>> optional(std::string_view key, Read&& read) {
        const Value* member = find(key);
        if (member == nullptr) return std::nullopt;
        auto r = call_reader(read, *member, at_.key(key));
        if (!r) {
            failure_ = std::move(r.error());
            return std::nullopt;
        }
        return std::move(*r);
    }

    // Keeps the outcome of a read of the caller's own, unless a failure came first.
    template <class T>
    T keep(Result<T> r) {
        if (failure_) return T{};
        if (!r) {
            failure_ = std::move(r.error());
            return T{};
        }
        return std::move(*r);
    }

    std::unexpected<Error> failure() const { return std::unexpected(failure_.value_or(Error())); }

    // `value` when every read went well, else the first failure.
    template <class T>
    Result<T> finish(T value) const {
        if (failure_) return std::unexpected(*failure_);
        return value;
    }

private:
    const Value& value_;
    Path at_;
    std::optional<Error> failure_;
};

}  // namespace tarvik::json
