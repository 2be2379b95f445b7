#pragma once
// Accounts as a node writes them in JSON, their readers and the decoding of
// their data.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "rpc-client-api/config.hpp"
#include "rpc-client-api/json_read.hpp"

namespace brevane {

namespace detail {
// Whether V is exactly one of the variant's alternatives. The types below
// that wrap a variant accept only those: an unconstrained converting
// constructor claims to be constructible from anything, and std::expected's
// converting constructors then ask about themselves.
template <class V, class Variant>
inline constexpr bool is_alternative = false;
template <class V, class... Ts>
inline constexpr bool is_alternative<V, std::variant<Ts...>> = (std::is_same_v<V, Ts> || ...);
}  // namespace detail

// The largest account data the chain allows; more decompressed data is refused.
inline constexpr size_t kMaxAccountDataLen = 10 * 1024 * 1024;

// Bounds of reading one reply. A tiny Zstandard frame can inflate to the
// largest account, and Base58 takes time quadratic in its length, so without
// them a reply within the transport's bound could still take gigabytes or
// hours. Nodes send large data as Base64.
inline constexpr size_t kMaxDecodedDataPerReply = size_t{512} << 20;
inline constexpr size_t kMaxBase58DataLen = 512;
// The longest JSON string or number a reply may hold; the largest account's
// data in Base64 fits. The generic reading holds each one whole, several
// times over, while reading it.
inline constexpr size_t kMaxReplyTokenLen = size_t{16} << 20;

struct ParsedAccount {
    std::string program;
    json::Value parsed;  // kept as given, null included
    uint64_t space = 0;

    friend bool operator==(const ParsedAccount&, const ParsedAccount&) = default;
};

// The account data without owning it, so that any JSON representation can be
// decoded without first building a UiAccountData.
struct UiAccountDataView {
    enum class Form : uint8_t { Base58Text, ParsedJson, Binary };
    Form form = Form::Base58Text;
    std::string_view text;  // empty for ParsedJson
    UiAccountEncoding encoding = UiAccountEncoding::Base58;  // for Binary
};

// Why account data gave no bytes.
struct DataFailure {
    // True when the data broke a bound of the reading rather than being bad.
    bool bound = false;
    std::string reason;
};

// Decodes the data of the accounts of one reply, one after another: keeps
// the count of bytes decoded against kMaxDecodedDataPerReply, refuses Base58
// texts longer than kMaxBase58DataLen, and inflates Zstandard data into one
// buffer of the largest account's size, whatever the frames declare.
class AccountDataDecoder {
public:
    // Without `keep_bytes` the data is checked and counted as fully as with
    // it, but decode() gives it back empty.
    explicit AccountDataDecoder(bool keep_bytes = true);
    ~AccountDataDecoder();
    AccountDataDecoder(const AccountDataDecoder&) = delete;
    AccountDataDecoder& operator=(const AccountDataDecoder&) = delete;

    std::expected<std::vector<uint8_t>, DataFailure> decode(const UiAccountDataView& data);

private:
    struct Inflater;
    bool keep_bytes_;
    size_t decoded_ = 0;
    std::unique_ptr<Inflater> inflater_;
};

// The bytes of the data, or why there are none: one account read alone.
tarvik::Result<std::vector<uint8_t>> decode_account_data(const UiAccountDataView& data);

class UiAccountData {
public:
    struct Base58Text {
        std::string text;
        friend bool operator==(const Base58Text&, const Base58Text&) = default;
    };
    struct ParsedJson {
        ParsedAccount account;
        friend bool operator==(const ParsedJson&, const ParsedJson&) = default;
    };
    struct Binary {
        std::string text;
        UiAccountEncoding encoding = UiAccountEncoding::Base64;
        friend bool operator==(const Binary&, const Binary&) = default;
    };

    using Forms = std::variant<Base58Text, ParsedJson, Binary>;

    UiAccountData() = default;
    template <class V>
        requires detail::is_alternative<V, Forms>
    UiAccountData(V v) : value(std::move(v)) {}

    // Nothing when the data holds no bytes (parsed forms) or does not decode.
    std::optional<std::vector<uint8_t>> decode() const;
    // The same, keeping the reason.
    tarvik::Result<std::vector<uint8_t>> decode_with_reason() const;

    UiAccountDataView view() const;

    Forms value;

    friend bool operator==(const UiAccountData&, const UiAccountData&) = default;
};

struct UiAccount {
    uint64_t lamports = 0;
    UiAccountData data;
    std::string owner;  // Base58, parsed only when converted
    bool executable = false;
    uint64_t rent_epoch = 0;
    std::optional<uint64_t> space;

    friend bool operator==(const UiAccount&, const UiAccount&) = default;
};

struct RpcKeyedAccount {
    std::string pubkey;  // Base58, parsed only when converted
    UiAccount account;

    friend bool operator==(const RpcKeyedAccount&, const RpcKeyedAccount&) = default;
};

tarvik::Result<UiAccountEncoding> read_ui_account_encoding(const json::Value& value);
tarvik::Result<UiAccountData> read_ui_account_data(const json::Value& value);
tarvik::Result<ParsedAccount> read_parsed_account(const json::Value& value);
// `extra` tells how an over-long array form is reported: inside a keyed
// account "N elements in sequence", read on its own "fewer elements in array".
tarvik::Result<UiAccount> read_ui_account(const json::Value& value, json::ExtraElements extra);
tarvik::Result<RpcKeyedAccount> read_keyed_account(const json::Value& value);

// One entry's fields as already extracted from any JSON representation.
struct KeyedAccountFields {
    std::string_view pubkey;
    UiAccountDataView data;
    std::string_view owner;
    uint64_t lamports = 0;
    bool executable = false;
    uint64_t rent_epoch = 0;
};

// read_keyed_account's reading, its texts left in `value`.
tarvik::Result<KeyedAccountFields> read_keyed_account_fields(const json::Value& value);

// A UiAccount read directly from a value.
template <>
tarvik::Result<UiAccount> json::from_value<UiAccount>(const json::Value& value);

}  // namespace brevane
