/*
 * Drives the getProgramAccounts reply reader end to end. JSON text is parsed into a json::Value,
 * read as a KeyedAccountsReply, and handed to parse_keyed_accounts, and the resulting pairs or
 * error text are compared against fixed strings. Helpers build one keyed-account entry, wrap data
 * in the base64+zstd form, and produce real Zstandard frames, so frame joining, the size bound and
 * trailing-byte checks run on genuine input. The later tests call the lower readers directly and
 * pin their error messages exactly, since each comparison is a plain string equality: the account
 * reader, the encoding reader, the context reader, the API version parser and AccountDataDecoder.
 */
#include <zstd.h>

#include <memory>

#include <gtest/gtest.h>

#include "common/base58.hpp"
#include "common/base64.hpp"
#include "rpc-client-api/keyed_accounts.hpp"
#include "rpc-client-api/response.hpp"

namespace brevane {
namespace {

// A valid address used as the default pubkey. It has 43 characters, which is why appending "11"
// gives the 45-character case in AddressesAreParsedStrictly.
const std::string kKey = "daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP";
// AccountFieldsAndSpace expects this owner text to read as a default-constructed Pubkey, and
// swapping it into the pubkey slot gives that same default key.
const std::string kOwner = std::string(32, '1');

// Builds one keyed-account object with lamports 5, executable false and rentEpoch at the u64
// maximum. tail is spliced in just before the account's closing brace, so an empty tail drops
// "space" and other tails add extra members.
std::string entry(const std::string& data, const std::string& pubkey = kKey, const std::string& owner = kOwner,
                  const std::string& tail = R"(,"space":165)") {
    return R"({"pubkey":")" + pubkey + R"(","account":{"lamports":5,"data":)" + data + R"(,"owner":")" + owner +
           R"(","executable":false,"rentEpoch":18446744073709551615)" + tail + "}}";
}

// What the count sees for a "result" value: the pairs or the error text.
ClientResult<std::vector<std::pair<Pubkey, Account>>> program_accounts(std::string_view result) {
    auto value = json::Value::parse(result);
    auto reply = json::from_value<KeyedAccountsReply>(value);
    // A failed typed read is wrapped as a JsonFailure tagged with the GetProgramAccounts request,
    // so its to_string is the text the outcome cases compare against.
    if (!reply) {
        return std::unexpected(client_error::Error(client_error::ErrorKind::JsonFailure{reply.error()},
                                                   RpcRequest(RpcRequest::GetProgramAccounts)));
    }
    // The request passed here travels with any error from this step, so a failure still names the
    // call; OneBadEntryFailsTheCall reads it back.
    return parse_keyed_accounts(std::move(*reply).into_value(), RpcRequest(RpcRequest::GetProgramAccounts));
}

// Flattens a reply to one comparable string: "<n> pairs" on success, otherwise the error's full
// text. This lets one case table mix counts and messages.
std::string outcome(std::string_view result) {
    auto pairs = program_accounts(result);
    if (!pairs) return pairs.error().to_string();
    return std::to_string(pairs->size()) + " pairs";
}

// Wraps data_json in a one-entry reply with the default key and owner and returns that entry's
// decoded bytes. Any failure becomes nullopt and its message is lost, so error texts are checked
// through outcome instead.
std::optional<std::vector<uint8_t>> data_of(const std::string& data_json) {
    auto pairs = program_accounts("[" + entry(data_json) + "]");
    if (!pairs) return std::nullopt;
    return pairs->at(0).second.data;
}

// With a window log, the frame declares that window and no content size.
std::string zstd_frame(std::string_view content, int window_log = 0) {
    // The unique_ptr releases the context through ZSTD_freeCCtx on every return path.
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
    if (window_log > 0) {
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
    }
    // ZSTD_compressBound gives the worst-case frame size for this input, so the buffer cannot run
    // out and the end loop normally finishes in one call. The extra 32 bytes add slack on top of
    // that.
    std::string out(ZSTD_compressBound(content.size()) + 32, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{content.data(), content.size(), 0};
    // Fed in two steps, the size is unknown when the frame header is written.
    if (window_log > 0) ZSTD_compressStream2(cctx.get(), &output, &input, ZSTD_e_continue);
    while (true) {
        // ZSTD_e_end returns how many bytes are still left to flush, and 0 means the frame is
        // complete. An error code also ends the loop after EXPECT_FALSE records it, so a failure
        // cannot spin forever.
        const size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, ZSTD_e_end);
        EXPECT_FALSE(ZSTD_isError(left));
        if (left == 0 || ZSTD_isError(left)) break;
    }
    // Trims the buffer to the bytes actually written, leaving exactly one frame.
    out.resize(output.pos);
    return out;
}

// Base64-encodes the compressed bytes and wraps them in the two-element [text, encoding] data form
// with the base64+zstd tag.
std::string zstd_data(const std::string& compressed) {
    return R"([")" + tarvik::base64_encode(compressed) + R"(","base64+zstd"])";
}

// The message for a value that fits none of the untagged reply shapes. A data value whose shape
// fits no data form also ends here, failing the whole reply.
const std::string kNoVariant = "data did not match any variant of untagged enum OptionalContext";
// Reported when an entry has the right shape but its account content fails to decode. Examples are
// non-canonical base64, the binary encoding or a bad owner address.
const std::string kBadAccount = "parse error: expected Account from rpc";
// Reported when the pubkey text is not a valid 32-byte Base58 address, and checked before anything
// in the account.
const std::string kBadPubkey = "parse error: expected Pubkey";

// Each case is one whole "result" value. Accepted forms are a bare array, a contextual object, or
// the two-element array form of a contextual reply. An API version that is not a full semantic
// version, a negative or fractional slot, a lack of "value", or a scalar all turn the whole reply
// into kNoVariant.
TEST(ProgramAccountsReply, ShapesOfTheResult) {
    const std::string good = entry(R"(["AQID","base64"])");
    struct Case {
        std::string result;
        std::string outcome;
    };
    const Case cases[] = {
        {"[]", "0 pairs"},
        {"[" + good + "," + good + "]", "2 pairs"},
        {R"({"context":{"slot":5},"value":[]})", "0 pairs"},
        {R"({"context":{"slot":5,"apiVersion":null},"value":[)" + good + "]}", "1 pairs"},
        {R"({"context":{"slot":5,"apiVersion":"2.1.6"},"value":[)" + good + "]}", "1 pairs"},
        {R"({"context":{"slot":5,"apiVersion":"2.1.6-beta.1+abc"},"value":[)" + good + "]}", "1 pairs"},
        {R"({"context":[5,null],"value":[)" + good + "]}", "1 pairs"},
        {R"([{"slot":5},[)" + good + "]]", "1 pairs"},  // the array form of a contextual reply
        {R"({"context":{"slot":5,"apiVersion":"2.1"},"value":[)" + good + "]}", kNoVariant},
        {R"({"context":{"slot":5,"apiVersion":"v2.1.6"},"value":[)" + good + "]}", kNoVariant},
        {R"({"context":{"slot":-1},"value":[]})", kNoVariant},
        {R"({"context":{"slot":5.0},"value":[]})", kNoVariant},
        {R"({"context":{"slot":5}})", kNoVariant},
        {"null", kNoVariant},
        {R"("text")", kNoVariant},
        {"5", kNoVariant},
        {R"([{"pubkey":")" + kKey + R"(","account":{"lamports":5,"data":"","owner":")" + kOwner +
             R"(","executable":false}}])",
         kNoVariant},  // no rentEpoch
        {R"([{"pubkey":")" + kKey + R"(","account":{"lamports":"x","data":"","owner":")" + kOwner +
             R"(","executable":false,"lamports":5,"rentEpoch":0}}])",
         "1 pairs"},  // a repeated key keeps its last value
        // Unknown members are skipped at every level.
        {R"({"jsonrpc":1,"context":{"slot":5,"x":[1]},"value":[)" + entry(R"(["AQID","base64"])", kKey, kOwner,
                                                                           R"(,"space":null,"extra":{"a":1})") +
             "]}",
         "1 pairs"},
    };
    // Streaming the input after the comparison makes a failing case show which result text broke.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.result), c.outcome) << c.result;
}

// The readers rely on the parser keeping one member per key: the first
// occurrence's place and the last occurrence's value.
TEST(ParsedValue, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    EXPECT_EQ(json::Value::parse(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
    // Numbers are classed by their written form. Non-negative integers within u64 are unsigned and
    // negatives are signed integers. One past the u64 maximum, and anything written with a
    // fraction such as 5.0, become floats. This is why UiAccountReader.Messages reports
    // 18446744073709551616 as a floating point.
    auto numbers = json::Value::parse("[5,-5,18446744073709551615,18446744073709551616,5.0]");
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_TRUE(numbers[1].is_number_integer());
    EXPECT_TRUE(numbers[2].is_number_unsigned());
    EXPECT_TRUE(numbers[3].is_number_float());
    EXPECT_TRUE(numbers[4].is_number_float());
}

// A contextual reply keeps its context in the variant's first alternative, here slot 5 with no
// apiVersion. A bare array is read as the non-contextual alternative.
TEST(ProgramAccountsReply, ContextIsReadButDropped) {
    auto value = json::Value::parse(R"({"context":{"slot":5},"value":[]})");
    auto reply = json::from_value<KeyedAccountsReply>(value);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_contextual());
    const auto& response = std::get<0>(reply->value);
    EXPECT_EQ(response.context.slot, 5u);
    EXPECT_FALSE(response.context.api_version);

    auto bare = json::from_value<KeyedAccountsReply>(json::Value::parse("[]"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->is_contextual());
}

TEST(ProgramAccountsReply, AccountFieldsAndSpace) {
    // The second entry swaps key and owner and has an empty tail, so it carries no "space". The
    // third sets space to null. All three must still give the same account apart from the
    // addresses.
    auto pairs = program_accounts("[" + entry(R"(["AQID","base64"])") + "," +
                                  entry(R"(["AQID","base64"])", kOwner, kKey, "") + "," +
                                  entry(R"(["AQID","base64"])", kKey, kOwner, R"(,"space":null)") + "]");
    ASSERT_TRUE(pairs) << pairs.error().to_string();
    ASSERT_EQ(pairs->size(), 3u);
    // In order: lamports 5, data bytes 1 2 3 from "AQID", the default owner from kOwner, not
    // executable, and rentEpoch at the u64 maximum.
    const Account expected{5, {1, 2, 3}, Pubkey(), false, 18446744073709551615ull};
    EXPECT_EQ((*pairs)[0].first.to_string(), kKey);
    EXPECT_EQ((*pairs)[0].second, expected);
    EXPECT_EQ((*pairs)[1].first, Pubkey());
    EXPECT_EQ((*pairs)[1].second.owner.to_string(), kKey);
    EXPECT_EQ((*pairs)[2].second, expected);  // "space" never reaches the account
}

// Data arrives as a bare Base58 string, a [text, encoding] pair, or a parsed object. Base64 must
// be canonical, base58 rejects characters outside its alphabet, and binary, jsonParsed and parsed
// objects yield no bytes. An empty base64 text gives empty data, but an empty base64+zstd text
// holds no frame and fails.
TEST(ProgramAccountsReply, DataForms) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        std::string data;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {R"(["AQID","base64"])", Bytes{1, 2, 3}},
        {R"(["AQI=","base64"])", Bytes{1, 2}},
        {R"(["AQI","base64"])", std::nullopt},      // padding missing
        {R"(["AQJ=","base64"])", std::nullopt},     // unused bits set
        {R"(["AQ ID","base64"])", std::nullopt},    // blank inside
        {R"(["","base64"])", Bytes{}},
        {R"(["AQID",{"base64":null}])", Bytes{1, 2, 3}},
        {R"(["2g","base58"])", Bytes{0x61}},
        {R"(["10","base58"])", std::nullopt},
        {R"("")", Bytes{}},                          // a bare text is Base58
        {R"("1a3gV")", Bytes{0, 0x62, 0x62, 0x62}},
        {R"(["AQID","binary"])", std::nullopt},
        {R"(["AQID","jsonParsed"])", std::nullopt},
        {R"({"program":"p","parsed":{"a":1},"space":3})", std::nullopt},
        {R"(["AQID","base64",7])", std::nullopt},  // three elements read as a parsed account
        {R"(["","base64+zstd"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(data_of(c.data), c.bytes) << c.data;

    // Data with the right shape that fails to decode fails only at the account step, with
    // kBadAccount. The loop below shows that shapes fitting no form fail earlier, with kNoVariant.
    EXPECT_EQ(outcome("[" + entry(R"(["AQI","base64"])") + "]"), kBadAccount);
    EXPECT_EQ(outcome("[" + entry(R"(["AQID","binary"])") + "]"), kBadAccount);
    // Shapes that fit no form of the data fail the whole reply.
    for (std::string bad : {R"(["AQID","BASE64"])", R"(["AQID"])", R"(["AQID","base64",7,8])", "5", "null"}) {
        EXPECT_EQ(outcome("[" + entry(bad) + "]"), kNoVariant) << bad;
    }
}

// Concatenated frames decode to their joined content. A frame cut short, or any bytes after the
// last complete frame, fail the whole data value.
TEST(ProgramAccountsReply, ZstandardFrames) {
    const std::string one = zstd_frame("hello ");
    const std::string two = zstd_frame("world");
    const std::string both = one + two;
    const std::string hello = "hello world";

    auto joined = data_of(zstd_data(both));
    ASSERT_TRUE(joined);
    EXPECT_EQ(std::string(joined->begin(), joined->end()), hello);

    EXPECT_FALSE(data_of(zstd_data(both.substr(0, both.size() - 1))));  // cut inside the last frame
    EXPECT_FALSE(data_of(zstd_data(both + std::string("\x00\x01", 2))));  // bytes after the last frame
    EXPECT_FALSE(data_of(zstd_data(both + "garbage that is no frame")));
    EXPECT_FALSE(data_of(zstd_data("not zstd at all")));

    // Skippable frames hold no content; a frame asking for a window past the
    // decoder's default limit (2^27) is refused, whatever its content.
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00", 8) + "abc";
    // On its own the skippable frame yields empty data. Placed around a real frame, it leaves just
    // that frame's text.
    EXPECT_EQ(data_of(zstd_data(skippable)), std::vector<uint8_t>{});
    auto around = data_of(zstd_data(skippable + one + skippable));
    ASSERT_TRUE(around);
    EXPECT_EQ(std::string(around->begin(), around->end()), "hello ");
    // The same four content bytes are refused at window log 28 and accepted at 27, so the declared
    // window alone decides.
    EXPECT_FALSE(data_of(zstd_data(zstd_frame("tiny", 28))));
    EXPECT_TRUE(data_of(zstd_data(zstd_frame("tiny", 27))));
}

// The count checks the data without keeping it: the same verdict, and the
// same bytes counted against the reply's bound.
TEST(ProgramAccountsReply, DataIsCheckedAlikeWithoutKeepingIt) {
    using Form = UiAccountDataView::Form;
    // frames holds two valid frames. cut drops the last four base64 characters, ending inside the
    // second frame. over decompresses to one byte past kMaxAccountDataLen.
    const std::string frames = tarvik::base64_encode(zstd_frame("hello ") + zstd_frame("world"));
    const std::string cut = frames.substr(0, frames.size() - 4);
    const std::string over = tarvik::base64_encode(zstd_frame(std::string(kMaxAccountDataLen + 1, 'x')));
    const UiAccountDataView views[] = {
        {Form::Base58Text, "1a3gV", UiAccountEncoding::Base58},
        {Form::Base58Text, "10", UiAccountEncoding::Base58},
        {Form::Binary, "AQID", UiAccountEncoding::Base64},
        {Form::Binary, "AQI", UiAccountEncoding::Base64},
        {Form::Binary, frames, UiAccountEncoding::Base64Zstd},
        {Form::Binary, cut, UiAccountEncoding::Base64Zstd},
        {Form::Binary, over, UiAccountEncoding::Base64Zstd},
        {Form::Binary, "", UiAccountEncoding::Base64Zstd},
        {Form::Binary, "AQID", UiAccountEncoding::Binary},
        {Form::ParsedJson, "", UiAccountEncoding::JsonParsed},
    };
    // The constructor flag chooses whether decoded bytes are kept (true) or only validated
    // (false).
    AccountDataDecoder keeping(true);
    AccountDataDecoder checking(false);
    for (const auto& view : views) {
        auto kept = keeping.decode(view);
        auto checked = checking.decode(view);
        ASSERT_EQ(kept.has_value(), checked.has_value()) << view.text;
        if (kept) {
            // On success the checking decoder hands back no bytes at all.
            EXPECT_TRUE(checked->empty());
        } else {
            EXPECT_EQ(kept.error().reason, checked.error().reason) << view.text;
            // The failure reasons must match, and bound stays unset on every failing view,
            // including the over-limit one.
            EXPECT_FALSE(checked.error().bound);
        }
    }
}

// kMaxAccountDataLen decompressed bytes is the largest accepted size. One byte more fails, whether
// it comes in a single frame or in a second frame appended after one already at the limit, so the
// bound applies to the running total across frames.
TEST(ProgramAccountsReply, DecompressedDataIsBounded) {
    const std::string at_limit = zstd_frame(std::string(kMaxAccountDataLen, 'x'));
    UiAccountData ok = UiAccountData::Binary{tarvik::base64_encode(at_limit), UiAccountEncoding::Base64Zstd};
    auto bytes = ok.decode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kMaxAccountDataLen);

    // Past the limit, also when the excess only shows in a later frame.
    for (const std::string& compressed :
         {zstd_frame(std::string(kMaxAccountDataLen + 1, 'x')), at_limit + zstd_frame("y")}) {
        UiAccountData big = UiAccountData::Binary{tarvik::base64_encode(compressed), UiAccountEncoding::Base64Zstd};
        EXPECT_FALSE(big.decode());
        // decode only tells success from failure; decode_with_reason also carries the message that
        // quotes the limit.
        auto reason = big.decode_with_reason();
        ASSERT_FALSE(reason);
        EXPECT_EQ(reason.error().message(), "decompressed account data exceeds 10485760 bytes");
    }
}

TEST(ProgramAccountsReply, AddressesAreParsedStrictly) {
    const std::string data = R"(["AQID","base64"])";
    const std::string bad_data = R"(["AQI","base64"])";
    struct Case {
        std::string pubkey;
        std::string owner;
        std::string data;
        std::string outcome;
    };
    const Case cases[] = {
        {kKey + "11", kOwner, data, kBadPubkey},                              // 45 characters
        {"0" + kKey.substr(1), kOwner, data, kBadPubkey},
        {"O" + kKey.substr(1), kOwner, data, kBadPubkey},
        {kKey.substr(0, 5) + "I" + kKey.substr(6), kOwner, data, kBadPubkey},
        {kKey.substr(0, 43) + "l", kOwner, data, kBadPubkey},
        {tarvik::base58_encode(std::vector<uint8_t>(31, 9)), kOwner, data, kBadPubkey},  // 31 bytes
        {"0bad", kOwner, bad_data, kBadPubkey},                               // the pubkey is checked first
        {kKey, "0bad", data, kBadAccount},
        {kKey, kKey + "11", data, kBadAccount},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome("[" + entry(c.data, c.pubkey, c.owner) + "]"), c.outcome) << c.pubkey << " " << c.owner;
    }
}

// One bad entry between two good ones discards the whole list, so the call never returns a partial
// result. Its error still names the GetProgramAccounts request.
TEST(ProgramAccountsReply, OneBadEntryFailsTheCall) {
    const std::string good = entry(R"(["AQID","base64"])");
    auto pairs = program_accounts("[" + good + "," + entry(R"(["AQI","base64"])") + "," + good + "]");
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error().to_string(), kBadAccount);
    ASSERT_TRUE(pairs.error().request());
    EXPECT_EQ(pairs.error().request()->kind(), RpcRequest::GetProgramAccounts);
}

// Messages of the account reader when it reads an account on its own.
TEST(UiAccountReader, Messages) {
    const std::string fields = R"("data":"","owner":"o","executable":true,"rentEpoch":1)";
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {R"({"lamports":1,"data":"","owner":"o","executable":true})", "missing field `rentEpoch`"},
        {R"({"lamports":1,"owner":"o","executable":true,"rentEpoch":1})", "missing field `data`"},
        {R"([1,"","o",true,1])", "invalid length 5, expected struct UiAccount with 6 elements"},
        {R"([1,"","o",true,1,null,7])", "invalid length 7, expected fewer elements in array"},
        {R"({"lamports":-1,)" + fields + "}", "invalid value: integer `-1`, expected u64"},
        {R"({"lamports":1.5,)" + fields + "}", "invalid type: floating point `1.5`, expected u64"},
        {R"({"lamports":18446744073709551616,)" + fields + "}",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"lamports":"1",)" + fields + "}", R"(invalid type: string "1", expected u64)"},
        {R"({"lamports":1,"data":"","owner":5,"executable":true,"rentEpoch":1})",
         "invalid type: integer `5`, expected a string"},
        {R"({"lamports":1,"data":"","owner":"o","executable":"yes","rentEpoch":1})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"lamports":1,"data":["x","BASE64"],"owner":"o","executable":true,"rentEpoch":1})",
         "data did not match any variant of untagged enum UiAccountData"},
        {R"(true)", "invalid type: boolean `true`, expected struct UiAccount"},
    };
    for (const auto& c : cases) {
        auto account = json::from_value<UiAccount>(json::Value::parse(c.json));
        ASSERT_FALSE(account) << c.json;
        EXPECT_EQ(account.error().message(), c.message) << c.json;
    }
    // Six elements with null in the sixth place read fine and leave space unset.
    auto ok = json::from_value<UiAccount>(json::Value::parse(R"([1,"","o",true,1,null])"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->space);
}

// An encoding is either a string or a map with exactly one key whose value is null. Names are case
// sensitive, and numbers and arrays are rejected as the wrong type.
TEST(UiAccountReader, EncodingForms) {
    struct Case {
        std::string json;
        std::string message;  // empty: reads as base64
    };
    const Case cases[] = {
        {R"("base64")", ""},
        {R"({"base64":null})", ""},
        {R"("BASE64")",
         "unknown variant `BASE64`, expected one of `binary`, `base58`, `base64`, `jsonParsed`, `base64+zstd`"},
        {R"({"nope":null})",
         "unknown variant `nope`, expected one of `binary`, `base58`, `base64`, `jsonParsed`, `base64+zstd`"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"base64":null,"base58":null})", "invalid value: map, expected map with a single key"},
        {R"({"base64":1})", "invalid type: integer `1`, expected unit"},
        {R"(2)", "invalid type: integer `2`, expected string or map"},
        {R"(["base64"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto encoding = read_ui_account_encoding(json::Value::parse(c.json));
        if (c.message.empty()) {
            ASSERT_TRUE(encoding) << c.json;
            EXPECT_EQ(*encoding, UiAccountEncoding::Base64);
        } else {
            ASSERT_FALSE(encoding) << c.json;
            EXPECT_EQ(encoding.error().message(), c.message);
        }
    }
}

// The array form needs exactly two elements, and the message differs for too few and too many. The
// object form requires slot.
TEST(ResponseContextReader, ArrayFormLengths) {
    EXPECT_EQ(read_response_context(json::Value::parse("[5]")).error().message(),
              "invalid length 1, expected struct RpcResponseContext with 2 elements");
    EXPECT_EQ(read_response_context(json::Value::parse("[5,null,1]")).error().message(),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(read_response_context(json::Value::parse(R"({"apiVersion":null})")).error().message(),
              "missing field `slot`");
}

// Only strict semantic versions pass. That means three numeric parts without leading zeros, each
// fitting u64. An optional '-' pre-release and '+' build may follow, made of dot-separated
// alphanumeric or hyphen identifiers. Empty identifiers, and numeric pre-release identifiers with
// a leading zero, are rejected.
TEST(ApiVersion, SemanticVersions) {
    const std::string_view good[] = {"2.1.6", "0.0.0", "2.1.6-beta.1+abc", "1.0.0-alpha-1.0+001.x",
                                     "18446744073709551615.0.0"};
    for (auto text : good) {
        auto v = RpcApiVersion::parse(text);
        ASSERT_TRUE(v) << text << ": " << v.error();
        // Printing gives back the exact input text, so parsing normalises nothing.
        EXPECT_EQ(v->to_string(), text);
    }
    auto full = RpcApiVersion::parse("2.1.6-beta.1+abc");
    EXPECT_EQ(full->major, 2u);
    EXPECT_EQ(full->patch, 6u);
    // The pre-release and build parts are split on dots into separate identifiers.
    EXPECT_EQ(full->pre, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(full->build, (std::vector<std::string>{"abc"}));

    const std::string_view bad[] = {"2.1", "v2.1.6", "2.1.6.7", "01.2.3", "2.1.6-", "2.1.6-01", "2.1.6+",
                                    "2.1.6-a..b", "2.1.6-a_b", "18446744073709551616.0.0", "", "2.1.x"};
    for (auto text : bad) EXPECT_FALSE(RpcApiVersion::parse(text)) << text;
    // read_api_version reports a non-string JSON value as a type error before any version parsing.
    EXPECT_EQ(read_api_version(json::Value(5)).error().message(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace brevane
