#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/decimal.hpp"

namespace tarvik {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, TheWholeTextIsOneValueWithinTheNestingBound) {
    const std::string nul(1, '\0');
    struct Case {
        std::string text;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {" \t\r\n{\"a\":[1,2]} \t\r\n", ""},
        {nested(128), ""},
        {nested(129), "JSON nested deeper than 128 levels"},
        {"{\"a\":" + nested(200'000) + "}", "JSON nested deeper than 128 levels"},
        // The reader alone would skip the mark and stop at the NUL.
        {"\xEF\xBB\xBF[]", "parse error at line 1, column 1: unexpected byte order mark"},
        {"[]" + nul, "parse error at line 1, column 3: unexpected NUL byte"},
        {"[]\n " + nul + "[]", "parse error at line 2, column 2: unexpected NUL byte"},
        {"[1," + nul + "]", "parse error at line 1, column 4: unexpected NUL byte"},
        {"\"a" + nul + "\"", "parse error at line 1, column 3: unexpected NUL byte"},
        // Everything else is the reader's own account, without its tag.
        {"[] x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '[] x'; expected end of input"},
        {"[]\f", "parse error at line 1, column 3: syntax error while parsing value - invalid literal; last read: '[]<U+000C>'; expected end of input"},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
        auto value = json::parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(value.has_value()) << value.error().message();
        } else {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().message(), c.error);
        }
    }
    // A caller that wraps the text in a level of its own asks for one less.
    EXPECT_EQ(json::parse(nested(128), 127).error().message(), "JSON nested deeper than 127 levels");
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(json::parse(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");
}

// Counts the keys the value would merge.
class Keys final : public nlohmann::json_sax<json::Value> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        keys.push_back(name);
        return name != "stop";
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::vector<std::string> keys;
};

TEST(JsonParse, EventsSeeWhatAValueHidesUnderTheSameChecks) {
    Keys keys;
    ASSERT_TRUE(json::parse_events(R"({"a":1,"a":2})", keys).has_value());
    EXPECT_EQ(keys.keys, (std::vector<std::string>{"a", "a"}));
    // Nothing is built, so depth is no danger.
    EXPECT_TRUE(json::parse_events(nested(1000), keys).has_value());
    EXPECT_EQ(json::parse_events(std::string("{}\0", 3), keys).error().message(),
              "parse error at line 1, column 3: unexpected NUL byte");
    EXPECT_EQ(json::parse_events("\xEF\xBB\xBF{}", keys).error().message(),
              "parse error at line 1, column 1: unexpected byte order mark");
    EXPECT_FALSE(json::parse_events(R"({"stop":1})", keys).has_value());
}

// With the nesting bound the events fail a text exactly as parse() does.
TEST(JsonParse, BoundedEventsFailWhereTheParseFails) {
    const std::string texts[] = {nested(128), nested(129), "[" + nested(200),  "[1,]" + nested(200),
                                 "[" + std::string(129, '{'), R"({"a":)" + nested(127) + "}"};
    for (const auto& text : texts) {
        Keys keys;
        const auto events = json::parse_events(text, keys, json::kMaxNesting);
        const auto value = json::parse(text);
        ASSERT_EQ(events.has_value(), value.has_value()) << text;
        if (!value) {
            EXPECT_EQ(events.error().message(), value.error().message()) << text;
        }
    }
}

TEST(JsonParse, LongestTokenIsWhatTheReaderWouldHold) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {" \t\r\n", 0},
        {R"({"a":"xyz"})", 5},
        {R"([12345, -1.5e3,true])", 6},
        {R"("a\"b")", 6},
        {R"("a\\" "bc")", 5},
        {R"("\u00e9\\\"")", 12},
        {R"(["unclosed)", 9},
        {R"(["a\)", 3},
        {std::string("nul\x01x{}"), 5},
        {R"(0"abc"1)", 5},
    };
    for (const auto& [text, longest] : cases) EXPECT_EQ(json::longest_token(text), longest) << text;
}

TEST(JsonDescribe, NamesTheValueFound) {
    const std::pair<json::Value, std::string> cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {json::Value(5u), "integer `5`"},
        {json::Value(-1), "integer `-1`"},
        {1.5, "floating point `1.5`"},
        {5.0, "floating point `5.0`"},
        {"x\"", "string \"x\\\"\""},
        {std::string("a\xFF"), "string \"a\xEF\xBF\xBD\""},
        {json::Value::array(), "sequence"},
        {json::Value::object(), "map"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json::describe(value), text);
}

// A record as the readers build them: two required fields and an optional one.
struct Sample {
    std::uint64_t n = 0;
    std::string s;
    std::optional<bool> flag;
};

constexpr json::Field<Sample> kSampleFields[] = {
    {"n", json::Presence::Required, json::into<&Sample::n, json::read_u64>},
    {"s", json::Presence::Required, json::into<&Sample::s, json::read_string>},
    {"flag", json::Presence::Optional, json::into<&Sample::flag, json::optional_of<json::read_bool>>},
};
constexpr json::RecordShape<Sample> kSampleShape{"struct Sample", "struct Sample with 3 elements", kSampleFields};

TEST(JsonRecord, ReadsBothFormsAndReportsTheFirstFailure) {
    using enum json::ExtraElements;
    struct Case {
        std::string text;
        std::string outcome;  // "n s flag", or the message
        json::ExtraElements extra = ElementsInSequence;
    };
    const Case cases[] = {
        // Any order; other members are skipped without a look at their value.
        {R"({"s":"x","other":[{"n":"no"}],"n":7})", "7 x -"},
        {R"({"n":7,"s":"x","flag":null})", "7 x -"},
        {R"({"flag":true,"n":7,"s":"x"})", "7 x true"},
        {R"([7,"x",null])", "7 x -"},
        // The text's order decides which bad value is met first, and a bad
        // value is met before any missing field.
        {R"({"s":5,"n":-1})", "invalid type: integer `5`, expected a string"},
        {R"({"n":-1,"s":5})", "invalid value: integer `-1`, expected u64"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        // Missing fields are named in the table's order, optional ones never.
        {R"({"flag":true})", "missing field `n`"},
        {R"({"n":1})", "missing field `s`"},
        // The array form holds every field; its elements are read before its length is judged.
        {R"([7,"x"])", "invalid length 2, expected struct Sample with 3 elements"},
        {R"([-1])", "invalid value: integer `-1`, expected u64"},
        {R"([7,5,null,0])", "invalid type: integer `5`, expected a string"},
        {R"([7,"x",null,0])", "invalid length 4, expected 3 elements in sequence"},
        {R"([7,"x",null,0])", "invalid length 4, expected fewer elements in array", FewerElementsInArray},
        {"null", "invalid type: null, expected struct Sample"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = json::read_record(*json::parse(c.text), kSampleShape, c.extra);
        const std::string outcome =
            read ? fmt::format("{} {} {}", read->n, read->s, read->flag ? fmt::format("{}", *read->flag) : "-")
                 : read.error().message();
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(JsonMembers, KeepTheFirstFailureAndNameItsPlace) {
    const auto value = *json::parse(R"({"n":"7","list":[1,"x",true],"a/b~":{"c":null}})");
    json::Members o(value, json::Path::root("/result"));
    EXPECT_EQ(o.required("n", json::read_string), "7");
    EXPECT_FALSE(o.optional("absent", json::read_u64).has_value());
    // Null reads as absent, but a missing required member fails.
    json::Members inner(value["a/b~"], o.path().key("a/b~"));
    EXPECT_FALSE(inner.optional("c", json::read_u64).has_value());
    EXPECT_TRUE(inner);
    inner.required("d", json::read_u64);
    EXPECT_EQ(inner.failure().error().message(), "missing field `d` at /result/a~1b~0");

    auto list = o.required("list", [](const json::Value& v, const json::Path& at) {
        return json::read_list<std::uint64_t>(v, json::read_u64, at, "an array");
    });
    EXPECT_TRUE(list.empty());
    // Later reads are skipped and the first failure stands.
    EXPECT_EQ(o.required("n", json::read_string), "");
    EXPECT_EQ(o.finish(1).error().message(), "invalid type: string \"x\", expected u64 at /result/list/1");

    json::Members top(json::Value::array(), json::Path::root(""));
    EXPECT_EQ(top.finish(1).error().message(), "invalid type: sequence, expected an object at the top level");
    // Without a path the texts name no place.
    EXPECT_EQ(json::read_bool(json::Value(1)).error().message(), "invalid type: integer `1`, expected a boolean");
}

TEST(Decimal, DigitsWithAnOptionalPlus) {
    using enum DecimalError;
    struct Case {
        std::string text;
        std::expected<std::uint64_t, DecimalError> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"+30", 30},
        {"030", 30},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::unexpected(TooLarge)},
        {"99999999999999999999x", std::unexpected(TooLarge)},  // read from the left
        {"", std::unexpected(Empty)},
        {"+", std::unexpected(InvalidDigit)},
        {"-1", std::unexpected(InvalidDigit)},
        {" 30", std::unexpected(InvalidDigit)},
        {"30s", std::unexpected(InvalidDigit)},
        {"++1", std::unexpected(InvalidDigit)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u64_decimal(c.text), c.value) << c.text;
    EXPECT_EQ(parse_u64_decimal("+1", PlusSign::Refused), std::unexpected(InvalidDigit));
    EXPECT_EQ(decimal_error_text(Empty), "cannot parse integer from empty string");
    EXPECT_EQ(decimal_error_text(InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(decimal_error_text(TooLarge), "number too large to fit in target type");
}

}  // namespace
}  // namespace tarvik
