#include "rpc-client-api/account.hpp"

#include <array>
#include <memory>

#include <zstd.h>

#include "common/base58.hpp"
#include "common/base64.hpp"

namespace brevane {
namespace {

using json::Field;
using json::RecordShape;
using json::Value;

constexpr std::array<std::string_view, 5> kEncodingNames = {"binary", "base58", "base64", "jsonParsed",
                                                            "base64+zstd"};

// Frames one after another until the input ends, which must be at a frame end.
tarvik::Result<std::vector<uint8_t>> zstd_decompress(std::span<const uint8_t> input_bytes) {
    if (input_bytes.empty()) return tarvik::fail("empty Zstandard data");
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), &ZSTD_freeDStream);
    if (!stream) return tarvik::fail("cannot create a Zstandard decoder");

    std::vector<uint8_t> out;
    unsigned long long declared = ZSTD_getFrameContentSize(input_bytes.data(), input_bytes.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
        declared <= kMaxAccountDataLen) {
        out.reserve(static_cast<size_t>(declared));
    }
    std::vector<uint8_t> chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{input_bytes.data(), input_bytes.size(), 0};
    size_t hint = 1;  // 0 once a frame has ended and been flushed
    while (input.pos < input.size || hint != 0) {
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        hint = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(hint)) return tarvik::failf("invalid Zstandard data: {}", ZSTD_getErrorName(hint));
        if (output.pos > kMaxAccountDataLen - out.size()) {
            return tarvik::failf("decompressed account data exceeds {} bytes", kMaxAccountDataLen);
        }
        out.insert(out.end(), chunk.data(), chunk.data() + output.pos);
        if (input.pos == input.size && hint != 0 && output.pos < output.size) {
            return tarvik::fail("truncated Zstandard frame");
        }
    }
    return out;
}

tarvik::Result<std::vector<uint8_t>> no_bytes(std::string_view why) {
    return tarvik::failf("account data {} holds no bytes", why);
}

constexpr Field kParsedAccountFields[] = {{"program", true}, {"parsed", true}, {"space", true}};
constexpr RecordShape kParsedAccountShape{"struct ParsedAccount", "struct ParsedAccount with 3 elements",
                                          kParsedAccountFields};

constexpr Field kUiAccountFields[] = {{"lamports", true},   {"data", true},      {"owner", true},
                                      {"executable", true}, {"rentEpoch", true}, {"space", false}};
constexpr RecordShape kUiAccountShape{"struct UiAccount", "struct UiAccount with 6 elements", kUiAccountFields};

constexpr Field kKeyedAccountFields[] = {{"pubkey", true}, {"account", true}};
constexpr RecordShape kKeyedAccountShape{"struct RpcKeyedAccount", "struct RpcKeyedAccount with 2 elements",
                                         kKeyedAccountFields};

constexpr std::string_view kBinaryLabel = "tuple variant UiAccountData::Binary";
constexpr std::string_view kBinaryLengthLabel = "tuple variant UiAccountData::Binary with 2 elements";

tarvik::Result<UiAccountData> read_binary(const Value& value) {
    if (!value.is_array()) return json::invalid_type(value, kBinaryLabel);
    const size_t length = value.size();
    if (length < 1) return json::invalid_length(length, kBinaryLengthLabel);
    auto text = TARVIK_TRY(json::read_string(value[0]));
    if (length < 2) return json::invalid_length(length, kBinaryLengthLabel);
    auto encoding = TARVIK_TRY(read_ui_account_encoding(value[1]));
    if (length > 2) return json::invalid_length(length, "2 elements in sequence");
    return UiAccountData(UiAccountData::Binary{std::move(text), encoding});
}

}  // namespace

tarvik::Result<std::vector<uint8_t>> decode_account_data(const UiAccountDataView& data) {
    using Form = UiAccountDataView::Form;
    switch (data.form) {
        case Form::Base58Text:
            return tarvik::base58_decode(data.text);
        case Form::ParsedJson:
            return no_bytes("in parsed JSON");
        case Form::Binary:
            break;
    }
    switch (data.encoding) {
        case UiAccountEncoding::Base58:
            return tarvik::base58_decode(data.text);
        case UiAccountEncoding::Base64:
            return tarvik::base64_decode(data.text);
        case UiAccountEncoding::Base64Zstd: {
            auto compressed = TARVIK_TRY(tarvik::base64_decode(data.text));
            return zstd_decompress(compressed);
        }
        case UiAccountEncoding::Binary:
            return no_bytes("in the legacy binary encoding");
        case UiAccountEncoding::JsonParsed:
            return no_bytes("in the jsonParsed encoding");
    }
    return no_bytes("in an unknown encoding");
}

UiAccountDataView UiAccountData::view() const {
    using Form = UiAccountDataView::Form;
    if (auto* b58 = std::get_if<Base58Text>(&value)) return {Form::Base58Text, b58->text, UiAccountEncoding::Base58};
    if (auto* bin = std::get_if<Binary>(&value)) return {Form::Binary, bin->text, bin->encoding};
    return {Form::ParsedJson, {}, UiAccountEncoding::JsonParsed};
}

tarvik::Result<std::vector<uint8_t>> UiAccountData::decode_with_reason() const {
    return decode_account_data(view());
}

std::optional<std::vector<uint8_t>> UiAccountData::decode() const {
    auto bytes = decode_with_reason();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

tarvik::Result<UiAccountEncoding> read_ui_account_encoding(const Value& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (auto e = ui_account_encoding_from_text(text)) return *e;
        return json::unknown_variant(text, kEncodingNames);
    }
    if (value.is_object()) {
        if (value.size() != 1) return json::invalid_value("map", "map with a single key");
        auto it = value.begin();
        auto e = ui_account_encoding_from_text(it.key());
        if (!e) return json::unknown_variant(it.key(), kEncodingNames);
        if (!it.value().is_null()) return json::invalid_type(it.value(), "unit");
        return *e;
    }
    return json::invalid_type(value, "string or map");
}

tarvik::Result<ParsedAccount> read_parsed_account(const Value& value) {
    ParsedAccount out;
    TARVIK_TRY(json::read_record(value, kParsedAccountShape, json::ExtraElements::ElementsInSequence,
                                 [&](size_t i, const Value& v) -> tarvik::Result<void> {
                                     switch (i) {
                                         case 0:
                                             return json::read_into(out.program, v, json::read_string);
                                         case 1:
                                             out.parsed = v;
                                             return {};
                                         default:
                                             return json::read_into(out.space, v, json::read_u64);
                                     }
                                 }));
    return out;
}

tarvik::Result<UiAccountData> read_ui_account_data(const Value& value) {
    if (value.is_string()) return UiAccountData(UiAccountData::Base58Text{value.get<std::string>()});
    // A two-element array can never be a ParsedAccount; skipping the attempt
    // spares copying the data text of every typical account.
    if (!(value.is_array() && value.size() == 2)) {
        if (auto parsed = read_parsed_account(value)) return UiAccountData(UiAccountData::ParsedJson{std::move(*parsed)});
    }
    if (auto binary = read_binary(value)) return binary;
    return json::no_variant_matched("UiAccountData");
}

tarvik::Result<UiAccount> read_ui_account(const Value& value, json::ExtraElements extra) {
    UiAccount out;
    TARVIK_TRY(json::read_record(value, kUiAccountShape, extra, [&](size_t i, const Value& v) -> tarvik::Result<void> {
        switch (i) {
            case 0:
                return json::read_into(out.lamports, v, json::read_u64);
            case 1:
                return json::read_into(out.data, v, read_ui_account_data);
            case 2:
                return json::read_into(out.owner, v, json::read_string);
            case 3:
                return json::read_into(out.executable, v, json::read_bool);
            case 4:
                return json::read_into(out.rent_epoch, v, json::read_u64);
            default:
                return json::read_into(out.space, v, [](const Value& x) { return json::read_optional<uint64_t>(x, json::read_u64); });
        }
    }));
    return out;
}

tarvik::Result<RpcKeyedAccount> read_keyed_account(const Value& value) {
    RpcKeyedAccount out;
    TARVIK_TRY(json::read_record(value, kKeyedAccountShape, json::ExtraElements::ElementsInSequence,
                                 [&](size_t i, const Value& v) -> tarvik::Result<void> {
                                     if (i == 0) return json::read_into(out.pubkey, v, json::read_string);
                                     return json::read_into(out.account, v, [](const Value& x) {
                                         return read_ui_account(x, json::ExtraElements::ElementsInSequence);
                                     });
                                 }));
    return out;
}

template <>
tarvik::Result<UiAccount> json::from_value<UiAccount>(const json::Value& value) {
    return read_ui_account(value, json::ExtraElements::FewerElementsInArray);
}

}  // namespace brevane
