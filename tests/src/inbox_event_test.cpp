/*
 * Tests the decoding and lookup of inbox bridge events in Sui transaction data.
 * InboxMessageEventData::from_json must read both the object form and the array form, and report
 * bad input with messages naming what was expected. deserialize_u64_from_string reads the numbers
 * carried as decimal strings. extract_inbox_event picks the first event whose short type text
 * matches and decodes it. extract_sweep_account_object_id picks the first created object change
 * whose full type text matches. The helpers build events and object changes from type text parsed
 * by sui::StructTag.
 */
#include "src/inbox_event.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvik {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

constexpr const char* kBridge = "0x20c1d93815a376a15b8b941b20e4e77772d030ee94653542e97bd7a6212a47d8";
constexpr const char* kPool = "0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877";
// A package whose address begins with a zero digit: its short and full forms differ.
constexpr const char* kZeroLedFull = "0x0b3c000000000000000000000000000000000000000000000000000000000001";
// The same address as kZeroLedFull without its leading zero digit, as the short form writes it.
constexpr const char* kZeroLedShort = "0xb3c000000000000000000000000000000000000000000000000000000000001";

// A well-formed payload: msg_id and timestamp are decimal strings and the byte fields are arrays;
// the decode checks below read 4242 and 1718000000123 from it.
Json event_json() {
    return Json::parse(R"({"version":1,"msg_id":"4242","caller":"0x2a","msg_hash":[41,177],
                           "timestamp":"1718000000123","msg_data":[]})");
}

// Builds an event of the given type text carrying event_json's payload unless another is given;
// the type text must parse, since .value() is taken.
sui::SuiEvent event(const std::string& type, Json parsed = event_json()) {
    sui::SuiEvent e;
    e.type = sui::StructTag::parse(type).value();
    e.parsed_json = std::move(parsed);
    return e;
}

// Builds a Created object change with the given type and object id, the only kind of change the
// sweep lookup accepts.
sui::ObjectChange created(const std::string& type, const std::string& id) {
    sui::object_change::Created c;
    c.object_type = sui::StructTag::parse(type).value();
    c.object_id = sui::ObjectID::parse(id).value();
    return c;
}

// The object form takes fields by key in any order and ignores the extra key. The array form takes
// them by position in declaration order: version, msg_id, caller, msg_hash, timestamp, msg_data.
// Both forms must give equal structs.
TEST(InboxMessageEventData, ReadsTheObjectFormInAnyKeyOrderSkippingOtherKeys) {
    const auto parsed = InboxMessageEventData::from_json(Json::parse(
        R"({"extra":{"nested":[1]},"msg_data":[233,0],"timestamp":"+0099","msg_hash":[1,255],
            "caller":"0x2a","msg_id":"7","version":255})"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->version, 255);
    EXPECT_EQ(parsed->msg_id, 7u);
    EXPECT_EQ(parsed->caller, "0x2a");
    EXPECT_EQ(parsed->msg_hash, (std::vector<std::uint8_t>{1, 255}));
    // "+0099" reads as 99, because a leading plus and leading zeros are accepted.
    EXPECT_EQ(parsed->timestamp, 99u);
    EXPECT_EQ(parsed->msg_data, (std::vector<std::uint8_t>{233, 0}));

    const auto array = InboxMessageEventData::from_json(Json::parse(R"([255,"7","0x2a",[1,255],"99",[233,0]])"));
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_EQ(*array, *parsed);
}

// Messages are matched by substring, so each case checks only the part naming what was expected.
TEST(InboxMessageEventData, RefusesMalformedValuesWithTheExpectation) {
    struct Case {
        const char* json;
        const char* message;
    };
    // version must fit in a u8 (0 to 255): 256 and -1 are rejected as values out of range, while
    // 1.0 and "1" are rejected as wrong types.
    const Case cases[] = {
        {R"({"version":1,"caller":"c","msg_hash":[],"timestamp":"1","msg_data":[]})", "missing field `msg_id`"},
        // The first missing field in declaration order is named.
        {R"({"msg_data":[],"timestamp":"1"})", "missing field `version`"},
        // A wrong value is met before any missing field is looked for.
        {R"({"version":"1"})", "invalid type: string \"1\", expected u8"},
        {R"({"version":1,"msg_id":5,"caller":"c","msg_hash":[],"timestamp":"1","msg_data":[]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":256,"msg_id":"5","caller":"c","msg_hash":[],"timestamp":"1","msg_data":[]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"version":-1,"msg_id":"5","caller":"c","msg_hash":[],"timestamp":"1","msg_data":[]})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"version":1.0,"msg_id":"5","caller":"c","msg_hash":[],"timestamp":"1","msg_data":[]})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"version":1,"msg_id":"5","caller":"c","msg_hash":[1,256],"timestamp":"1","msg_data":[]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"version":1,"msg_id":"5","caller":7,"msg_hash":[],"timestamp":"1","msg_data":[]})",
         "invalid type: integer `7`, expected a string"},
        {R"({"version":1,"msg_id":"5","caller":"c","msg_hash":"00","timestamp":"1","msg_data":[]})",
         "expected a sequence"},
        {R"([1,"5","c",[],"1"])", "invalid length 5, expected struct InboxMessageEventData with 6 elements"},
        {R"([])", "invalid length 0, expected struct InboxMessageEventData with 6 elements"},
        {R"([1,"5","c",[],"1",[],0])", "invalid length 7, expected fewer elements in array"},
        {R"([1,5,"c",[],"1"])", "expected a string"},
        {"null", "invalid type: null, expected struct InboxMessageEventData"},
        {"true", "expected struct InboxMessageEventData"},
        {"5", "expected struct InboxMessageEventData"},
        {R"("x")", "expected struct InboxMessageEventData"},
    };
    for (const Case& c : cases) {
        const auto parsed = InboxMessageEventData::from_json(Json::parse(c.json));
        ASSERT_FALSE(parsed.has_value()) << c.json;
        EXPECT_THAT(parsed.error().message(), HasSubstr(c.message)) << c.json;
    }
}

// debug_text prints each field by name in declaration order, with the caller quoted and the byte
// lists bracketed; the {:?} format spec gives the same text.
TEST(InboxMessageEventData, DebugTextPrintsEveryFieldAndEscapesTheCaller) {
    InboxMessageEventData event{1, 7, "0x2a", {1, 255}, 99, {}};
    EXPECT_EQ(event.debug_text(),
              R"(InboxMessageEventData { version: 1, msg_id: 7, caller: "0x2a", msg_hash: [1, 255], timestamp: 99, msg_data: [] })");
    EXPECT_EQ(fmt::format("{:?}", event), event.debug_text());

    // The caller holds a quote, a backslash, a newline, a tab, a 0x01 byte, a NUL and a two-byte
    // control character, and each of these is escaped; the final two-byte letter is kept as raw
    // bytes.
    event.caller = std::string("a\"b\\c\nd\te\x01") + '\0' + "\xc2\x85z\xc3\xa9";
    EXPECT_THAT(event.debug_text(), HasSubstr(R"(caller: "a\"b\\c\nd\te\u{1}\0\u{85}z)"
                                              "\xc3\xa9\""));
}

// Only a JSON string of ASCII decimal digits with an optional leading plus is read, and it must
// fit in 64 bits, so 18446744073709551615 passes and one more overflows. Minus signs, blanks and
// decimal points count as invalid digits, and the messages are compared exactly.
TEST(DeserializeU64FromString, ReadsDecimalTextOnly) {
    struct Case {
        Json value;
        std::optional<std::uint64_t> number;
        const char* message;
    };
    const Case cases[] = {
        {"5", 5, ""},
        {"+5", 5, ""},
        {"005", 5, ""},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
        {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-5", std::nullopt, "invalid digit found in string"},
        {" 5", std::nullopt, "invalid digit found in string"},
        {"5.0", std::nullopt, "invalid digit found in string"},
        {Json(5), std::nullopt, "invalid type: integer `5`, expected a string"},
        {Json(nullptr), std::nullopt, "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        const auto n = deserialize_u64_from_string(c.value);
        if (c.number) {
            ASSERT_TRUE(n.has_value()) << c.value.dump() << ": " << n.error().message();
            EXPECT_EQ(*n, *c.number);
        } else {
            ASSERT_FALSE(n.has_value()) << c.value.dump();
            EXPECT_EQ(n.error().message(), c.message) << c.value.dump();
        }
    }
}

TEST(ExtractInboxEvent, AbsentOrUnmatchedEventsAreErrors) {
    auto none = extract_inbox_event(kBridge, std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "No events found in transaction response");

    // No event list at all and an empty list give different errors, and only the second names the
    // package.
    auto empty = extract_inbox_event(kBridge, std::vector<sui::SuiEvent>{});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), fmt::format("No InboxMessageEvent found for inbox bridge package {}", kBridge));

    // Right name in another package, right package with another name.
    auto unmatched = extract_inbox_event(kBridge, std::vector{event(fmt::format("{}::inbox::InboxMessageEvent", kPool)),
                                                             event(fmt::format("{}::inbox::OtherEvent", kBridge))});
    // Neither event matches: one has the right name in another package, the other has the right
    // package under another name.
    ASSERT_FALSE(unmatched.has_value());
    EXPECT_EQ(unmatched.error().message(),
              fmt::format("No InboxMessageEvent found for inbox bridge package {}", kBridge));
}

// Only the first matching event is decoded. If that decode fails, the error carries the decode
// message and the raw JSON, and later good matches are not tried.
TEST(ExtractInboxEvent, TheFirstMatchDecidesEvenWhenItDoesNotDecode) {
    auto bad = Json::parse(R"({"version":1,"msg_id":5, "caller":"c"})");
    auto result = extract_inbox_event(
        kBridge, std::vector{event(fmt::format("{}::inbox::Unrelated", kBridge)),
                             event(fmt::format("{}::inbox::InboxMessageEvent", kBridge), bad),
                             event(fmt::format("{}::inbox::InboxMessageEvent", kBridge))});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "Failed to deserialize InboxMessageEvent: invalid type: integer `5`, expected a string. "
              R"(Raw JSON: {"version":1,"msg_id":5,"caller":"c"})");

    // With the good event first, the malformed one after it is never decoded.
    auto good = extract_inbox_event(kBridge, std::vector{event(fmt::format("{}::inbox::InboxMessageEvent", kBridge)),
                                                        event(fmt::format("{}::inbox::InboxMessageEvent", kBridge), bad)});
    ASSERT_TRUE(good.has_value()) << good.error().message();
    EXPECT_EQ(good->msg_id, 4242u);
    EXPECT_EQ(good->timestamp, 1718000000123u);
}

// The package text is searched for as a substring of the type written in short form, anywhere in
// it, even inside a type parameter. Leading zero digits of addresses are dropped, so only the
// short package text matches a type whose address begins with zero. An empty package text matches
// any type.
TEST(ExtractInboxEvent, MatchesBySubstringOfTheShortTypeText) {
    struct Case {
        std::string package;
        std::string type;
        bool matches;
    };
    // Type parameters are rewritten the same way: named addresses become numbers, hex digits are
    // lowercased, leading zeros and underscores go, and parameters are joined by a comma and a
    // blank. The search is case-sensitive, so the uppercase text fails, and no 0x prefix is
    // needed.
    const Case cases[] = {
        {kBridge, fmt::format("{}::inbox::InboxMessageEventData", kBridge), true},
        // The package only inside a type parameter.
        {kBridge, fmt::format("0x2::inbox::InboxMessageEvent<{}::a::B>", kBridge), true},
        {"", "0x99::x::InboxMessageEvent", true},
        // Short form: leading zero digits of the address are dropped.
        {kZeroLedShort, fmt::format("{}::inbox::InboxMessageEvent", kZeroLedFull), true},
        {kZeroLedFull, fmt::format("{}::inbox::InboxMessageEvent", kZeroLedFull), false},
        {kZeroLedFull, fmt::format("{}::inbox::InboxMessageEvent", kZeroLedShort), false},
        {"0x0", "0x0::inbox::InboxMessageEvent", true},
        // Type parameters are read and written in the short form too, whatever
        // address form the node used for them.
        {"<0x2::m::T, u64>", "0x7::inbox::InboxMessageEvent<0x02::m::T,u64>", true},
        {"<0x2::sui::SUI>", "0x7::inbox::InboxMessageEvent<sui::sui::SUI>", true},
        {"<0x2::sui::SUI>", "0x7::inbox::InboxMessageEvent<2::sui::SUI>", true},
        {"<0x2::sui::SUI>", "0x7::inbox::InboxMessageEvent<0x0_2::sui::SUI>", true},
        {"<0xdee9::m::T>", "0x7::inbox::InboxMessageEvent<deepbook::m::T>", true},
        {"<0xab::m::T>", "0x7::inbox::InboxMessageEvent<0xAB::m::T>", true},
        {"<0x1::string::String>", "0x7::inbox::InboxMessageEvent<std::string::String>", true},
        {"<vector<0x2::coin::Coin<0x2::sui::SUI>>>",
         "0x7::inbox::InboxMessageEvent<vector<0x0000000000000000000000000000000000000000000000000000000000000002::coin::Coin<sui::sui::SUI>>>",
         true},
        {"sui::sui", "0x7::inbox::InboxMessageEvent<sui::sui::SUI>", false},
        {"0x8230C1F9DC232F3A40E299BF0A91D99EE0432E7A6F361480E8E06C6F92CFE877",
         fmt::format("{}::inbox::InboxMessageEvent", kPool), false},
        {"b3c000000000000000000000000000000000000000000000000000000000001",
         fmt::format("{}::inbox::InboxMessageEvent", kZeroLedFull), true},
    };
    for (const Case& c : cases) {
        auto result = extract_inbox_event(c.package, std::vector{event(c.type)});
        EXPECT_EQ(result.has_value(), c.matches) << c.package << " in " << c.type;
    }
}

// Only Created changes count: Mutated and Transferred objects of the right type are skipped and a
// created coin does not match. Of the two created sweep accounts, the first one, id_a, is
// returned.
TEST(ExtractSweepAccountObjectId, OnlyCreatedObjectsOfTheFullTypeTextMatch) {
    const std::string sweep = fmt::format("{}::liquidity_pool::SweepAccount", kPool);
    const std::string id_a = "0xe9bced0fda8961b036a67cee4031046ec6debbe375cea6e4cd8fa5279f91a02b";
    const std::string id_b = "0x00000000000000000000000000000000000000000000000000000000000000b2";

    sui::object_change::Mutated mutated;
    mutated.object_type = sui::StructTag::parse(sweep).value();
    sui::object_change::Transferred transferred;
    transferred.object_type = mutated.object_type;
    std::vector<sui::ObjectChange> changes{mutated, transferred, created("0x2::coin::Coin<0x2::sui::SUI>", id_b),
                                           created(sweep, id_a), created(sweep, id_b)};
    auto found = extract_sweep_account_object_id(kPool, changes);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->to_string(), id_a);

    auto only_mutated = extract_sweep_account_object_id(kPool, {mutated, transferred});
    ASSERT_FALSE(only_mutated.has_value());
    // With no created match, the error speaks of the object changes and not of the package.
    EXPECT_EQ(only_mutated.error().message(), "No SweepAccount object found in object changes");

    struct Case {
        std::string package;
        std::string type;
        bool matches;
    };
    // Here the type text is the full form: every address, parameters included, has 64 hex digits,
    // and parameters are joined by a bare comma. The package text must be followed by
    // ::liquidity_pool::SweepAccount, so a Holder suffix or type parameters still match while
    // another module does not.
    const Case cases[] = {
        {kPool, sweep + "<0x2::sui::SUI>", true},
        {kPool, sweep + "Holder", true},
        {"", "0x77::liquidity_pool::SweepAccount", true},
        {kPool, fmt::format("{}::other_module::SweepAccount", kPool), false},
        // Full form: the 64-digit text matches, the short one does not.
        {kZeroLedFull, fmt::format("{}::liquidity_pool::SweepAccount", kZeroLedShort), true},
        {kZeroLedShort, fmt::format("{}::liquidity_pool::SweepAccount", kZeroLedFull), false},
        {",0x0000000000000000000000000000000000000000000000000000000000000002",
         "0x7::x::W<u8, 0x2::liquidity_pool::SweepAccount>", true},
        // Parameters in the full form too, whatever form the node wrote them in.
        {",0x0000000000000000000000000000000000000000000000000000000000000002",
         "0x7::x::W<u8, sui::liquidity_pool::SweepAccount>", true},
        {"<0x0000000000000000000000000000000000000000000000000000000000000002",
         "0x7::x::W<2::liquidity_pool::SweepAccount>", true},
        {"<vector<0x00000000000000000000000000000000000000000000000000000000000000ab",
         "0x7::x::W<vector<0xAB::liquidity_pool::SweepAccount>>", true},
    };
    for (const Case& c : cases) {
        auto result = extract_sweep_account_object_id(c.package, {created(c.type, id_b)});
        EXPECT_EQ(result.has_value(), c.matches) << c.package << " in " << c.type;
    }
}

}  // namespace
}  // namespace tarvik
