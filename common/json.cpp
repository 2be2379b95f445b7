/*
 * Implements the JSON reading kit declared in common/json.hpp. parse() and parse_events() both go
 * through run(), which refuses a byte order mark and wraps the caller's event handler in Bounded.
 * Bounded counts nesting and captures the reader's parse error instead of letting it throw; run()
 * then turns the outcome into one message, blaming a NUL byte where the reader stopped at one. The
 * message builders all end in error() or failf(), and error() appends the Path suffix, so a reader
 * given a Path names the place. The typed readers and Members build on describe() and those
 * builders.
 */
#include "common/json.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <fmt/format.h>

namespace tarvik::json {
namespace {

// run() refuses a text that opens with these three bytes before the reader sees any of it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Passes every event on, counting the nesting, and keeps the reader's own
// account of a parse error instead of letting it throw.
template <class Events>
class Bounded {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // The position is compared with the offset of the first NUL byte in run() to decide which
    // failure to report.
    struct ParseFailure {
        std::size_t position = 0;  // bytes read when it failed
        std::string what;
    };

    Bounded(Events& events, std::size_t max_nesting) : events_(events), max_nesting_(max_nesting) {}

    bool null() { return events_.null(); }
    bool boolean(bool value) { return events_.boolean(value); }
    bool number_integer(number_integer_t value) { return events_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return events_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return events_.number_float(value, text); }
    bool string(string_t& value) { return events_.string(value); }
    bool binary(binary_t& value) { return events_.binary(value); }
    bool key(string_t& value) { return events_.key(value); }
    // The depth is checked before forwarding, so `events` never sees an opening past the bound.
    // Returning false stops the reader.
    bool start_object(std::size_t elements) { return deeper() && events_.start_object(elements); }
    bool start_array(std::size_t elements) { return deeper() && events_.start_array(elements); }
    // Each closing undoes the count of its opening, so depth_ is the number of containers open at
    // that moment.
    bool end_object() {
        --depth_;
        return events_.end_object();
    }
    bool end_array() {
        --depth_;
        return events_.end_array();
    }
    // Recording the reader's exception and returning false ends the parse without a throw. The
    // token text argument goes unused.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        failure_ = ParseFailure{position, e.what()};
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    // With max_nesting 2, "[[[1]]]" passes the first two openings at depths 1 and 2. The third
    // reaches depth 3 and sets too_deep_.
    bool deeper() {
        if (++depth_ <= max_nesting_) return true;
        too_deep_ = true;
        return false;
    }

    Events& events_;
    std::size_t max_nesting_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<ParseFailure> failure_;
};

// Where `at` stands, as the reader counts: lines and columns from 1.
std::string position_text(std::string_view text, std::size_t at) {
    // For "ab\ncd" at 4 (the 'd'), before is "ab\nc", so line is 2. line_start is 2, so column is
    // 4 - 3 + 1 = 2.
    const std::string_view before = text.substr(0, at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("line {}, column {}", line, column);
}

std::unexpected<Error> nul_failure(std::string_view text, std::size_t at) {
    return failf("parse error at {}: unexpected NUL byte", position_text(text, at));
}

template <class Events>
Result<void> run(std::string_view text, Events& events, std::size_t max_nesting) {
    if (text.starts_with(kByteOrderMark)) return fail("parse error at line 1, column 1: unexpected byte order mark");
    Bounded<Events> bounded(events, max_nesting);
    bool read = false;
    try {
        // Strict mode makes the reader fail on anything but whitespace after the value. Comments
        // are not ignored, so they are errors too. An exception escaping the handlers or the
        // reader is caught below and reported as its text.
        read = Value::sax_parse(text.begin(), text.end(), &bounded, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        return fail(reader_message(e.what()));
    }
    // Checked first because a refused opening stops the reader without a recorded parse error.
    // Otherwise it would fall through to the generic refusal below.
    if (bounded.too_deep()) return failf("JSON nested deeper than {} levels", max_nesting);
    // The reader takes a NUL byte for the end of the text: the NUL is to
    // blame for a failure right after it and for any text it cut short.
    const std::size_t nul = text.find('\0');
    if (const auto& failure = bounded.failure()) {
        if (nul != std::string_view::npos && failure->position == nul + 1) return nul_failure(text, nul);
        return fail(reader_message(failure->what));
    }
    // Reached when a handler returned false on its own, with no depth or parse failure recorded.
    if (!read) return fail("JSON refused by its reader");
    // A successful read with a NUL present means the bytes after the NUL went unread, so the text
    // is still refused.
    if (nul != std::string_view::npos) return nul_failure(text, nul);
    return {};
}

// Keeps a float looking like one: 1.0 formats as "1" and becomes "1.0". "1e+20" and "nan" or "inf"
// (they contain 'n') stay as formatted.
std::string render_float(double d) {
    std::string text = fmt::format("{}", d);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// A default Path has an empty suffix, so the message goes out unchanged.
std::unexpected<Error> error(std::string message, const Path& at = {}) {
    return fail(message + at.suffix());
}

template <class T>
Result<T> read_unsigned(const Value& value, std::string_view width, const Path& at) {
    // read_u8 given 300 fails with "invalid value: integer `300`, expected u8".
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return invalid_value(fmt::format("integer `{}`", n), width, at);
        return static_cast<T>(n);
    }
    // A signed integer is only ever negative here. The reader keeps non-negative integers as
    // unsigned, so -1 becomes an invalid value rather than wrapping.
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
            return invalid_value(fmt::format("integer `{}`", n), width, at);
        }
        return static_cast<T>(n);
    }
    // Floats, strings, booleans, null and containers are invalid types.
    return invalid_type(value, width, at);
}

}  // namespace

Result<Value> parse(std::string_view text, std::size_t max_nesting) {
    Value value;
    // The DOM builder fills `value` from the events Bounded forwards. On any failure run()'s error
    // returns before `value` is used.
    nlohmann::detail::json_sax_dom_parser<Value> builder(value, /*allow_exceptions_=*/false);
    TARVIK_TRY(run(text, builder, max_nesting));
    return value;
}

Result<void> parse_events(std::string_view text, nlohmann::json_sax<Value>& events, std::size_t max_nesting) {
    return run(text, events, max_nesting);
}

std::size_t longest_token(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t longest = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            // To the closing quote, over escapes; an unclosed one runs to the end.
            const char* const start = p++;
            for (;;) {
                // Each round finds the next quote and asks whether a backslash comes before it. An
                // escaped quote, as in "a\"b", is skipped. That string measures 6 bytes.
                const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                const char* const stop = quote != nullptr ? quote : end;
                const auto* escape = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(stop - p)));
                if (escape == nullptr) {
                    p = quote != nullptr ? quote + 1 : end;
                    break;
                }
                // A backslash consumes the byte after it. min() keeps a trailing backslash at the
                // very end from stepping past `end`.
                p = std::min(escape + 2, end);
            }
            longest = std::max(longest, static_cast<std::size_t>(p - start));
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == ' ' || c == '\t' ||
                   c == '\n' || c == '\r') {
            // Structural characters and whitespace are never part of a token.
            ++p;
        } else {
            // Numbers, literals and any stray bytes run to the next delimiter or quote and count
            // as one token.
            const char* const start = p;
            while (p < end && *p != '"' && *p != '{' && *p != '}' && *p != '[' && *p != ']' && *p != ':' &&
                   *p != ',' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
                ++p;
            }
            longest = std::max(longest, static_cast<std::size_t>(p - start));
        }
    }
    return longest;
}

std::string reader_message(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...". Without
    // the closing "] " the text is kept whole.
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

Path Path::key(std::string_view name) const {
    // A Path naming no place stays so for every child, so such readers add no suffix.
    if (!pointer_) return {};
    // JSON pointer escapes, so that odd keys still name one place.
    std::string out = *pointer_;
    out += '/';
    for (char c : name) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return Path(std::move(out));
}

Path Path::index(std::size_t i) const {
    if (!pointer_) return {};
    // Under "/result", index 0 gives "/result/0".
    return Path(fmt::format("{}/{}", *pointer_, i));
}

std::string Path::suffix() const {
    if (!pointer_) return {};
    // The empty pointer from root("") stands for the whole text.
    if (pointer_->empty()) return " at the top level";
    return " at " + *pointer_;
}

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        // A discarded value is named null, as is a real null.
        case Value::value_t::discarded:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", render_float(value.get<double>()));
        case Value::value_t::string:
            // The dump includes quotes and escapes. The replace handler turns bytes that are not
            // UTF-8 into U+FFFD instead of throwing.
            return "string " + value.dump(-1, ' ', false, Value::error_handler_t::replace);
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "byte array";
    }
    // Only reached for a type value outside the enumerators listed.
    return "value";
}

std::unexpected<Error> invalid_type(const Value& found, std::string_view expected, const Path& at) {
    return invalid_type_of(describe(found), expected, at);
}

std::unexpected<Error> invalid_type_of(std::string_view found, std::string_view expected, const Path& at) {
    return error(fmt::format("invalid type: {}, expected {}", found, expected), at);
}

std::unexpected<Error> invalid_value(std::string_view found, std::string_view expected, const Path& at) {
    return error(fmt::format("invalid value: {}, expected {}", found, expected), at);
}

// invalid_length, duplicate_field and the variant failures take no Path, so they never name a
// place.
std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected) {
    return failf("invalid length {}, expected {}", length, expected);
}

std::unexpected<Error> missing_field(std::string_view name, const Path& at) {
    return error(fmt::format("missing field `{}`", name), at);
}

std::unexpected<Error> duplicate_field(std::string_view name) { return failf("duplicate field `{}`", name); }

std::unexpected<Error> unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string list;
    // One name gives "`a`", two give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
    if (expected.empty()) {
        list = "there are no variants";
    } else if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) list += ", ";
            list += fmt::format("`{}`", expected[i]);
        }
    }
    return failf("unknown variant `{}`, expected {}", name, list);
}

std::unexpected<Error> no_variant_matched(std::string_view enum_name) {
    return failf("data did not match any variant of untagged enum {}", enum_name);
}

Result<std::uint64_t> read_u64(const Value& value, const Path& at) { return read_unsigned<std::uint64_t>(value, "u64", at); }
Result<std::uint32_t> read_u32(const Value& value, const Path& at) { return read_unsigned<std::uint32_t>(value, "u32", at); }
Result<std::uint8_t> read_u8(const Value& value, const Path& at) { return read_unsigned<std::uint8_t>(value, "u8", at); }

Result<std::int64_t> read_i64(const Value& value, const Path& at) {
    // is_number_integer() is also true for unsigned values, so they are excluded here. Stored
    // unsigned values are range-checked below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // 9223372036854775808 is one past the largest int64 and fails as an invalid value.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(fmt::format("integer `{}`", n), "i64", at);
        }
        return static_cast<std::int64_t>(n);
    }
    return invalid_type(value, "i64", at);
}

Result<bool> read_bool(const Value& value, const Path& at) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean", at);
    return value.get<bool>();
}

Result<std::string> read_string(const Value& value, const Path& at) {
    if (!value.is_string()) return invalid_type(value, "a string", at);
    // Copies the text. read_string_view below points into `value` instead and is valid only while
    // `value` lives unchanged.
    return value.get_ref<const std::string&>();
}

Result<std::string_view> read_string_view(const Value& value, const Path& at) {
    if (!value.is_string()) return invalid_type(value, "a string", at);
    return std::string_view(value.get_ref<const std::string&>());
}

// Never fails. The path is accepted so it fits the reader call shape.
Result<Value> read_value(const Value& value, const Path&) { return value; }

Members::Members(const Value& value, Path at, std::string_view expected) : value_(value), at_(std::move(at)) {
    // A non-object records its type failure at once, so every later read is skipped and finish()
    // reports it.
    if (!value.is_object()) failure_ = invalid_type(value, expected, at_).error();
}

const Value* Members::find(std::string_view key) const {
    if (failure_) return nullptr;
    const auto it = value_.find(key);
    // A null member counts as absent here, as in optional(). required() looks up the member
    // itself, so a null member still reaches its reader.
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace tarvik::json
