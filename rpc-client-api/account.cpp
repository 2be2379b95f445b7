/*
 * Reads account JSON from node replies and decodes the bytes of account data. The readers first
 * build reference records (DataRef, AccountRef, KeyedRef) that point into the json::Value, and the
 * owned records are copied from those; read_keyed_account_fields hands the references out
 * directly, so its results live only as long as the value. AccountDataDecoder decodes Base58,
 * Base64 and Base64+zstd data one account after another, adding each size to a running total
 * checked against kMaxDecodedDataPerReply. Its Zstandard inflater is created on first need and
 * reused for later accounts. decode_account_data and UiAccountData::decode use a fresh decoder for
 * each call, so that total then covers only one account.
 */
#include "rpc-client-api/account.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>
#include <zstd_errors.h>

#include "common/base58.hpp"
#include "common/base64.hpp"

namespace brevane {
namespace {

using json::Value;

// Listed, in this order, in the error for an unrecognised encoding name.
constexpr std::array<std::string_view, 5> kEncodingNames = {"binary", "base58", "base64", "jsonParsed",
                                                            "base64+zstd"};

// The failure for forms that carry no raw bytes; callers keep only its error.
tarvik::Result<std::vector<uint8_t>> no_bytes(std::string_view why) {
    return tarvik::failf("account data {} holds no bytes", why);
}

// Type labels in the errors of the Binary array form; the second also names the expected length.
constexpr std::string_view kBinaryLabel = "tuple variant UiAccountData::Binary";
constexpr std::string_view kBinaryLengthLabel = "tuple variant UiAccountData::Binary with 2 elements";

}  // namespace

// Inflates into one buffer of the largest account's size, so the frames'
// own claims (content size, window) never decide what is allocated.
struct AccountDataDecoder::Inflater {
    // Base64 text decoded per step; a multiple of 4 so only the last piece
    // can hold padding.
    static constexpr size_t kTextStep = 64 * 1024;

    // May hold null if creation failed; inflate reports that on each call instead of the
    // constructor failing.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context{ZSTD_createDCtx(), &ZSTD_freeDCtx};
    // Left uninitialised: only what a frame writes is ever touched.
    std::unique_ptr<uint8_t[]> out{new uint8_t[kMaxAccountDataLen + 1]};
    // One text step of 65536 characters decodes to at most 49152 bytes.
    uint8_t in[kTextStep / 4 * 3 + 3];

    // A stable output buffer lets zstd write frames straight into out instead of a window buffer
    // of its own. out and its size must then stay the same across calls within a session.
    Inflater() {
        if (context) ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
    }

    // Frames one after another until the input ends, which must be at a frame
    // end. The number of bytes in `out`.
    tarvik::Result<size_t> inflate(std::string_view text) {
        // The whole text is checked first: its pieces then decode to exactly its bytes.
        if (TARVIK_TRY(tarvik::base64_check(text)) == 0) return tarvik::fail("empty Zstandard data");
        // Checked after the text, so malformed Base64 is reported even when no context could be
        // made.
        if (!context) return tarvik::fail("cannot create a Zstandard decoder");
        // Drops state left by an earlier account, whose frame may have failed midway, while
        // keeping the stable-buffer parameter.
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
        // Capacity is one byte over the limit, so data just over it still fits and is caught by
        // the position check below.
        ZSTD_outBuffer output{out.get(), kMaxAccountDataLen + 1, 0};
        // Starts nonzero so that input ending before any frame completes counts as truncated.
        size_t hint = 1;  // 0 once a frame has ended
        // For example, 200000 characters decode in pieces of 65536, 65536, 65536 and 3392
        // characters.
        for (size_t at = 0; at < text.size(); at += kTextStep) {
            const auto piece = tarvik::base64_decode_into(text.substr(at, kTextStep), in);
            if (!piece) return std::unexpected(piece.error());
            ZSTD_inBuffer input{in, *piece, 0};
            // One call may stop before consuming its input, for instance at a frame end, so it is
            // repeated until the piece is used up.
            while (input.pos < input.size) {
                hint = ZSTD_decompressStream(context.get(), &output, &input);
                if (ZSTD_isError(hint)) {
                    // A full output buffer shows up as this error and is reported as oversized
                    // data, not as invalid data.
                    if (ZSTD_getErrorCode(hint) == ZSTD_error_dstSize_tooSmall) return too_large();
                    return tarvik::failf("invalid Zstandard data: {}", ZSTD_getErrorName(hint));
                }
                // Checked after every call, since a frame can fill the spare byte without any
                // error.
                if (output.pos > kMaxAccountDataLen) return too_large();
            }
        }
        // A zero hint means the last call ended a frame and flushed it fully; anything else leaves
        // a frame unfinished.
        if (hint != 0) return tarvik::fail("truncated Zstandard frame");
        return output.pos;
    }

    static std::unexpected<tarvik::Error> too_large() {
        return tarvik::failf("decompressed account data exceeds {} bytes", kMaxAccountDataLen);
    }
};

// The per-reply total starts at zero, and the inflater is not created until Zstandard data
// arrives.
AccountDataDecoder::AccountDataDecoder(bool keep_bytes) : keep_bytes_(keep_bytes) {}
AccountDataDecoder::~AccountDataDecoder() = default;

// Works out the decoded size of each form, keeps the bytes only when asked, then adds the size to
// this decoder's running total.
std::expected<std::vector<uint8_t>, DataFailure> AccountDataDecoder::decode(const UiAccountDataView& data) {
    using Form = UiAccountDataView::Form;
    // Failures of the data itself, marked as not breaking a bound.
    const auto bad = [](const tarvik::Error& e) { return std::unexpected(DataFailure{false, e.message()}); };
    std::vector<uint8_t> bytes;
    size_t size = 0;
    // Base58 arrives either as a bare string or as a Binary array naming base58.
    const bool base58 = data.form == Form::Base58Text ||
                        (data.form == Form::Binary && data.encoding == UiAccountEncoding::Base58);
    if (base58) {
        // The length is checked before decoding because Base58 decoding takes time quadratic in
        // its length; this failure is a bound.
        if (data.text.size() > kMaxBase58DataLen) {
            return std::unexpected(
                DataFailure{true, fmt::format("Base58 account data longer than {} characters", kMaxBase58DataLen)});
        }
        auto decoded = tarvik::base58_decode(data.text);
        if (!decoded) return bad(decoded.error());
        size = decoded->size();
        if (keep_bytes_) bytes = std::move(*decoded);
    } else if (data.form == Form::ParsedJson) {
        return bad(no_bytes("in parsed JSON").error());
    } else if (data.encoding == UiAccountEncoding::Base64) {
        if (keep_bytes_) {
            auto decoded = tarvik::base64_decode(data.text);
            if (!decoded) return bad(decoded.error());
            size = decoded->size();
            bytes = std::move(*decoded);
        } else {
            // Without kept bytes the text is only validated, and its decoded length is taken
            // without allocating the bytes.
            auto checked = tarvik::base64_check(data.text);
            if (!checked) return bad(checked.error());
            size = *checked;
        }
    } else if (data.encoding == UiAccountEncoding::Base64Zstd) {
        // The inflater's buffer of the largest account's size is allocated once per decoder, not
        // once per account.
        if (!inflater_) inflater_ = std::make_unique<Inflater>();
        auto inflated = inflater_->inflate(data.text);
        if (!inflated) return bad(inflated.error());
        size = *inflated;
        // Only the written part is copied out, because the next account's frames overwrite the
        // buffer.
        if (keep_bytes_) bytes.assign(inflater_->out.get(), inflater_->out.get() + size);
    } else if (data.encoding == UiAccountEncoding::Binary) {
        return bad(no_bytes("in the legacy binary encoding").error());
    } else {
        return bad(no_bytes("in the jsonParsed encoding").error());
    }
    // The total counts data whether or not bytes are kept. For example, the 52nd account of 10 MiB
    // brings it to 520 MiB, which is over 512 MiB, so that account is refused.
    decoded_ += size;
    if (decoded_ > kMaxDecodedDataPerReply) {
        return std::unexpected(
            DataFailure{true, fmt::format("decoded account data larger than {} bytes", kMaxDecodedDataPerReply)});
    }
    return bytes;
}

// The bound flag is dropped here and only the reason is kept.
tarvik::Result<std::vector<uint8_t>> decode_account_data(const UiAccountDataView& data) {
    AccountDataDecoder decoder;
    auto bytes = decoder.decode(data);
    if (!bytes) return tarvik::fail(std::move(bytes.error().reason));
    return std::move(*bytes);
}

// The returned text views point into this object and stay valid only while it is alive and
// unchanged.
UiAccountDataView UiAccountData::view() const {
    using Form = UiAccountDataView::Form;
    if (auto* b58 = std::get_if<Base58Text>(&value)) return {Form::Base58Text, b58->text, UiAccountEncoding::Base58};
    if (auto* bin = std::get_if<Binary>(&value)) return {Form::Binary, bin->text, bin->encoding};
    return {Form::ParsedJson, {}, UiAccountEncoding::JsonParsed};
}

tarvik::Result<std::vector<uint8_t>> UiAccountData::decode_with_reason() const {
    return decode_account_data(view());
}

// Both failures and byte-less forms collapse to nothing.
std::optional<std::vector<uint8_t>> UiAccountData::decode() const {
    auto bytes = decode_with_reason();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Accepts a bare name, as in "base64", or a map with one key and a null value, as in {"base64":
// null}.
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
        // The single key's value must be null, the unit form of the variant.
        if (!it.value().is_null()) return json::invalid_type(it.value(), "unit");
        return *e;
    }
    return json::invalid_type(value, "string or map");
}

namespace {

// The readers proper: they give views into the value, so that a reading that
// only converts (the reply's entries) copies none of the texts. The owned
// records below are made from these.
struct DataRef {
    UiAccountDataView view;
    // For ParsedJson:
    std::string_view program;
    // Points into the read value and is set only for ParsedJson; a JSON null there is still kept.
    const Value* parsed = nullptr;
    uint64_t space = 0;
};

struct AccountRef {
    uint64_t lamports = 0;
    DataRef data;
    std::string_view owner;
    bool executable = false;
    uint64_t rent_epoch = 0;
    std::optional<uint64_t> space;
};

using enum json::Presence;

// "parsed" is kept where it stands in the value, null included.
tarvik::Result<void> keep_parsed(DataRef& out, const Value& value) {
    // Only the address is stored, so the value must outlive the record.
    out.parsed = &value;
    return {};
}

constexpr json::Field<DataRef> kParsedAccountFields[] = {
    {"program", Required, json::into<&DataRef::program, json::read_string_view>},
    {"parsed", Required, keep_parsed},
    {"space", Required, json::into<&DataRef::space, json::read_u64>},
};
constexpr json::RecordShape<DataRef> kParsedAccountShape{"struct ParsedAccount", "struct ParsedAccount with 3 elements",
                                                         kParsedAccountFields};

tarvik::Result<DataRef> read_parsed_ref(const Value& value) {
    // The shape fills the program, the parsed value and space; the view is then set by hand,
    // because the shape does not set it.
    DataRef out = TARVIK_TRY(json::read_record(value, kParsedAccountShape, json::ExtraElements::ElementsInSequence));
    out.view = {UiAccountDataView::Form::ParsedJson, {}, UiAccountEncoding::JsonParsed};
    return out;
}

tarvik::Result<DataRef> read_binary_ref(const Value& value) {
    // Elements are checked in order, so an error names the first bad element. For example, ["abc"]
    // fails on its length, [5, "base64"] fails on the type of its first element, and a
    // three-element array fails only after both elements read.
    if (!value.is_array()) return json::invalid_type(value, kBinaryLabel);
    const size_t length = value.size();
    if (length < 1) return json::invalid_length(length, kBinaryLengthLabel);
    const auto text = TARVIK_TRY(json::read_string_view(value[0]));
    if (length < 2) return json::invalid_length(length, kBinaryLengthLabel);
    const auto encoding = TARVIK_TRY(read_ui_account_encoding(value[1]));
    if (length > 2) return json::invalid_length(length, "2 elements in sequence");
    DataRef out;
    out.view = {UiAccountDataView::Form::Binary, text, encoding};
    return out;
}

tarvik::Result<DataRef> read_data_ref(const Value& value) {
    // A bare string is always Base58 text.
    if (value.is_string()) {
        DataRef out;
        out.view = {UiAccountDataView::Form::Base58Text, value.get_ref<const std::string&>(), UiAccountEncoding::Base58};
        return out;
    }
    // A two-element array can never be a ParsedAccount.
    if (!(value.is_array() && value.size() == 2)) {
        // Any ParsedAccount failure falls through to the Binary reading, and its reason is
        // discarded.
        if (auto parsed = read_parsed_ref(value)) return parsed;
    }
    if (auto binary = read_binary_ref(value)) return binary;
    // Neither reading's own error is kept; only this generic one is given.
    return json::no_variant_matched("UiAccountData");
}

// Only "space" may be absent; a missing one leaves the optional empty.
constexpr json::Field<AccountRef> kUiAccountFields[] = {
    {"lamports", Required, json::into<&AccountRef::lamports, json::read_u64>},
    {"data", Required, json::into<&AccountRef::data, read_data_ref>},
    {"owner", Required, json::into<&AccountRef::owner, json::read_string_view>},
    {"executable", Required, json::into<&AccountRef::executable, json::read_bool>},
    {"rentEpoch", Required, json::into<&AccountRef::rent_epoch, json::read_u64>},
    {"space", Optional, json::into<&AccountRef::space, json::optional_of<json::read_u64>>},
};
constexpr json::RecordShape<AccountRef> kUiAccountShape{"struct UiAccount", "struct UiAccount with 6 elements",
                                                        kUiAccountFields};

tarvik::Result<AccountRef> read_account_ref(const Value& value, json::ExtraElements extra) {
    return json::read_record(value, kUiAccountShape, extra);
}

struct KeyedRef {
    std::string_view pubkey;
    AccountRef account;
};

// Inside a keyed account, an over-long array form is reported as "N elements in sequence".
tarvik::Result<AccountRef> read_entry_account_ref(const Value& value) {
    return read_account_ref(value, json::ExtraElements::ElementsInSequence);
}

constexpr json::Field<KeyedRef> kKeyedAccountFields[] = {
    {"pubkey", Required, json::into<&KeyedRef::pubkey, json::read_string_view>},
    {"account", Required, json::into<&KeyedRef::account, read_entry_account_ref>},
};
constexpr json::RecordShape<KeyedRef> kKeyedAccountShape{"struct RpcKeyedAccount",
                                                         "struct RpcKeyedAccount with 2 elements", kKeyedAccountFields};

tarvik::Result<KeyedRef> read_keyed_ref(const Value& value) {
    return json::read_record(value, kKeyedAccountShape, json::ExtraElements::ElementsInSequence);
}

// The pointer is always set here, because "parsed" is required before a ParsedJson reference is
// made.
ParsedAccount owned_parsed(const DataRef& ref) { return ParsedAccount{std::string(ref.program), *ref.parsed, ref.space}; }

UiAccountData owned_data(const DataRef& ref) {
    switch (ref.view.form) {
        case UiAccountDataView::Form::Base58Text:
            return UiAccountData::Base58Text{std::string(ref.view.text)};
        case UiAccountDataView::Form::ParsedJson:
            return UiAccountData::ParsedJson{owned_parsed(ref)};
        case UiAccountDataView::Form::Binary:
            break;
    }
    // Binary breaks out of the switch, so it is built after it.
    return UiAccountData::Binary{std::string(ref.view.text), ref.view.encoding};
}

UiAccount owned_account(const AccountRef& ref) {
    return UiAccount{ref.lamports, owned_data(ref.data), std::string(ref.owner), ref.executable, ref.rent_epoch, ref.space};
}

}  // namespace

tarvik::Result<ParsedAccount> read_parsed_account(const Value& value) {
    return owned_parsed(TARVIK_TRY(read_parsed_ref(value)));
}

tarvik::Result<UiAccountData> read_ui_account_data(const Value& value) {
    return owned_data(TARVIK_TRY(read_data_ref(value)));
}

tarvik::Result<UiAccount> read_ui_account(const Value& value, json::ExtraElements extra) {
    return owned_account(TARVIK_TRY(read_account_ref(value, extra)));
}

// Reads the same fields as read_keyed_account but copies nothing; the data is neither decoded nor
// checked, and "space" is left out.
tarvik::Result<KeyedAccountFields> read_keyed_account_fields(const Value& value) {
    const auto entry = TARVIK_TRY(read_keyed_ref(value));
    const AccountRef& account = entry.account;
    return KeyedAccountFields{entry.pubkey, account.data.view, account.owner, account.lamports, account.executable,
                              account.rent_epoch};
}

tarvik::Result<RpcKeyedAccount> read_keyed_account(const Value& value) {
    const auto entry = TARVIK_TRY(read_keyed_ref(value));
    return RpcKeyedAccount{std::string(entry.pubkey), owned_account(entry.account)};
}

template <>
tarvik::Result<UiAccount> json::from_value<UiAccount>(const json::Value& value) {
    // Read on its own, an over-long array form is reported as "fewer elements in array".
    return read_ui_account(value, json::ExtraElements::FewerElementsInArray);
}

}  // namespace brevane
