#pragma once
// Accounts as a node writes them in JSON, their readers and the decoding of
// their data.

#include <cstdint>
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

// The bytes of the data, or why there are none.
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

// A UiAccount read directly from a value.
template <>
tarvik::Result<UiAccount> json::from_value<UiAccount>(const json::Value& value);

}  // namespace brevane
